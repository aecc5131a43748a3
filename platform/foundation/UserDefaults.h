#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Typed settings of one suite, kept in Library/Preferences/<suite>.json. Every write is
// flushed at once, atomically; a failed flush keeps the value in memory and the old file intact.
// Values are held as JSON; bytes are JSON binary values and dates binary values of subtype 1,
// so bytes, dates and text stay distinct on disk too.
class UserDefaults {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr const char* standardSuite = "corvane";

    explicit UserDefaults(std::string suite = standardSuite);
    ~UserDefaults();
    // The process's standard suite.
    static UserDefaults& standard();
    static void resetStandardForTests();
    // Tests only: where the stamp of an unreadable file set aside reads the time (seconds since
    // 1970); none: the machine's wall clock. Never the run's clock.
    static void setWallClockForTests(std::function<std::time_t()> source);

    // Reads across kinds the way the platform does: a number read as text gives its text,
    // text read as a number is parsed from its start, anything else gives the default.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Bytes> dataForKey(const std::string& key) const;
    // Seconds since 1970.
    std::optional<double> dateForKey(const std::string& key) const;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    // The value the file on disk holds now, which a failed flush leaves behind what is held here.
    std::optional<nlohmann::json> storedObjectForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    std::vector<std::string> keys() const;

    // Each answers whether the flush to disk succeeded. Text that is not valid UTF-8 (in a value
    // or a key) is refused and changes nothing. While the file exists but cannot be read, every
    // write answers false and the file is left as it is.
    bool setBool(const std::string& key, bool value);
    bool setInteger(const std::string& key, int64_t value);
    bool setDouble(const std::string& key, double value);
    bool setString(const std::string& key, const std::string& value);
    bool setData(const std::string& key, const Bytes& value);
    bool setDate(const std::string& key, double secondsSince1970);
    bool setObject(const std::string& key, const nlohmann::json& value);
    bool removeObject(const std::string& key);
    bool removeAll();

    const std::filesystem::path& path() const { return path_; }
    static nlohmann::json dateValue(double secondsSince1970);
    static std::optional<double> asDate(const nlohmann::json& value);

    // The file encoding (exposed for the reader's fuzz target).
    static nlohmann::json encode(const nlohmann::json& value);
    static nlohmann::json decode(const nlohmann::json& stored);

private:
    bool store(const std::string& key, std::optional<nlohmann::json> value);
    bool flushLocked();
    bool writeLocked();
    void load();

    std::string suite_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::unique_ptr<std::map<std::string, nlohmann::json>> values_;  // never null
    // Set when the file exists but could not be read: no write may replace it.
    std::optional<std::string> unreadable_;
    bool unflushed_ = false;  // the last write failed: the file lags behind the values
};

}  // namespace platform
