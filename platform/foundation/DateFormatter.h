#pragma once
#include <array>
#include <optional>
#include <string>

namespace platform {

// Month names, weekday names and the AM/PM symbols of a language. The platform ships English
// only; callers may set their own table.
struct DateLocale {
    std::array<std::string, 12> months;
    std::array<std::string, 12> shortMonths;
    std::array<std::string, 7> weekdays;  // Sunday first
    std::array<std::string, 7> shortWeekdays;
    std::string am;
    std::string pm;

    static const DateLocale& english();
};

// Formats and parses moments with the pattern letters the system uses: y, M (1 to 4 letters),
// d, H, h, m, s, S (fraction), a, E, Z, and 'quoted' text. UTC or the clock's local zone.
class DateFormatter {
public:
    enum class Zone { utc, local };

    explicit DateFormatter(std::string pattern, Zone zone = Zone::local, const DateLocale& locale = DateLocale::english());

    // `seconds` since 1970.
    std::string string(double seconds) const;
    // Seconds since 1970 of a text that matches the pattern whole; nothing otherwise.
    std::optional<double> date(const std::string& text) const;

    const std::string& pattern() const { return pattern_; }
    void setLocale(const DateLocale& locale) { locale_ = locale; }

private:
    std::string pattern_;
    Zone zone_;
    DateLocale locale_;
};

}  // namespace platform
