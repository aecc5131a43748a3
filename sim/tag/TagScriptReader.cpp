#include "sim/tag/TagScriptReader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

// Hands the text to the JSON reader one character at a time and knows the line of the last one
// it handed over: the reader calls back as soon as it has read a value, so that is the value's line.
class ScriptLineBuffer final : public std::streambuf {
public:
    explicit ScriptLineBuffer(std::string_view text) : text_(text) {}
    int lastLine() const { return lastLine_; }

protected:
    // No get area is ever set, so each read comes to these two overrides; this one only peeks and
    // leaves position and line alone.
    int_type underflow() override { return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof(); }
    int_type uflow() override {
        if (at_ >= text_.size()) return traits_type::eof();
        const char c = text_[at_++];
        lastLine_ = line_;
        if (c == '\n') ++line_;
        return traits_type::to_int_type(c);
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
    int lastLine_ = 1;
};

// Builds the document and notes the line of every value under its path ("/logRecords/2").
class ScriptDocumentBuilder {
public:
    ScriptDocumentBuilder(const ScriptLineBuffer& buffer, const std::string& name) : buffer_(buffer), name_(name) {}

    json document;
    std::map<std::string, int> lines;
    std::string failure;

    // The calls the JSON reader makes, in the order of the text; returning false stops it.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(value); }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& key) {
        open_.back().key = key;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // The reader's own message quotes the text; where is enough.
        return fail("not JSON: syntax error");
    }

private:
    // A container whose end has not been read yet. The pointer stays good because a list gets no
    // further element while one of its own is open, and that element's entry is popped before the
    // next push can move the list's storage.
    struct Open {
        json* value;
        std::string path;
        std::string key;
    };

