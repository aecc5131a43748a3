#include "telemetry/model/Record.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <zlib.h>

#include "platform/foundation/RunLoop.h"
#include "telemetry/model/RealmMigrations.h"
#include "telemetry/model/RunningTrip.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/RandomId.h"
#include <nlohmann/json.hpp>

namespace telemetry {

namespace {

// A caller's value as a bound parameter of a column of `kind`; none when the type does not fit.
std::optional<tools::SqlValue> bindable(Record::Kind kind, const nlohmann::json& value) {
    switch (kind) {
        case Record::Kind::real:
        case Record::Kind::date:  // seconds since 1970
            if (value.is_number()) return tools::SqlValue(value.get<double>());
            break;
        case Record::Kind::integer:
        case Record::Kind::boolean:
            if (value.is_boolean()) return tools::SqlValue(static_cast<int64_t>(value.get<bool>() ? 1 : 0));
            if (value.is_number_integer()) {
                if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) break;
                const int64_t number = value.get<int64_t>();
                return tools::SqlValue(kind == Record::Kind::boolean ? static_cast<int64_t>(number != 0) : number);
            }
            break;
        case Record::Kind::text:
            if (value.is_string()) return tools::SqlValue(value.get<std::string>());
            break;
        case Record::Kind::optionalText:
            if (value.is_string()) return tools::SqlValue(value.get<std::string>());
            if (value.is_null()) return tools::SqlValue(nullptr);
            break;
    }
    return std::nullopt;
}

// A gzip stream (default level) fed piece by piece; its output grows in chunks, so it never holds
// more than the compressed bytes and one chunk. Throws std::runtime_error when zlib refuses.
class GzipStream {
public:
    GzipStream() {
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error(stream_.msg ? stream_.msg : "gzip initialisation failed");
    }
    ~GzipStream() { deflateEnd(&stream_); }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    void add(const std::string& bytes) { run(bytes.data(), bytes.size(), Z_NO_FLUSH); }
    std::vector<uint8_t> finish() {
        run(nullptr, 0, Z_FINISH);
        out_.shrink_to_fit();
        return std::move(out_);
    }

private:
    void run(const char* data, std::size_t size, int flush) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        for (;;) {
            const auto take = std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
            stream_.avail_in = static_cast<uInt>(take);
            size -= take;
            const int mode = size == 0 ? flush : Z_NO_FLUSH;
            int status = Z_OK;
            do {
                constexpr std::size_t chunk = 64 * 1024;
                const std::size_t used = out_.size();
                out_.resize(used + chunk);
                stream_.next_out = out_.data() + used;
                stream_.avail_out = static_cast<uInt>(chunk);
                status = deflate(&stream_, mode);
                out_.resize(used + chunk - stream_.avail_out);
                if (status == Z_STREAM_ERROR) throw std::runtime_error(stream_.msg ? stream_.msg : "gzip compression failed");
            } while (stream_.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
            if (size == 0) return;
        }
    }

    z_stream stream_{};
    std::vector<uint8_t> out_;
};

// Pretty-printed JSON of `value`, written in one walk of the tree and laid out as
// nlohmann::json::dump(2) lays it out; throws on a number JSON cannot hold and on text that is
// not UTF-8.
class PrettyWriter {
public:
    // With `sink`, the text is handed on in pieces as it is written and never held whole.
    explicit PrettyWriter(std::string& out, GzipStream* sink = nullptr) : out_(out), sink_(sink) {}

    // Hands on what is left.
    void flush() {
        if (!sink_) return;
        sink_->add(out_);
        written_ += out_.size();
        out_.clear();
    }
    std::size_t written() const { return written_ + out_.size(); }

