/*
 * Declares a purely static wrapper, so callers need no instance and all of them share the same
 * defaults. Each kind of value has a plain read, a read with a default and a setter, and the
 * number of arguments picks between the two reads.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

// Typed access to the standard user defaults. A read with a default gives the default only when
// the key is absent; every write is flushed before it returns; writing nothing removes the key.
class UDWrapper {
public:
    using Bytes = std::vector<uint8_t>;
    using Json = nlohmann::json;

    static std::optional<Json> getObject(const std::string& key);
    // The number and bool reads cannot tell an absent key from a stored value by their result; use
    // the overload with a default, or getObject, where that matters.
    static int64_t getInt(const std::string& key);
    static bool getBool(const std::string& key);
    static float getFloat(const std::string& key);
    static double getDouble(const std::string& key);
    static std::optional<std::string> getString(const std::string& key);
    static std::optional<Bytes> getData(const std::string& key);
    static std::optional<Json> getArray(const std::string& key);
    static std::optional<Json> getDictionary(const std::string& key);

    static std::optional<Json> getObject(const std::string& key, const Json& defaultValue);
    static int64_t getInt(const std::string& key, int64_t defaultValue);
    static bool getBool(const std::string& key, bool defaultValue);
    static float getFloat(const std::string& key, float defaultValue);
    static double getDouble(const std::string& key, double defaultValue);
    // Still optional: a key that is present with a value of another kind does not fall back to the
    // default.
    static std::optional<std::string> getString(const std::string& key, const std::string& defaultValue);
    static std::optional<Bytes> getData(const std::string& key, const Bytes& defaultValue);
    static std::optional<Json> getArray(const std::string& key, const Json& defaultValue);
    static std::optional<Json> getDictionary(const std::string& key, const Json& defaultValue);

    // Only this setter and setString can remove a key, by taking an absent optional.
    static void setObject(const std::string& key, const std::optional<Json>& value);
    static void setInt(const std::string& key, int64_t value);
    static void setBool(const std::string& key, bool value);
    static void setFloat(const std::string& key, float value);
    static void setDouble(const std::string& key, double value);
    static void setString(const std::string& key, const std::optional<std::string>& value);
    static void setData(const std::string& key, const Bytes& value);
    static void setArray(const std::string& key, const Json& value);
    static void setDictionary(const std::string& key, const Json& value);

    // Does nothing; no setter depends on a call to it.
    static void Sync();
};

}  // namespace tools
