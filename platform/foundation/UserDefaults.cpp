/*
 * Keeps one suite of settings in memory as JSON values and mirrors it to a JSON file in the
 * preferences folder. The constructor loads the file; after that the typed getters convert a copy
 * taken from the map, and the setters go through store(), which changes the map and then rewrites
 * the whole file. Bytes and dates, which JSON lacks, travel to and from the disk as tagged
 * objects. Two members steer writing under mutex_: unreadable_ blocks writes over a file that
 * could not be read or set aside, and unflushed_ makes the next store write again after a failure.
 */
#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/OpenFolder.h"
#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

namespace platform {

using nlohmann::json;

namespace {

// Marks a binary value in memory as a date rather than plain bytes. The number itself does not
// reach the file, where encode() writes a "$date" tag instead.
constexpr std::uint64_t dateSubtype = 1;

std::mutex wallClockMutex;
// Allocated on first use and never destroyed, so it can be reached during static initialization
// and at exit. An empty function means the machine's own clock.
std::function<std::time_t()>& wallClockForTests() {  // guarded by wallClockMutex
    static auto* source = new std::function<std::time_t()>();
    return *source;
}

// Evaluated during static initialization for its side effect: it registers a reset that puts the
// empty source, and so the real clock, back.
const bool wallClockResetRegistered = [] {
    SingletonResets::add("platform.UserDefaults.wallClock", [] { UserDefaults::setWallClockForTests({}); });
    return true;
}();

// The machine's wall-clock time, as a damaged store set aside is stamped: a replay's clock must
// not name the file after its trace.
std::string wallClockStamp() {
    std::time_t now = 0;
    {
        // The source runs with the mutex held, so it must not call setWallClockForTests() itself.
        std::lock_guard lock(wallClockMutex);
        const auto& source = wallClockForTests();
        now = source ? source() : std::time(nullptr);
    }
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The format gives 16 characters for a four-digit year, without colons, and the terminator
    // fits with room to spare.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

const char* b64chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const std::vector<uint8_t>& in) {
    std::string out;
    // Rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    // Each group of 24 bits is cut into four 6-bit indexes, highest first.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += b64chars[(v >> s) & 63];
    }
    // One or two bytes are left over. A single 0xFF gives the indexes 63 and 48, so "/w" and then
    // "=="; two bytes give three characters and one "=".
    if (i < in.size()) {
        uint32_t v = in[i] << 16;
        if (i + 1 < in.size()) v |= in[i + 1] << 8;
        out += b64chars[(v >> 18) & 63];
        out += b64chars[(v >> 12) & 63];
        out += (i + 1 < in.size()) ? b64chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. For "/w==" the
// indexes 63 and 48 make 4080 in 12 bits; shifted right by 4 that is 255, and the 4 spare bits are
// dropped. Reading ends at the first "=", padding is not required, and an empty text gives an
// empty vector rather than none.
std::optional<std::vector<uint8_t>> fromBase64(const std::string& in) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const char* p = std::strchr(b64chars, c);
        // strchr also finds the string's terminator, so an embedded NUL needs its own test or it
        // would count as index 64.
        if (p == nullptr || c == '\0') return std::nullopt;
        // Old bits are never cleared: they shift out of the unsigned accumulator, and the 0xFF
        // mask below keeps them out of the byte.
        acc = (acc << 6) | static_cast<uint32_t>(p - b64chars);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Parses the leading number of a text the way the platform's text-to-number reads do.
double leadingDouble(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // No leading number, or one that is infinite, NaN or too large for a double, reads as 0; "12.5
    // km" reads as 12.5.
    return end == s || !std::isfinite(v) ? 0.0 : v;
}

int64_t leadingInteger(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    // "42abc" reads as 42 and "3.9" as 3. A number out of range stays at the nearest 64-bit limit,
    // which is what strtoll returns for it.
    return end == s ? 0 : static_cast<int64_t>(v);
}

// Skips blanks, one sign and leading zeros, then lets the next character decide. " +007" is true
// because of the 7, "-0" runs out of text and is false, and "0.5" is false because it stops at the
// point.
bool textAsBool(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

UserDefaults::UserDefaults(std::string suite)
    : suite_(std::move(suite)), values_(std::make_unique<std::map<std::string, nlohmann::json>>()) {
    // load() reads path_, so the path has to be set first.
    path_ = DataDirectory::preferences() / (suite_ + ".json");
    load();
}

UserDefaults::~UserDefaults() = default;

namespace {
std::mutex standardMutex;
std::unique_ptr<UserDefaults> standardInstance;
}  // namespace

// Created, and so loaded from disk, at the first call. The reference stays good until
// resetStandardForTests() destroys the instance.
UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardInstance) standardInstance = std::make_unique<UserDefaults>();
    return *standardInstance;
}

// References handed out by standard() dangle after this; the next call builds a new instance from
// the file.
void UserDefaults::resetStandardForTests() {
    std::lock_guard lock(standardMutex);
    standardInstance.reset();
}

void UserDefaults::setWallClockForTests(std::function<std::time_t()> source) {
    (void)wallClockResetRegistered;
    std::lock_guard lock(wallClockMutex);
    wallClockForTests() = std::move(source);
}

// A date is the eight raw bytes of the double under its own subtype, which tells it from plain
// bytes. The byte order is the machine's, which does no harm because the file gets the number and
// not these bytes.
json UserDefaults::dateValue(double secondsSince1970) {
    std::vector<uint8_t> bytes(sizeof(double));
    std::memcpy(bytes.data(), &secondsSince1970, sizeof(double));
    return json::binary(std::move(bytes), dateSubtype);
}

std::optional<double> UserDefaults::asDate(const json& value) {
    if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != dateSubtype ||
        value.get_binary().size() != sizeof(double))
        return std::nullopt;
    double v;
    std::memcpy(&v, value.get_binary().data(), sizeof(double));
    return v;
}

// On disk: bytes become {"$data": base64}, dates {"$date": seconds}, and an object key
// starting with "$" gets one more "$" so no stored dictionary is mistaken for a tag.
json UserDefaults::encode(const json& value) {
    if (value.is_binary()) {
        // Dates are binary too, so they must be tried before the plain bytes. Any other subtype is
        // lost here, since the tag holds only the bytes.
        if (auto d = asDate(value)) return json{{"$date", *d}};
        return json{{"$data", toBase64(value.get_binary())}};
    }
    if (value.is_object()) {
        // A stored dictionary {"$date": 5} goes out as {"$$date": 5} and so comes back as a
        // dictionary and not as a date.
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[(!it.key().empty() && it.key()[0] == '$') ? "$" + it.key() : it.key()] = encode(it.value());
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(encode(v));
        return out;
    }
    return value;
}

// Reverses encode(). An object counts as a tag only if it has exactly one member with a value of
// the expected type; otherwise it is an ordinary dictionary.
json UserDefaults::decode(const json& stored) {
    if (stored.is_object()) {
        if (stored.size() == 1 && stored.contains("$data") && stored["$data"].is_string()) {
            if (auto bytes = fromBase64(stored["$data"].get<std::string>())) return json::binary(std::move(*bytes));
            // A "$data" text that is not base64 becomes null, so one damaged value does not cost
            // the rest of the suite.
            return nullptr;
        }
        if (stored.size() == 1 && stored.contains("$date") && stored["$date"].is_number())
            return dateValue(stored["$date"].get<double>());
        json out = json::object();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            const std::string& key = it.key();
            // Takes off exactly the one "$" that encode() added: "$$date" becomes "$date", while a
            // key with a single "$" stays as it is.
            out[(key.size() > 1 && key[0] == '$' && key[1] == '$') ? key.substr(1) : key] = decode(it.value());
        }
        return out;
    }
    if (stored.is_array()) {
        json out = json::array();
        for (const auto& v : stored) out.push_back(decode(v));
        return out;
    }
    return stored;
}

