/*
 * Reads the packet table from XML and answers lookups of rows, queues and topic names. The reader
 * class turns expat events into changes to one configuration: queue defaults are set as their
 * elements end, and a row is stored when its DataPacket element ends. The queue defaults must
 * therefore come before the rows in the document, because a row's queue name is composed while the
 * row is read. The shipped document's parse is cached with its failure line, and
 * default-constructed configurations copy it. One mutex guards that cache and another the current
 * configuration; neither is taken while the other is held.
 */
#include "tethering/packet/DataPacketConfiguration.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>

#include <expat.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/packet/Errors.h"

namespace tethering {

namespace {

auto dataPacketConfigurationLog() { return platform::Console::logger("Tethering"); }

// Decimal integer text: an optional sign, then digits, nothing else. Anything else (or a value
// beyond 64 bits) leaves the size as it was.
std::optional<int64_t> decimal(const char* text) {
    std::string_view view(text);
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
        // from_chars accepts a minus but no plus, so the plus is removed by hand. Without this
        // check "+-3" would then read as -3.
        if (view.empty() || view.front() == '+' || view.front() == '-') return std::nullopt;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The end test refuses trailing characters: "12a" stops at the "a" and gives no value, not 12.
    if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

const char* attribute(const XML_Char** attributes, const char* name) {
    // expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (int i = 0; attributes[i] != nullptr; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

}  // namespace

// The event handlers of one parse and the state between events. Text split over several
// character-data events is gathered per target and applied once, when its element ends.
class DataPacketConfigurationReader {
public:
    explicit DataPacketConfigurationReader(DataPacketConfiguration& into) : config(into) {}

    // Runs the whole parse; answers the failure line when the document was refused.
    std::optional<std::string> parse(std::string_view document) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (parser == nullptr) return std::string("failure error: out of memory");
        // expat hands this pointer back as the first argument of each handler, which is how the
        // static handlers find their reader.
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser, &onText);
        // No DTD processing: a document type or entity declaration stops the parse, and
        // external entities are never loaded.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler(parser, &onDoctype);
        XML_SetEntityDeclHandler(parser, &onEntityDecl);
        // stop() needs the parser from inside a handler, so it must be set before the first
        // XML_Parse call.
        this->parser = parser;

        std::optional<std::string> failure;
        // Fed in slices: expat takes an int length.
        constexpr std::size_t slice = 1 << 20;
        std::size_t done = 0;
        bool ok = true;
        // The body runs at least once, so an empty document still reaches expat as a final,
        // zero-length piece and is reported as an error. A document of 2.5 MiB goes in as pieces
        // of 1, 1 and 0.5 MiB, with only the last marked final.
        do {
            std::size_t count = std::min(slice, document.size() - done);
            bool last = done + count == document.size();
            ok = XML_Parse(parser, document.data() + done, static_cast<int>(count), last ? XML_TRUE : XML_FALSE) ==
                 XML_STATUS_OK;
            done += count;
        } while (ok && done < document.size());
        if (!ok) {
            std::ostringstream line;
            line << "failure error: ";
            // After stop() expat itself knows only that the parse was aborted, so the stored
            // reason is more useful than its error text.
            if (refusal != nullptr)
                line << refusal;
            else
                line << XML_ErrorString(XML_GetErrorCode(parser));
            // The position has to be read before the parser is freed. Rows and defaults stored up
            // to this point stay in the configuration.
            line << " (line " << XML_GetCurrentLineNumber(parser) << ", column "
                 << XML_GetCurrentColumnNumber(parser) << ")";
            failure = line.str();
        }
        XML_ParserFree(parser);
        return failure;
    }

private:
    // The values index pending and delivered; targetCount is both the size of those arrays and the
    // answer for "takes no text".
    enum Target { prefix, tx, txAck, rx, smsTx, smsRx, className, targetCount };