    void write(const nlohmann::json& value, std::size_t depth) {
        switch (value.type()) {
            case nlohmann::json::value_t::object: {
                if (value.empty()) {
                    out_ += "{}";
                    return;
                }
                out_ += "{\n";
                bool first = true;
                for (auto it = value.begin(); it != value.end(); ++it) {
                    if (sink_ && out_.size() >= 64 * 1024) flush();
                    if (!first) out_ += ",\n";
                    first = false;
                    out_.append(2 * (depth + 1), ' ');
                    text(it.key());
                    out_ += ": ";
                    write(it.value(), depth + 1);
                }
                out_ += '\n';
                out_.append(2 * depth, ' ');
                out_ += '}';
                return;
            }
            case nlohmann::json::value_t::array: {
                if (value.empty()) {
                    out_ += "[]";
                    return;
                }
                out_ += "[\n";
                bool first = true;
                for (const auto& item : value) {
                    if (sink_ && out_.size() >= 64 * 1024) flush();
                    if (!first) out_ += ",\n";
                    first = false;
                    out_.append(2 * (depth + 1), ' ');
                    write(item, depth + 1);
                }
                out_ += '\n';
                out_.append(2 * depth, ' ');
                out_ += ']';
                return;
            }
            case nlohmann::json::value_t::string:
                text(value.get_ref<const std::string&>());
                return;
            case nlohmann::json::value_t::number_float:
                if (!std::isfinite(value.get<double>())) throw std::domain_error("a number JSON cannot hold");
                out_ += value.dump();
                return;
            default:  // integers, booleans, null, binary: the library's own text
                out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
                return;
        }
    }

private:
    // Plain printable ASCII goes out as it is; anything else through the library's strict escaping.
    void text(const std::string& value) {
        for (const char c : value) {
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
                out_ += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
                return;
            }
        }
        out_ += '"';
        out_ += value;
        out_ += '"';
    }

    std::string& out_;
    GzipStream* sink_;
    std::size_t written_ = 0;

    friend class StreamWriter;
};

// Record::JsonWriter on a PrettyWriter: the same pieces in the same layout, without a tree.
class StreamWriter : public Record::JsonWriter {
public:
    explicit StreamWriter(PrettyWriter& writer) : w_(writer) {}

    void beginObject() override { open('{'); }
    void endObject() override { close('}'); }
    void beginArray() override { open('['); }
    void endArray() override { close(']'); }
    void key(const std::string& name) override {
        member();
        w_.text(name);
        w_.out_ += ": ";
        afterKey_ = true;
    }
    void string(const std::string& value) override {
        value_();
        w_.text(value);
    }
    void number(double value) override {
        value_();
        if (!std::isfinite(value)) throw std::domain_error("a number JSON cannot hold");
        w_.out_ += nlohmann::json(value).dump();
    }
    void boolean(bool value) override {
        value_();
        w_.out_ += value ? "true" : "false";
    }

private:
    struct Level {
        bool empty = true;
    };
    // Starts a member of the open object or list: its separator and indent.
    void member() {
        auto& level = levels_.back();
        if (w_.sink_ && w_.out_.size() >= 64 * 1024) w_.flush();
        w_.out_ += level.empty ? "\n" : ",\n";
        level.empty = false;
        w_.out_.append(2 * levels_.size(), ' ');
    }
    // A value after its key, as an item of a list, or at the top.
    void value_() {
        if (afterKey_)
            afterKey_ = false;
        else if (!levels_.empty())
            member();
    }
    void open(char bracket) {
        value_();
        w_.out_ += bracket;
        levels_.push_back({});
    }
    void close(char bracket) {
        const bool empty = levels_.back().empty;
        levels_.pop_back();
        if (!empty) {
            w_.out_ += '\n';
            w_.out_.append(2 * levels_.size(), ' ');
        }
        w_.out_ += bracket;
    }

    PrettyWriter& w_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

using LogLine = void (*)(const std::string& message, const std::string& functionName);

// The JSON text goes into the compressor as it is written: a day of raw rows is never held as one
// text. Answers the compressed text in Base64, or nothing when the text has no JSON form or a
// step failed (then logged).
std::optional<std::string> gzipBase64(const std::function<void(PrettyWriter&)>& write, LogLine log) {
    std::size_t size = 0;
    std::vector<uint8_t> compressed;
    try {
        GzipStream gzip;
        std::string pending;
        PrettyWriter writer(pending, &gzip);
        try {
            write(writer);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;  // no JSON form
        } catch (const std::domain_error&) {
            return std::nullopt;
        }
        writer.flush();
        size = writer.written();
        compressed = gzip.finish();
    } catch (const std::exception& e) {
        log(e.what(), "encodeObject");
        return std::nullopt;
    }
    // The text carries positions and the user id: only its size goes to the log.
    log("encodeObject " + std::to_string(size) + " bytes of JSON", "encodeObject");
    return tools::Base64::encode(compressed, false);
}

}  // namespace