// Ends in one of four ways: no file, with an empty suite that may be written; an unreadable file,
// with an empty suite and writes blocked; a malformed file, moved aside so that a new one can be
// written, or blocked if the move fails; or the values decoded into the map.
void UserDefaults::load() {
    std::string text;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;  // missing: a first start
        unreadable_ = std::strerror(errno);
    } else {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                // An interrupted read is simply tried again. Any other error gives up the whole
                // file, including the part already read, since a partial text must not pass for
                // the full store.
                unreadable_ = std::strerror(errno);
                break;
            }
        }
        ::close(fd);
    }
    if (unreadable_) {
        Console::logger("platform")->error("user defaults {}: cannot read {}: {}; nothing will be written over it",
                                           suite_, path_.string(), *unreadable_);
        return;
    }
    // Read with the depth bound: decoding walks every level.
    json parsed = JsonReader::read(text).value.value_or(json::value_t::discarded);
    // Valid JSON that is not an object, such as [1], is treated like malformed text, because the
    // suite needs keys at its top level.
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the unreadable file aside rather than overwrite it at the next write, beside any
        // set aside before it.
        std::filesystem::path aside;
        const auto folder = OpenFolder::open(path_.parent_path(), false);
        std::string failure = folder.error();
        if (folder.isOpen()) {
            const std::string stamp = wallClockStamp();
            // RENAME_NOREPLACE lets the kernel check and rename in one step, so an earlier file of
            // the same second is never replaced. A taken name leads to the suffixes "-1", "-2" and
            // so on; any other error ends the loop, as a new name would not help.
            for (int n = 0;; ++n) {
                aside = path_;
                aside += ".unreadable-" + stamp + (n > 0 ? "-" + std::to_string(n) : "");
                if (::renameat2(folder.fd(), path_.filename().c_str(), folder.fd(), aside.filename().c_str(), RENAME_NOREPLACE) == 0)
                    break;
                if (errno != EEXIST) {
                    failure = std::strerror(errno);
                    break;
                }
            }
        }
        if (!failure.empty()) {
            // The malformed file is still in its place, so setting this makes writeLocked() refuse
            // to replace it.
            unreadable_ = "malformed, and it could not be set aside: " + failure;
            Console::logger("platform")->error("user defaults {}: {} is {}; nothing will be written over it", suite_,
                                               path_.string(), *unreadable_);
            return;
        }
        // The standard suite holds the marks of records the back end accepted: set aside, they no
        // longer keep those records from being sent again.
        Console::logger("platform")->error("user defaults {}: unreadable file moved to {}{}", suite_, aside.string(),
                                           suite_ == standardSuite ? ": accepted records it marked may be sent once more" : "");
        // unreadable_ stays unset: the old file is out of the way and the next store may create a
        // new one.
        return;
    }
    // Top-level keys are taken as they stand, because writeLocked() does not escape them; only
    // keys inside values carry the additional "$".
    for (auto it = parsed.begin(); it != parsed.end(); ++it) (*values_)[it.key()] = decode(it.value());
}