    static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<DataPacketConfigurationReader*>(self)->start(name, attributes);
    }
    static void onEnd(void* self, const XML_Char* name) { static_cast<DataPacketConfigurationReader*>(self)->end(name); }
    static void onText(void* self, const XML_Char* text, int length) {
        static_cast<DataPacketConfigurationReader*>(self)->text(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<DataPacketConfigurationReader*>(self)->stop("document type declarations are not read");
    }
    static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
        static_cast<DataPacketConfigurationReader*>(self)->stop("entity declarations are not read");
    }

    void stop(const char* why) {
        // The first reason is kept if a further handler also refuses before expat has stopped.
        if (refusal == nullptr) refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // "tx" and "rx" occur both among the queue defaults and inside a row. The two lookups raise
    // different flags for them, so a row's rx element never gathers text as the default receive
    // queue.
    bool* queueFlag(std::string_view name) {
        if (name == "prefix") return &passPrefix;
        if (name == "tx") return &passTx;
        if (name == "txAck") return &passTxAck;
        if (name == "rx") return &passRx;
        if (name == "smsTx") return &passSmsTx;
        if (name == "smsRx") return &passSmsRx;
        return nullptr;
    }

    bool* rowFlag(std::string_view name) {
        if (name == "class") return &passClass;
        if (name == "rx") return &passDpRx;
        if (name == "tx") return &passDpTx;
        if (name == "get") return &passGet;
        if (name == "set") return &passSet;
        if (name == "status") return &passStatus;
        return nullptr;
    }

    void start(std::string_view name, const XML_Char** attributes) {
        currentElement = name;
        if (name == "QueueDefault") {
            passQueueDefault = true;
            return;
        }
        // Queue defaults are tried first; a name that queueFlag does not know falls through to the
        // row handling below.
        if (passQueueDefault) {
            if (bool* flag = queueFlag(name)) {
                *flag = true;
                restart(targetOf(flag));
                return;
            }
        }
        if (name == "DataPacket") {
            const char* id = attribute(attributes, "id");
            if (id == nullptr || *id == '\0') return;  // the row is skipped with all it holds
            passDataPacket = true;
            packedID = id;
            // Each row gets a new record, so the one already handed to putRow is no longer touched
            // by the reader.
            dpDetail = std::make_shared<DataPacketDetail>();
            const char* queue = attribute(attributes, "queue");
            const char* ackClass = attribute(attributes, "queueAckClass");
            const char* persistent = attribute(attributes, "persistent");
            const char* compressed = attribute(attributes, "compressed");
            dpDetail->msQueueName = std::string(queue != nullptr ? queue : "");
            dpDetail->msQueueAckClassName = std::string(ackClass != nullptr ? ackClass : "");
            // Only the exact text "true" counts; a missing attribute, "TRUE" or "1" gives false.
            dpDetail->bPersistent = persistent != nullptr && std::strcmp(persistent, "true") == 0;
            dpDetail->compressed = compressed != nullptr && std::strcmp(compressed, "true") == 0;
            return;
        }
        // Elements of a row without an id end here, because passDataPacket was never raised for
        // it.
        if (!passDataPacket) return;
        bool* flag = rowFlag(name);
        if (flag == nullptr) return;
        *flag = true;
        if (flag == &passClass) restart(className);
        if (flag == &passGet || flag == &passSet || flag == &passStatus) readSize(name, attributes);
    }

    // Chooses the size and dyn members from the enclosing rx or tx element and the name of the
    // current one. For example, a set element with size "12" inside tx puts 12 in miTxSet. Outside
    // both rx and tx nothing is chosen, and a missing or unreadable size leaves the member as it
    // was.
    void readSize(std::string_view name, const XML_Char** attributes) {
        if (!dpDetail) return;
        int64_t* size = nullptr;
        bool* dyn = nullptr;
        auto& d = *dpDetail;
        if (passDpRx) {
            if (name == "get") size = &d.miRxGet, dyn = &d.bRxGetDyn;
            if (name == "set") size = &d.miRxSet, dyn = &d.bRxSetDyn;
            if (name == "status") size = &d.miRxStatus, dyn = &d.bRxStatusDyn;
        } else if (passDpTx) {
            if (name == "get") size = &d.miTxGet, dyn = &d.bTxGetDyn;
            if (name == "set") size = &d.miTxSet, dyn = &d.bTxSetDyn;
            if (name == "status") size = &d.miTxStatus, dyn = &d.bTxStatusDyn;
        }
        if (size == nullptr) return;
        if (const char* text = attribute(attributes, "size"))
            if (auto value = decimal(text)) *size = *value;
        // dyn can only switch the member on; any other text leaves it unchanged.
        if (const char* text = attribute(attributes, "dyn"); text != nullptr && std::strcmp(text, "true") == 0)
            *dyn = true;
    }

    void end(std::string_view name) {
        currentElement = name;
        if (name == "QueueDefault") {
            passQueueDefault = false;
            return;
        }
        if (passQueueDefault) {
            if (bool* flag = queueFlag(name)) {
                // The text is applied only now, because expat may deliver one element's text in
                // several pieces.
                commit(targetOf(flag));
                *flag = false;
                return;
            }
        }
        if (name == "DataPacket") {
            // The row is stored even if it had no class element; its queue name is then the
            // attribute's text, without the prefix.
            if (passDataPacket) config.putRow(packedID, dpDetail);
            passDataPacket = false;
            return;
        }
        if (!passDataPacket) return;
        if (bool* flag = rowFlag(name)) {
            if (flag == &passClass) commit(className);
            *flag = false;
        }
    }

    // The first raised flag of the list takes the text; with none raised it is dropped.
    void text(std::string_view piece) {
        Target t = targetCount;
        if (passPrefix)
            t = prefix;
        else if (passTx)
            t = tx;
        else if (passTxAck)
            t = txAck;
        else if (passRx)
            t = rx;
        else if (passSmsTx)
            t = smsTx;
        else if (passSmsRx)
            t = smsRx;
        else if (passClass)
            t = className;
        // This drops the white space between elements, which expat also reports as text.
        if (t == targetCount) return;
        pending[t].append(piece.data(), piece.size());
        delivered[t] = true;
    }

    // Compares addresses, not values: the flag that queueFlag returned identifies the slot its
    // text is gathered in.
    Target targetOf(const bool* flag) const {
        if (flag == &passPrefix) return prefix;
        if (flag == &passTx) return tx;
        if (flag == &passTxAck) return txAck;
        if (flag == &passRx) return rx;
        if (flag == &passSmsTx) return smsTx;
        if (flag == &passSmsRx) return smsRx;
        if (flag == &passClass) return className;
        return targetCount;
    }

    // An element that takes text starts gathering afresh.
    void restart(Target t) {
        if (t == targetCount) return;
        pending[t].clear();
        delivered[t] = false;
    }

    void commit(Target t) {
        // An element without any text changes nothing, so an empty prefix element leaves sPrefix
        // unset instead of making it an empty string.
        if (t == targetCount || !delivered[t]) return;
        std::string value = std::move(pending[t]);
        pending[t].clear();
        delivered[t] = false;
        switch (t) {
            case prefix: config.sPrefix = value; break;
            case tx: config.sTopicDefaultTx = value; break;
            case txAck: config.sTopicDefaultAckTx = value; break;
            case rx: config.sQueueDefaultRx = value; break;
            case smsTx: config.sQueueSmsTx = value; break;
            case smsRx: config.sQueueSmsRx = value; break;
            case className: classText(value); break;
            case targetCount: break;
        }
    }

    // The row's class, and the queue it belongs to.
    void classText(const std::string& value) {
        if (!dpDetail) return;
        auto& d = *dpDetail;
        d.msClassName = value;
        const std::string p = config.sPrefix.value_or("");
        std::string q = d.msQueueName.value_or("");
        const std::string a = d.msQueueAckClassName.value_or("");
        if (q.empty()) {
            // Without a default receive queue the row keeps an empty queue name.
            const std::string rxDefault = config.sQueueDefaultRx.value_or("");
            q = p.empty() ? rxDefault : p + "." + rxDefault;
        } else if (!a.empty()) {
            if (!p.empty()) q = p + "." + q;
            config.queueConfigurations[a].push_back(q);
        }
        d.msQueueName = q;
        // Added once per row without a check for repeats, so rows that share a queue list it
        // several times.
        config.queuesSet.push_back(q);
    }

    DataPacketConfiguration& config;
    XML_Parser parser = nullptr;
    const char* refusal = nullptr;

    bool passQueueDefault = false, passPrefix = false, passTx = false, passTxAck = false, passRx = false,
         passSmsTx = false, passSmsRx = false, passDataPacket = false, passClass = false, passDpRx = false,
         passDpTx = false, passGet = false, passSet = false, passStatus = false;
    std::string packedID;
    std::shared_ptr<DataPacketDetail> dpDetail;
    std::string currentElement;
    std::string pending[targetCount];
    bool delivered[targetCount] = {};
};

namespace {

// The result of the one parse, kept with its failure line so that later callers can report the
// failure without reading the file again.
struct Shipped {
    std::shared_ptr<const DataPacketConfiguration> parsed;
    std::optional<std::string> failure;
};

std::mutex shippedMutex;
std::shared_ptr<const Shipped> shipped;  // guarded by shippedMutex

std::mutex holderMutex;
std::shared_ptr<DataPacketConfiguration> holder;  // guarded by holderMutex

}  // namespace

// Parses the shipped resource on the first call and returns the cached result afterwards. The lock
// is held during the parse, so threads arriving meanwhile wait for it and do not parse a second
// time. The returned pointer is never null: after a failure it holds whatever was read before it,
// possibly nothing.
std::shared_ptr<const DataPacketConfiguration> DataPacketConfiguration::parsedShipped(
    std::optional<std::string>& failure) {
    std::shared_ptr<const Shipped> resource;
    {
        std::lock_guard lock(shippedMutex);
        if (!shipped) {
            // A static local, so the reset is registered once even though the parse is repeated
            // after each reset.
            static const bool registered = [] {
                platform::SingletonResets::add("DataPacketConfiguration", [] {
                    {
                        // This lock ends with its block, before holderMutex is taken, so the reset
                        // never holds both.
                        std::lock_guard inner(shippedMutex);
                        shipped.reset();
                    }
                    std::lock_guard inner(holderMutex);
                    holder.reset();
                });
                return true;
            }();
            (void)registered;
            auto made = std::make_shared<Shipped>();
            // The Empty constructor is needed here: the default one calls parsedShipped again and
            // would lock shippedMutex a second time on the same thread.
            auto config = std::shared_ptr<DataPacketConfiguration>(new DataPacketConfiguration(Empty{}));
            auto path = platform::Bundle::pathForResource("dataPacketConfiguration", "xml");
            std::string document;
            bool readable = false;
            if (path) {
                std::ifstream in(*path, std::ios::binary);
                if (in) {
                    document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                    readable = !in.bad();
                }
            }
            if (!readable)
                made->failure = "failure error: resource dataPacketConfiguration.xml cannot be read";
            else
                made->failure = DataPacketConfigurationReader(*config).parse(document);
            made->parsed = config;
            shipped = made;
        }
        resource = shipped;
    }
    failure = resource->failure;
    return resource->parsed;
}

DataPacketConfiguration::DataPacketConfiguration() {
    // Each instance gets its own copy of the rows so that a record changed through one
    // configuration is not seen through another.
    std::optional<std::string> failure;
    const auto parsed = parsedShipped(failure);
    // The failure is cached too, so this line is logged for every configuration built this way,
    // not just for the first.
    if (failure) dataPacketConfigurationLog()->error("{}", *failure);
    copyFrom(*parsed);
}

// Hands out the cached parse itself, without copying. Its records must be treated as read-only:
// getIdDetail returns them writable, and a change would show up in every copy made later.
std::shared_ptr<const DataPacketConfiguration> DataPacketConfiguration::shippedRows() {
    std::optional<std::string> failure;
    auto parsed = parsedShipped(failure);
    if (failure) dataPacketConfigurationLog()->error("{}", *failure);
    return parsed;
}

DataPacketConfiguration::DataPacketConfiguration(std::string_view document) {
    if (auto failure = DataPacketConfigurationReader(*this).parse(document)) dataPacketConfigurationLog()->error("{}", *failure);
}

// Replaces this configuration's contents with those of the other one. Each record is cloned, and
// putRow rebuilds byNumber from the clones, so the lookup by number never points into the source.
void DataPacketConfiguration::copyFrom(const DataPacketConfiguration& other) {
    queueConfigurations = other.queueConfigurations;
    queuesSet = other.queuesSet;
    dataPacketList.clear();
    byNumber.clear();
    // Rows stored under several ids share one record only when the parse made them so; it never does.
    for (const auto& [id, detail] : other.dataPacketList)
        putRow(id, detail ? std::make_shared<DataPacketDetail>(*detail) : nullptr);
    sFileName = other.sFileName;
    sPath = other.sPath;
    sPrefix = other.sPrefix;
    sTopicDefaultTx = other.sTopicDefaultTx;
    sTopicDefaultAckTx = other.sTopicDefaultAckTx;
    sQueueDefaultRx = other.sQueueDefaultRx;
    sQueueSmsTx = other.sQueueSmsTx;
    sQueueSmsRx = other.sQueueSmsRx;
}

std::shared_ptr<DataPacketConfiguration> DataPacketConfiguration::getDataPacketConfiguration() {
    // Built before the lock is taken, since the constructor may parse the document. Unlike
    // getMyConfiguration this replaces the current configuration each time; callers that hold the
    // earlier one keep it alive through their own pointer.
    auto made = std::make_shared<DataPacketConfiguration>();
    std::lock_guard lock(holderMutex);
    holder = made;
    return made;
}

// Returns the current configuration and creates it on first use. Construction happens between two
// locked sections, so two threads may each build one.
std::shared_ptr<DataPacketConfiguration> DataPacketConfiguration::getMyConfiguration() {
    {
        std::lock_guard lock(holderMutex);
        if (holder) return holder;
    }
    auto made = std::make_shared<DataPacketConfiguration>();
    std::lock_guard lock(holderMutex);
    // The second check lets the first thread to get here win; the other drops its own copy and
    // returns the same object.
    if (!holder) holder = made;
    return holder;
}

void DataPacketConfiguration::setMyConfiguration(std::shared_ptr<DataPacketConfiguration> configuration) {
    // After a null pointer is set here, the next getMyConfiguration builds a new configuration.
    std::lock_guard lock(holderMutex);
    holder = std::move(configuration);
}

// Stores a row under its text id and, where possible, also under its number for quick lookup. "70"
// fills slot 70 of byNumber, while "070" and "20000" go into the map alone. A repeated id replaces
// the earlier row in both places, so they stay in agreement.
void DataPacketConfiguration::putRow(const std::string& id, std::shared_ptr<DataPacketDetail> detail) {
    // Only a key that is exactly the decimal text of a packet id can be found by number.
    constexpr size_t kIds = 1 << 14;
    // Five digits at most keep std::stoul from overflowing. A leading zero is refused because
    // std::to_string never produces one, so getIdDetail could not find such a key in the map
    // either.
    const bool decimal = !id.empty() && id.size() <= 5 && (id == "0" || id[0] != '0') &&
                         id.find_first_not_of("0123456789") == std::string::npos;
    if (decimal) {
        const auto number = static_cast<size_t>(std::stoul(id));
        if (number < kIds) {
            // Growing the vector fills the gaps with null pointers, which getIdDetail takes as
            // "not here".
            if (byNumber.size() <= number) byNumber.resize(number + 1);
            byNumber[number] = detail;
        }
    }
    dataPacketList[id] = std::move(detail);
}

// Tries the slot for the number first and then the map under the number's decimal text, which
// covers negative ids and those from 16384 upwards. Throws packetNotExist if neither has the id.
// The record is shared, not copied, so a change to it is seen by everyone using this
// configuration.
std::shared_ptr<DataPacketDetail> DataPacketConfiguration::getIdDetail(int64_t id) const {
    if (id >= 0 && static_cast<uint64_t>(id) < byNumber.size() && byNumber[static_cast<size_t>(id)])
        return byNumber[static_cast<size_t>(id)];
    auto found = dataPacketList.find(std::to_string(id));
    if (found == dataPacketList.end()) throw Errors::DataPacketConfiguration::packetNotExist;
    return found->second;
}

// A name appears here once a row with both a queue and that ack class has been read.
std::vector<std::string> DataPacketConfiguration::getAckProcessSet() const {
    std::vector<std::string> names;
    for (const auto& [name, queues] : queueConfigurations) names.push_back(name);
    return names;
}

std::vector<std::string> DataPacketConfiguration::getAckProcessConf(const std::string& key) const {
    // find, unlike operator[], adds no entry for an unknown key; the caller gets an empty list.
    auto found = queueConfigurations.find(key);
    return found == queueConfigurations.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> DataPacketConfiguration::getQueues() const { return queuesSet; }

std::string DataPacketConfiguration::getFileName() const { return sFileName; }

void DataPacketConfiguration::setFileName(const std::optional<std::string>& lsFileName) {
    // Without a name the file name becomes this literal text, not an empty string.
    sFileName = lsFileName.value_or("DP_CONFIGURATION_FILE_NAME_DEFAULT");
}

std::string DataPacketConfiguration::getPath() const { return sPath; }

void DataPacketConfiguration::setPath(const std::string& lsConfigurationPath) { sPath = lsConfigurationPath; }

std::string DataPacketConfiguration::getQueuePrefix() const { return sPrefix.value_or(""); }

// Puts the prefix and a dot before a configured name: "p" and "x" give "p.x", and without a prefix
// "x" is returned alone. An unset value gives no name and is logged if an error line was passed.
std::optional<std::string> DataPacketConfiguration::composed(const std::optional<std::string>& value,
                                                             const char* errorLine) const {
    if (!value) {
        if (errorLine != nullptr) dataPacketConfigurationLog()->error("{}", errorLine);
        return std::nullopt;
    }
    if (sPrefix) return *sPrefix + "." + *value;
    return value;
}

std::optional<std::string> DataPacketConfiguration::getTopicDefaultTx() const {
    return composed(sTopicDefaultTx, "Error: getTopicDefaultTx");
}

std::optional<std::string> DataPacketConfiguration::getTopicDefaultAckTx() const {
    return composed(sTopicDefaultAckTx, "Error: getTopicDefaultAckTx");
}

std::optional<std::string> DataPacketConfiguration::getQueueDefaultRx() const {
    return composed(sQueueDefaultRx, "Error: getQueueDefaultRx");
}

std::optional<std::string> DataPacketConfiguration::getQueueSmsTx() const {
    return composed(sQueueSmsTx, "Error: getQueueSmsTx");
}

// Passes no error line, so an unset SMS receive queue is not logged and comes back as an empty
// string, unlike in the getters above.
std::string DataPacketConfiguration::getQueueSmsRx() const { return composed(sQueueSmsRx, nullptr).value_or(""); }

// The reference points into this configuration, so the caller must keep the configuration alive
// while using it.
const std::map<std::string, std::shared_ptr<DataPacketDetail>>& DataPacketConfiguration::getDataPacketList() const {
    return dataPacketList;
}

}  // namespace tethering