tools::Database& Record::openStore() {
    RealmMigrations::registerSchema();
    return tools::Database::current();
}

Record::Record() : id_(newId()) {}

Record::Record(const nlohmann::json& values) : id_(newId()) {
    if (values.is_object()) {
        auto found = values.find("id");
        if (found != values.end() && found->is_string()) id_ = found->get<std::string>();
    }
}

const Record::Class& Record::typeClass() const {
    static const Class recordClass{"Record", "", {}};
    return recordClass;
}

std::string Record::newId() { return tools::RandomId::make(); }

tools::SqlValue Record::column(std::size_t) const { return nullptr; }

void Record::setColumn(std::size_t, const tools::SqlValue&) {}

void Record::load(const tools::SqlRow& row) {
    id_ = row.text(0);
    const auto count = typeClass().columns.size();
    for (std::size_t i = 0; i < count && i + 1 < row.size(); ++i) setColumn(i, row.value(i + 1));
}

void Record::assign(const nlohmann::json& values) {
    if (!values.is_object()) return;
    const auto& columns = typeClass().columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto found = values.find(columns[i].name);
        if (found == values.end()) continue;
        if (auto value = bindable(columns[i].kind, *found)) setColumn(i, *value);
    }
}

void Record::log(const std::string& message, const std::string& functionName) {
    // The recording service's sink belongs to the main thread; the uploader reads records on its queue.
    if (!platform::RunLoop::isMainThread()) {
        platform::RunLoop::main().post([message, functionName] { log(message, functionName); });
        return;
    }
    if (auto service = RecordingService::shared()) service->print(message, functionName);
}

std::vector<std::string> Record::propertyNames() const {
    std::vector<std::string> names;
    for (const auto& column : typeClass().columns) names.push_back(column.name);
    return names;
}

std::vector<tools::SqlValue> Record::rowValues() const {
    const auto count = typeClass().columns.size();
    std::vector<tools::SqlValue> values;
    values.reserve(count + 1);
    values.emplace_back(id_);
    for (std::size_t i = 0; i < count; ++i) values.push_back(column(i));
    return values;
}

void Record::bindRow(tools::SqlBinder& binder) const {
    binder.text(1, id_);
    const auto count = typeClass().columns.size();
    for (std::size_t i = 0; i < count; ++i) bindColumn(i, binder, static_cast<int>(i) + 2);
}

void Record::addOrUpdateRow(tools::Database& db) const {
    const auto bind = [this](tools::SqlBinder& binder) { bindRow(binder); };
    try {
        db.executeBound(insertSql(false), bind);
    } catch (const tools::DatabaseError& e) {
        // The insert changed nothing: the statement stopped at the key.
        if (!e.primaryKeyTaken()) throw;
        db.executeBound(insertSql(true), bind);
    }
}

void Record::bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const {
    binder.value(parameter, column(index));
}

const std::string& Record::insertSql(bool orUpdate) const {
    const auto& type = typeClass();
    return orUpdate ? type.upsert : type.insert;
}

void Record::saveInDatabase() {
    if (typeClass().table.empty()) return;
    try {
        typeClass().insertRow(openStore(), rowValues());
    } catch (const std::exception& e) {
        log(std::string("ERROR EVENT ADD ") + e.what(), "saveInDatabase()");
    }
}