// Call with mutex_ held. A failure is remembered so that store() does not skip the next write,
// even one of an equal value.
bool UserDefaults::flushLocked() {
    unflushed_ = !writeLocked();
    return !unflushed_;
}

// Call with mutex_ held. Writes all values and not just the changed one, so a later success also
// carries what earlier failures left behind.
bool UserDefaults::writeLocked() {
    if (unreadable_) {
        Console::logger("platform")->error("user defaults {}: not written: {} exists but cannot be read ({})", suite_,
                                           path_.string(), *unreadable_);
        return false;
    }
    json out = json::object();
    for (const auto& [key, value] : *values_) out[key] = encode(value);
    std::string text;
    try {
        // dump() throws on text that is not valid UTF-8; nothing has touched the file at this
        // point.
        text = out.dump();
    } catch (const json::exception&) {
        Console::logger("platform")->error("user defaults {}: flush failed: a text is not valid UTF-8", suite_);
        return false;
    }
    // Mode 0600 lets only the owning user read or write the settings.
    auto error = FileManager::writeAtomically(path_, text, 0600);
    if (error) {
        Console::logger("platform")->error("user defaults {}: flush failed: {}", suite_, *error);
        return false;
    }
    return true;
}

namespace {
// Whether every text in the value (keys included) is valid UTF-8: a file write would otherwise
// have to change it.
bool isValidText(const std::string& key, const json& value) {
    // dump() serves only as the check and its text is thrown away. Binary values pass whatever
    // their bytes, since they are dumped as numbers.
    try {
        (void)json(key).dump();
        (void)value.dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}
}  // namespace

bool UserDefaults::store(const std::string& key, std::optional<json> value) {
    std::unique_lock lock(mutex_);
    // A JSON null means the same as no value: the key is removed.
    const bool present = value && !value->is_null();
    const auto held = values_->find(key);
    // A write that changes nothing leaves the file as it is (the injection of the web UI's
    // addresses sets the same values ten times a second); a write that failed is tried again.
    // A held value was checked when it came in, so an equal one needs no check.
    const bool unchanged = present ? held != values_->end() && held->second == *value : held == values_->end();
    // With an unreadable file even an unchanged value goes on to flushLocked(), so the caller gets
    // false instead of a success that never reached the disk.
    if (unchanged && !unflushed_ && !unreadable_) return true;
    if (value && !isValidText(key, *value)) {
        lock.unlock();
        Console::logger("platform")->error("user defaults {}: a value that is not valid UTF-8 is refused", suite_);
        return false;
    }
    if (present)
        (*values_)[key] = std::move(*value);
    else
        values_->erase(key);
    // The map has already changed. If the write fails, the getters see the new value while the
    // caller gets false.
    return flushLocked();
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Any number but zero is true, so the number 0.5 is true although the text "0.5" is false.
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) return textAsBool(v->get<std::string>());
    return false;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The bound lies just under 2^63, about 9.22e18: converting a double beyond the range of
        // int64_t is undefined. Within it the fraction is cut off, so -2.7 becomes -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<int64_t>(d);
    }
    if (v->is_string()) return leadingInteger(v->get<std::string>());
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return leadingDouble(v->get<std::string>());
    return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    // Must come before the integer test, which unsigned values pass too: one above the int64_t
    // range would otherwise print wrongly.
    if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    // fmt writes the shortest text that reads back as the same double, so 0.1 gives "0.1".
    if (v->is_number_float()) return fmt::format("{}", v->get<double>());
    return std::nullopt;
}