    bool fail(const std::string& why) {
        if (failure.empty()) failure = name_ + ":" + std::to_string(buffer_.lastLine()) + ": " + why;
        return false;
    }
    // Where the next value goes and under which path.
    std::pair<json*, std::string> place(json value) {
        if (open_.empty()) {
            document = std::move(value);
            return {&document, ""};
        }
        Open& parent = open_.back();
        if (parent.value->is_array()) {
            // Taken before the push, so the size is the new element's index: the first element of
            // logRecords gets /logRecords/0.
            const std::string path = parent.path + "/" + std::to_string(parent.value->size());
            parent.value->push_back(std::move(value));
            return {&parent.value->back(), path};
        }
        // A repeated name meets its earlier value here, and the later one replaces it, line
        // included.
        json& slot = (*parent.value)[parent.key];
        slot = std::move(value);
        return {&slot, parent.path + "/" + parent.key};
    }
    bool put(json value) {
        auto [where, path] = place(std::move(value));
        (void)where;
        lines[path] = buffer_.lastLine();
        return true;
    }
    bool open(json container) {
        // Checked before the container is placed. Sixteen may be open at once, counting the
        // outermost, so the seventeenth is refused.
        if (open_.size() >= static_cast<std::size_t>(TagScriptReader::maxDepth)) return fail("nested too deeply");
        auto [where, path] = place(std::move(container));
        lines[path] = buffer_.lastLine();
        open_.push_back({where, path, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    const ScriptLineBuffer& buffer_;
    const std::string& name_;
    std::vector<Open> open_;
};

// The checks of the members, each failure naming the line of the value at fault.
class ScriptMembers {
public:
    ScriptMembers(const ScriptDocumentBuilder& built, const std::string& name) : built_(built), name_(name) {}

    [[noreturn]] void fail(const std::string& path, const std::string& why) const {
        auto found = built_.lines.find(path);
        const int line = found == built_.lines.end() ? 1 : found->second;
        throw TagScriptError(name_ + ":" + std::to_string(line) + ": " + why);
    }

    // Drops the leading slash, so /version/bank shows as "version/bank". The path must not be
    // empty, or substr throws; onlyKnown has its own words for the whole document for that reason.
    static std::string shown(const std::string& path) { return "\"" + path.substr(1) + "\""; }

    // Both bounds are allowed values. Callers cast the result to narrower types on the strength of
    // high, so high must fit the target. 1.0 is held as floating point and fails as well.
    uint64_t whole(const json& value, const std::string& path, uint64_t low, uint64_t high) const {
        // The reader keeps every integer without a sign as unsigned: negative ones and fractions fail here.
        if (!value.is_number_unsigned() || value.get<uint64_t>() < low || value.get<uint64_t>() > high)
            fail(path, shown(path) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
        return value.get<uint64_t>();
    }

    // Blanks are dropped before the digits are counted: "5521 0276" gives the four bytes 55 21 02
    // 76. With a size the count is exact, 16 bytes needing 32 digits; without one, any even number
    // will do. A text without digits fails either way, so the result has at least one byte.
    std::vector<uint8_t> hex(const json& value, const std::string& path, std::optional<std::size_t> size) const {
        const std::string expected = size ? std::to_string(*size * 2) + " hexadecimal digits" : "hexadecimal digits";
        if (!value.is_string()) fail(path, shown(path) + " must be a text of " + expected);
        std::string digits;
        for (char c : value.get<std::string>()) {
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            if (!std::isxdigit(static_cast<unsigned char>(c))) fail(path, shown(path) + " must be a text of " + expected);
            digits.push_back(c);
        }
        if (digits.size() % 2 != 0 || (size && digits.size() != *size * 2) || digits.empty())
            fail(path, shown(path) + " must be a text of " + expected);
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        return bytes;
    }

    const json& list(const json& value, const std::string& path) const {
        if (!value.is_array()) fail(path, shown(path) + " must be a list");
        return value;
    }

    // Members other than `known` are refused; "_" members are comments.
    void onlyKnown(const json& object, const std::string& path, std::initializer_list<const char*> known) const {
        if (!object.is_object()) fail(path, (path.empty() ? std::string("a tag script") : shown(path)) + " must be an object");
        for (auto it = object.begin(); it != object.end(); ++it) {
            // An empty name has no first character to look at and is refused as unknown. What a
            // comment member holds is not checked here, though it still has to be JSON within the
            // depth limit.
            if (!it.key().empty() && it.key()[0] == '_') continue;
            bool found = false;
            for (const char* name : known) found = found || it.key() == name;
            if (!found) fail(path + "/" + it.key(), "unknown member " + shown(path + "/" + it.key()));
        }
    }

private:
    const ScriptDocumentBuilder& built_;
    const std::string& name_;
};

}  // namespace

TagScript TagScriptReader::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TagScriptError(path.string() + ": cannot be read");
    std::string text;
    char block[65536];
    // The last read usually falls short and fails, yet its bytes count: 70000 bytes come as 65536,
    // then as 4464 with the stream failed, and the next pass reads none and ends. Checking the
    // size in each pass keeps the text from growing more than one block past the limit.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxFileSize) throw TagScriptError(path.string() + ": larger than " + std::to_string(maxFileSize) + " bytes");
    }
    // Reaching the end sets the fail bit too, so only bad tells a real read error.
    if (in.bad()) throw TagScriptError(path.string() + ": cannot be read");
    return parse(text, path.string());
}

TagScript TagScriptReader::parse(std::string_view text, const std::string& name) {
    if (text.size() > maxFileSize) throw TagScriptError(name + ": larger than " + std::to_string(maxFileSize) + " bytes");
    ScriptLineBuffer buffer(text);
    std::istream stream(&buffer);
    ScriptDocumentBuilder built(buffer, name);
    bool whole = false;
    try {
        // Also false when anything but blanks follows the first value.
        whole = json::sax_parse(stream, &built);
    } catch (const json::exception&) {
        whole = false;
    }
    // A failure noted by the builder names its line; the bare text is left for when the library
    // threw instead.
    if (!whole) throw TagScriptError(built.failure.empty() ? name + ": not JSON" : built.failure);

    const ScriptMembers check(built, name);
    const json& doc = built.document;
    // Comes before the member checks: it makes sure that doc is an object, and a misspelt name is
    // reported ahead of a bad value.
    check.onlyKnown(doc, "", {"macDigits", "key", "challenge", "accessGranted", "accessRefused", "version", "areaLogSize",
                               "sentAcked", "chunkBytes", "slices", "logRecords", "frameFaults"});
    TagScript script;
    // Asked before each lookup by name, since operator[] on a const json must not be given a
    // missing one.
    const auto has = [](const json& object, const char* member) { return object.contains(member); };
    constexpr uint64_t u32 = std::numeric_limits<uint32_t>::max();

    if (has(doc, "macDigits")) {
        const auto& digits = doc["macDigits"];
        // Unlike the texts read by hex, this one may hold no blanks: it is kept as written, letter
        // case included.
        if (!digits.is_string() || digits.get<std::string>().size() != 8 ||
            digits.get<std::string>().find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            check.fail("/macDigits", "\"macDigits\" must be a text of 8 hexadecimal digits");
        script.macDigits = digits.get<std::string>();
    }
    if (has(doc, "key")) script.key = check.hex(doc["key"], "/key", 16);
    if (has(doc, "challenge")) {
        const auto bytes = check.hex(doc["challenge"], "/challenge", 4);
        std::copy(bytes.begin(), bytes.end(), script.challenge.begin());
    }
    if (has(doc, "accessGranted")) script.accessGranted = static_cast<uint8_t>(check.whole(doc["accessGranted"], "/accessGranted", 0, 255));
    if (has(doc, "accessRefused")) script.accessRefused = static_cast<uint8_t>(check.whole(doc["accessRefused"], "/accessRefused", 0, 255));
    if (has(doc, "version")) {
        const auto& v = doc["version"];
        check.onlyKnown(v, "/version", {"product", "transport", "application", "label", "number", "bank"});
        // Members left out of version keep their own defaults, even when others are given.
        auto byte = [&](const char* member, uint8_t& into) {
            if (has(v, member)) into = static_cast<uint8_t>(check.whole(v[member], std::string("/version/") + member, 0, 255));
        };
        byte("product", script.version.product);
        byte("transport", script.version.transport);
        byte("application", script.version.application);
        byte("label", script.version.label);
        byte("bank", script.version.bank);
        if (has(v, "number")) script.version.number = static_cast<uint32_t>(check.whole(v["number"], "/version/number", 0, u32));
    }
    if (has(doc, "areaLogSize")) script.areaLogSize = static_cast<uint32_t>(check.whole(doc["areaLogSize"], "/areaLogSize", 0, u32));
    if (has(doc, "sentAcked")) script.sentAcked = static_cast<uint32_t>(check.whole(doc["sentAcked"], "/sentAcked", 0, u32));
    // A chunk carries its size in 16 bits.
    if (has(doc, "chunkBytes")) script.chunkBytes = check.whole(doc["chunkBytes"], "/chunkBytes", 1, 65535);
    if (has(doc, "slices")) {
        // A given list replaces the default {20} instead of adding to it, and an empty one leaves
        // no slices.
        script.slices.clear();
        const auto& slices = check.list(doc["slices"], "/slices");
        for (std::size_t i = 0; i < slices.size(); ++i)
            script.slices.push_back(check.whole(slices[i], "/slices/" + std::to_string(i), 0, 65535));
    }
    if (has(doc, "logRecords")) {
        const auto& records = check.list(doc["logRecords"], "/logRecords");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string path = "/logRecords/" + std::to_string(i);
            auto record = check.hex(records[i], path, std::nullopt);
            if (record[0] != 0x55) check.fail(path, "a log record starts with 55");
            script.logRecords.push_back(std::move(record));
        }
    }
    if (has(doc, "frameFaults")) {
        const auto& faults = check.list(doc["frameFaults"], "/frameFaults");
        for (std::size_t i = 0; i < faults.size(); ++i) {
            const std::string path = "/frameFaults/" + std::to_string(i);
            check.onlyKnown(faults[i], path, {"frame", "kind"});
            if (!has(faults[i], "frame") || !has(faults[i], "kind"))
                check.fail(path, "a frame fault has a \"frame\" and a \"kind\"");
            TagScript::FrameFault fault;
            // Counted from 1, so 0 is refused. The faults keep the order of the list, and two may
            // name the same frame.
            fault.frame = check.whole(faults[i]["frame"], path + "/frame", 1, u32);
            const auto& kind = faults[i]["kind"];
            // A kind that is no text equals neither word and ends in the refusal below.
            if (kind == "truncate")
                fault.kind = TagScript::FrameFault::Kind::truncate;
            else if (kind == "corrupt")
                fault.kind = TagScript::FrameFault::Kind::corrupt;
            else
                check.fail(path + "/kind", "\"kind\" must be \"truncate\" or \"corrupt\"");
            script.frameFaults.push_back(fault);
        }
    }
    return script;
}

}  // namespace sim