std::optional<std::string> Record::toJson(const nlohmann::json& value) const {
    // Non-ASCII stays UTF-8; invalid UTF-8 or a non-finite number has no JSON form. Checked while
    // writing: a day of raw rows is never copied.
    try {
        std::string out;
        PrettyWriter(out).write(value, 0);
        return out;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::domain_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> Record::encodeObject(const nlohmann::json& value) const {
    // It is the text toJson() gives.
    return gzipBase64([&value](PrettyWriter& writer) { writer.write(value, 0); }, &Record::log);
}

void Record::JsonWriter::object(const std::map<std::string, std::string>& members) {
    beginObject();
    for (const auto& [name, value] : members) {
        key(name);
        string(value);
    }
    endObject();
}

std::optional<std::string> Record::encodeWith(const std::function<void(JsonWriter&)>& write) const {
    // As encodeObject(), with the text written by the caller piece by piece.
    return gzipBase64(
        [&write](PrettyWriter& writer) {
            StreamWriter stream(writer);
            write(stream);
        },
        &Record::log);
}

bool Record::findRow(const Class& type, const std::string& id, RowSink sink, void* context) {
    try {
        if (auto row = type.findRow(openStore(), id)) sink(*row, context);
        return true;
    } catch (const std::exception& e) {
        log(std::string("Record object find error ") + e.what(), "find");
        return false;
    }
}

bool Record::findRowBy(const Class& type, const std::string& property, const nlohmann::json& value, RowSink sink,
                       void* context) {
    std::optional<tools::SqlValue> bound;
    if (property == primaryKey()) {
        bound = bindable(Kind::text, value);
    } else if (auto index = type.columnIndex(property)) {
        bound = bindable(type.columns[*index].kind, value);
    } else {
        log("No stored property " + property + " in " + type.name, "find_by");
        return false;
    }
    if (!bound) {
        log("Wrong value type for " + property + " in " + type.name, "find_by");
        return false;
    }
    try {
        // A null optional text is compared with =, so it finds nothing.
        if (auto row = type.findRowBy(openStore(), property, *bound, tools::RecordTable::NullMatch::nothing))
            sink(*row, context);
        return true;
    } catch (const std::exception& e) {
        log(e.what(), "find_by");
        return false;
    }
}

bool Record::allRows(const Class& type, RowSink sink, void* context) {
    try {
        for (const auto& row : type.allRows(openStore())) sink(row, context);
        return true;
    } catch (const std::exception& e) {
        log(e.what(), "all()");
        return false;
    }
}

int64_t Record::countRows(const Class& type) {
    try {
        return type.countRows(openStore());
    } catch (const std::exception&) {
        return -1;
    }
}

bool Record::remove(const std::string& id, const Class& typeClass) {
    if (typeClass.table.empty()) return false;
    try {
        // Lists that hold the record lose their entry and links to it are cleared (table constraints).
        if (!typeClass.removeRow(openStore(), id)) return false;
        RunningTrip::changed();
        return true;
    } catch (const std::exception& e) {
        log(e.what(), "remove(_:typeClass:)");
        return false;
    }
}

std::optional<bool> Record::exists(const std::string& id, const Class& typeClass) {
    if (typeClass.table.empty()) return false;
    bool found = false;
    if (!findRow(typeClass, id, [](const tools::SqlRow&, void* context) { *static_cast<bool*>(context) = true; }, &found))
        return std::nullopt;
    return found;
}

void Record::setWhenTheObjectIsPersistent(const std::string& key, const nlohmann::json& value, const Class& typeClass,
                                          const std::string& id) {
    static const std::string function = "setWhenTheObjectIsPersistent(_:value:typeClass:id:)";
    auto index = typeClass.columnIndex(key);
    if (!index || typeClass.table.empty()) {
        log("No stored property " + key + " in " + typeClass.name, function);
        return;
    }
    const auto& column = typeClass.columns[*index];
    auto bound = bindable(column.kind, value);
    if (!bound) {
        log("Wrong value type for " + key + " in " + typeClass.name, function);
        return;
    }
    try {
        if (typeClass.updateRow(openStore(), id, column.name, *bound)) RunningTrip::changed();
    } catch (const std::exception& e) {
        log(e.what(), function);
    }
}

}  // namespace telemetry