std::optional<UserDefaults::Bytes> UserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    // A date is also binary inside, so it is turned away here rather than handed out as eight raw
    // bytes.
    if (!v || !v->is_binary() || asDate(*v)) return std::nullopt;
    return Bytes(v->get_binary().begin(), v->get_binary().end());
}

std::optional<double> UserDefaults::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    return asDate(*v);
}

std::optional<json> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<json> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

// Returns a copy made under the lock, so the typed getters can inspect it after the lock is gone
// while other threads write.
std::optional<json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    if (it == values_->end()) return std::nullopt;
    return it->second;
}

// Answers what the file holds, which differs from objectForKey() after a failed write.
std::optional<json> UserDefaults::storedObjectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A file that cannot be read holds nothing written here.
    if (unreadable_) return std::nullopt;
    // After a good flush or load the map and the file agree, so the file need not be read.
    if (!unflushed_) {
        auto it = values_->find(key);
        if (it == values_->end()) return std::nullopt;
        return it->second;
    }
    // Behind the values: what the last good flush (or the load) left, or a later failed write's
    // file if it did get there.
    const auto text = FileManager::read(path_);
    if (!text) return std::nullopt;
    json parsed = JsonReader::read(*text).value.value_or(json::value_t::discarded);
    if (!parsed.is_object()) return std::nullopt;
    const auto found = parsed.find(key);
    if (found == parsed.end()) return std::nullopt;
    return decode(*found);
}

// Looks at the map only, so a key whose write failed counts as present.
bool UserDefaults::hasKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_->count(key) > 0;
}

// The keys come out sorted, as the map holds them.
std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : *values_) out.push_back(key);
    return out;
}

bool UserDefaults::setBool(const std::string& key, bool value) { return store(key, json(value)); }
bool UserDefaults::setInteger(const std::string& key, int64_t value) { return store(key, json(value)); }
bool UserDefaults::setDouble(const std::string& key, double value) {
    // JSON has no form for NaN or infinity; such a value is not stored.
    if (!std::isfinite(value)) return false;
    return store(key, json(value));
}
bool UserDefaults::setString(const std::string& key, const std::string& value) { return store(key, json(value)); }
// The bytes carry no subtype, which keeps even eight of them from being taken for a date.
bool UserDefaults::setData(const std::string& key, const Bytes& value) { return store(key, json::binary(value)); }
bool UserDefaults::setDate(const std::string& key, double seconds) { return store(key, dateValue(seconds)); }
// Setting a null object removes the key, as store() treats null as no value.
bool UserDefaults::setObject(const std::string& key, const json& value) { return store(key, value); }
bool UserDefaults::removeObject(const std::string& key) { return store(key, std::nullopt); }

// Leaves a file with an empty object rather than deleting it, and writes even if the suite was
// already empty.
bool UserDefaults::removeAll() {
    std::lock_guard lock(mutex_);
    values_->clear();
    return flushLocked();
}

}  // namespace platform
