/*
 * Turns GPX text into a list of track points, or throws GpxError naming the input. A file is read
 * whole into memory and handed to expat, whose callbacks drive one GpxParse object: a track
 * point's start tag opens a point, its child elements fill it, and its end tag stores or skips it.
 * Callbacks never throw for bad input; they record the first failure and stop the parser, and
 * run() throws once the parser is freed. The helpers at the top parse numbers and timestamps
 * strictly, without depending on anything after the value.
 */
#include "platform/location/GpxReader.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/foundation/Console.h"
#include "platform/location/GpxError.h"

namespace platform {

namespace {

constexpr std::size_t maxValueLength = 64;    // of a value, blanks around it not counted
constexpr std::size_t maxElementText = 256;  // of an element's text, blanks included

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, empty when there are only blanks.
std::string_view trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Leaving out all letters but e and E keeps "inf", "nan" and "0x10" away from strtod, which would
// accept them.
bool numberCharacter(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// A plain decimal number: no hex, no infinities, nothing after it.
std::optional<double> number(std::string_view raw) {
    auto text = trimmed(raw);
    if (text.empty() || text.size() > maxValueLength) return std::nullopt;
    for (char c : text)
        if (!numberCharacter(c)) return std::nullopt;
    // from_chars rounds as strtod does in the C locale, without a copy or a locale; what it does
    // not take (a leading "+", a value too small to keep) goes the strtod way, so both agree.
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All of the text must be used up: "1.5-2" stops at the minus and is not accepted here, nor by
    // the same test after strtod.
    if (error == std::errc() && end == text.data() + text.size() && std::isfinite(value)) return value;
    // strtod needs a terminating null, which a view does not promise. Here "+5" gives 5 and
    // "1e-400" a value at or near 0, while "1e400" becomes infinite and is refused.
    std::string copy(text);
    char* stop = nullptr;
    value = std::strtod(copy.c_str(), &stop);
    if (stop != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Reads exactly `count` digits and checks the bounds itself, so callers may pass a position past
// the end. On false, `out` may be unset or hold a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month indexes the table unchecked, so it must already lie in 1 to 12; timestamp() tests
    // that first.
    return month == 2 && leap ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a date of the Gregorian calendar from 1970 on (years counted from March,
// so that the leap day ends the year).
long daysSince1970(int year, int month, int day) {
    long y = year - (month <= 2 ? 1 : 0);
    long era = y / 400;
    long yearOfEra = y - era * 400;
    // Counts from 1 March as day 0: 29 February gives (153 * 11 + 2) / 5 + 28 = 365, the last day
    // of a leap year.
    long dayOfYear = (153L * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    // For 1970-01-01, y is 1969, era 4, yearOfEra 369 and dayOfYear 306, so the sum before the
    // last term is 719468 and the result is 0.
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

// "YYYY-MM-DDThh:mm:ss", an optional fraction, then "Z", an offset "+hh:mm" or nothing (UTC).
std::optional<double> timestamp(std::string_view raw) {
    auto text = trimmed(raw);
    int year, month, day, hour, minute, second;
    // The order matters: the length test comes before any separator is indexed, and the numbers
    // are used only after every digits() call has succeeded.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // 31 February is not a date. A 60th second is read as the next minute at every minute,
    // 23:59:60 (where UTC puts its leap seconds) as the next midnight.
    if (day > daysInMonth(year, month)) return std::nullopt;
    std::size_t at = 19;
    double fraction = 0.0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point with no digit after it is refused; ".25" adds 2 * 0.1 and 5 * 0.01.
        if (at == start) return std::nullopt;
    }
    long offset = 0;
    if (at < text.size()) {
        if (text[at] == 'Z' || text[at] == 'z') {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            int hours, minutes;
            if (!digits(text, at + 1, 2, hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
                !digits(text, at + 4, 2, minutes) || hours > 23 || minutes > 59)
                return std::nullopt;
            // The offset is subtracted at the end, since local time runs ahead of UTC by it:
            // 12:00:00+02:00 has offset 7200 and becomes 10:00:00 UTC.
            offset = (text[at] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
            at += 6;
        }
        // Anything left over, such as a second zone or stray text, makes the whole value invalid.
        if (at != text.size()) return std::nullopt;
    }
    long seconds = daysSince1970(year, month, day) * 86400 + hour * 3600L + minute * 60L + second;
    return static_cast<double>(seconds - offset) + fraction;
}

// The local part of an expanded name ("namespace|local", or the bare name outside a namespace).
std::string_view localName(const XML_Char* name) {
    // Searches from the right because a namespace may itself contain a bar, while an XML local
    // name cannot. The namespace is dropped, so elements match by local name in any namespace.
    const char* bar = std::strrchr(name, '|');
    return bar == nullptr ? name : bar + 1;
}

std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The values a point takes from its child elements, by element name.
enum class Field { none, time, ele, hdop, vdop, speed, course };
// The order must match Field: fieldNamed() casts an index into this table to a Field, and nameOf()
// goes the other way.
constexpr std::string_view fieldNames[] = {"", "time", "ele", "hdop", "vdop", "speed", "course"};

Field fieldNamed(std::string_view name) {
    // Starts at 1 so that the empty name standing for Field::none is never matched.
    for (std::size_t i = 1; i < std::size(fieldNames); ++i)
        if (name == fieldNames[i]) return static_cast<Field>(i);
    return Field::none;
}

std::string nameOf(Field field) { return std::string(fieldNames[static_cast<std::size_t>(field)]); }

// The handlers of one parse and the state between their events.
class GpxParse {
public:
    explicit GpxParse(std::string name) : name_(std::move(name)) {}

    // Serves one document per object: counters and state are not reset, and the points are moved
    // out at the end.
    std::vector<GpxPoint> run(std::string_view document) {
        if (document.size() > GpxReader::maxFileSize)
            throw GpxError(name_ + ": larger than " + std::to_string(GpxReader::maxFileSize >> 20) + " MiB");
        // With this separator expat reports names as namespace, bar, local name, which localName()
        // relies on.
        parser_ = XML_ParserCreateNS(nullptr, '|');
        if (parser_ == nullptr) throw GpxError(name_ + ": out of memory");
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &onStart, &onEnd);
        // No DTD processing at all: a document type or entity declaration stops the parse.
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetStartDoctypeDeclHandler(parser_, &onDoctype);
        XML_SetEntityDeclHandler(parser_, &onEntityDecl);
        // The document goes in as a single final chunk, so an element left open at its end is an
        // error too.
        bool ok = XML_Parse(parser_, document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
        std::string failure;
        if (!ok) {
            // A failure recorded by a handler wins, because expat itself would then report only
            // that parsing was aborted.
            if (failure_) {
                failure = *failure_;
            } else {
                std::ostringstream line;
                line << name_ << ": line " << XML_GetCurrentLineNumber(parser_) << ", column "
                     << XML_GetCurrentColumnNumber(parser_) << ": " << XML_ErrorString(XML_GetErrorCode(parser_));
                if (inPoint_) line << " (in point " << current_.number << ")";
                failure = line.str();
            }
        }
        // The position and error code are read from the parser above, so it is freed only after
        // the message is built and before anything is thrown.
        XML_ParserFree(parser_);
        if (!ok) throw GpxError(failure);
        // The first complete point is never skipped, so an empty list means that the document had
        // none.
        if (points_.empty()) throw GpxError(name_ + ": no track points");
        return std::move(points_);
    }

private:
    static void onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<GpxParse*>(self)->start(localName(name), attributes);
    }
    static void onEnd(void* self, const XML_Char* name) { static_cast<GpxParse*>(self)->end(name); }
    static void onText(void* self, const XML_Char* text, int length) {
        static_cast<GpxParse*>(self)->collect(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<GpxParse*>(self)->fail("a document type declaration is not accepted");
    }
    static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
        static_cast<GpxParse*>(self)->fail("an entity declaration is not accepted");
    }

    void fail(const std::string& reason) {
        // Keeps the first reason only; later calls change nothing.
        if (failure_) return;
        failure_ = name_ + ": " + (inPoint_ ? "point " + std::to_string(current_.number) + ": " : "") + reason;
        XML_StopParser(parser_, XML_FALSE);
    }

    void start(std::string_view name, const XML_Char** attributes) {
        // Expat may still deliver some callbacks after being stopped, so the handlers that change
        // state check for a failure first.
        if (failure_) return;
        ++depth_;
        if (depth_ > GpxReader::maxDepth)
            return fail("elements nested deeper than " + std::to_string(GpxReader::maxDepth) + " levels");
        if (depth_ == 1 && name != "gpx") return fail("not a GPX document (root element " + std::string(name) + ")");
        if (name == "trkpt") return startPoint(attributes);
        // Outside a point, elements such as a metadata time are ignored. Inside one, a named value
        // counts at any depth, but elements within an open value do not start another.
        if (!inPoint_ || field_ != Field::none) return;
        field_ = fieldNamed(name);
        if (field_ == Field::none) return;
        // The value is closed by depth, not by name, so an element nested inside it cannot end it
        // early.
        fieldDepth_ = depth_;
        value_.clear();
        // Text matters only inside a value: the blanks between all other elements are not handed over.
        XML_SetCharacterDataHandler(parser_, &onText);
    }

    void startPoint(const XML_Char** attributes) {
        if (inPoint_) return fail("a track point inside a track point");
        // Skipped points count towards the limit as well, so input whose times keep going back is
        // still bounded.
        if (points_.size() + skipped_ >= GpxReader::maxPoints)
            return fail("more than " + std::to_string(GpxReader::maxPoints) + " track points");
        inPoint_ = true;
        // A fresh point keeps optional values of the previous one from leaking into this one.
        current_ = GpxPoint{};
        current_.number = ++count_;
        hasTime_ = false;
        const char* lat = nullptr;
        const char* lon = nullptr;
        // Expat passes names and values alternately, ended by a null pointer, hence the step of
        // two.
        for (int i = 0; attributes[i] != nullptr; i += 2) {
            auto attribute = localName(attributes[i]);
            if (attribute == "lat") lat = attributes[i + 1];
            if (attribute == "lon") lon = attributes[i + 1];
        }
        if (lat == nullptr || lon == nullptr) return fail("no lat or lon attribute");
        auto latitude = number(lat);
        auto longitude = number(lon);
        if (!latitude) return fail("latitude \"" + std::string(trimmed(lat).substr(0, maxValueLength)) + "\" is not a number");
        if (!longitude) return fail("longitude \"" + std::string(trimmed(lon).substr(0, maxValueLength)) + "\" is not a number");
        // number() returns only finite values, so these comparisons need no separate NaN check.
        if (std::fabs(*latitude) > 90.0) return fail("latitude " + text(*latitude) + " out of range [-90, 90]");
        if (std::fabs(*longitude) > 180.0) return fail("longitude " + text(*longitude) + " out of range [-180, 180]");
        current_.coordinate = Coordinate{*latitude, *longitude};
    }

    void collect(std::string_view chunk) {
        if (failure_ || field_ == Field::none) return;
        // Expat may deliver one text in several pieces. The sum is tested before appending, so
        // value_ never grows past the limit.
        if (value_.size() + chunk.size() > maxElementText)
            return fail(nameOf(field_) + " value longer than " + std::to_string(maxElementText) + " characters");
        value_.append(chunk);
    }

    void end(const XML_Char* name) {
        if (failure_) return;
        // depth_ still counts the closing element here, as it is lowered only at the end: a time
        // opened at depth 5 closes when depth_ is 5 again.
        if (field_ != Field::none && depth_ == fieldDepth_) {
            applyField();
            field_ = Field::none;
            XML_SetCharacterDataHandler(parser_, nullptr);
        } else if (inPoint_ && localName(name) == "trkpt") {
            endPoint();
        }
        --depth_;
    }

    // Reads one value into the point, checking its range.
    void applyField() {
        // Time is handled apart because it has its own format and no row in the range table below.
        // If a value occurs twice in a point, the later one replaces the earlier.
        if (field_ == Field::time) {
            auto time = timestamp(value_);
            if (!time) return fail("time \"" + std::string(trimmed(value_)) + "\" is not a UTC date and time");
            current_.time = *time;
            hasTime_ = true;
            return;
        }
        auto value = number(value_);
        if (!value) return fail(nameOf(field_) + " \"" + std::string(trimmed(value_)) + "\" is not a number");
        struct Range { double low; double high; std::optional<double> GpxPoint::*member; };
        static const Range ranges[] = {  // from Field::ele on
            {-11000.0, 100000.0, &GpxPoint::elevation},
            {0.0, 1000.0, &GpxPoint::hdop},
            {0.0, 1000.0, &GpxPoint::vdop},
            {0.0, 2000.0, &GpxPoint::speed},
            {0.0, 360.0, &GpxPoint::course},
        };
        // Rows follow the order of Field starting at ele, so hdop, one place after it, picks row
        // 1. A new numeric field needs its row at the matching place.
        const Range& range = ranges[static_cast<std::size_t>(field_) - static_cast<std::size_t>(Field::ele)];
        // A dilution of precision of 0 would claim a perfect fix: it is refused like a negative one.
        bool positive = field_ == Field::hdop || field_ == Field::vdop;
        if (*value < range.low || *value > range.high || (positive && *value <= 0.0))
            return fail(nameOf(field_) + " " + text(*value) + " out of range [" + text(range.low) + ", " + text(range.high) + "]");
        // A course of 360 is north, kept as 0 so every course lies in [0, 360).
        current_.*range.member = field_ == Field::course && *value == 360.0 ? 0.0 : *value;
    }

    void endPoint() {
        // Tested while inPoint_ is still set, so that the message names the point.
        if (!hasTime_) return fail("no time");
        inPoint_ = false;
        // Compares with the last point kept, not the last one read: times 10, 5, 8, 12 keep 10 and
        // 12. Equal times are kept, so the result never goes back in time but may repeat one.
        if (!points_.empty() && current_.time < points_.back().time) {
            ++skipped_;
            Console::logger("platform")->warn("{}: point {}: time goes back {} s from point {}; skipped", name_, current_.number,
                                              points_.back().time - current_.time, points_.back().number);
            return;
        }
        points_.push_back(current_);
    }

    std::string name_;
    XML_Parser parser_ = nullptr;
    // Once set, the parse is over: the handlers return early and run() throws this text.
    std::optional<std::string> failure_;
    int depth_ = 0;
    bool inPoint_ = false;
    bool hasTime_ = false;
    int count_ = 0;
    std::size_t skipped_ = 0;
    // Meaningful only while inPoint_ is true, or just after in endPoint(), which copies it into
    // points_.
    GpxPoint current_;
    Field field_ = Field::none;
    int fieldDepth_ = 0;
    std::string value_;
    std::vector<GpxPoint> points_;
};

}  // namespace

std::vector<GpxPoint> GpxReader::parse(std::string_view document, const std::string& name) {
    return GpxParse(name).run(document);
}

std::vector<GpxPoint> GpxReader::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw GpxError(path.string() + ": cannot be opened");
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure, which the clamp turns into 0 instead of a huge unsigned size.
    auto size = static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg()));
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > maxFileSize) throw GpxError(path.string() + ": larger than " + std::to_string(maxFileSize >> 20) + " MiB");
    in.seekg(0);
    auto document = std::make_unique_for_overwrite<char[]>(size);  // not zeroed: the read fills it
    if (!in.read(document.get(), static_cast<std::streamsize>(size))) throw GpxError(path.string() + ": cannot be read");
    // The view points into the local buffer, which outlives the parse; the returned points hold
    // numbers only and keep no reference to it.
    return parse(std::string_view(document.get(), size), path.string());
}

}  // namespace platform
