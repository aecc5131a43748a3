#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

class KeyedArchiver;

// An object that writes itself into a keyed archive under its class name.
class KeyedArchiving {
public:
    virtual ~KeyedArchiving() = default;
    virtual std::string archiveClassName() const = 0;
    virtual void encode(KeyedArchiver& coder) const = 0;
};

// Writes an object, or a list of objects, as a keyed archive: each object carries its class
// name and its entries by key, each entry tagged with its kind (text, date, double, integer,
// Boolean). KeyedUnarchiver reads it back.
class KeyedArchiver {
public:
    using Bytes = std::vector<uint8_t>;

    static Bytes archivedData(const KeyedArchiving& root);
    static Bytes archivedData(const std::vector<const KeyedArchiving*>& rootList);

    void encodeObject(const std::string& key, const std::string& text);
    // Seconds since 1970.
    void encodeDate(const std::string& key, double secondsSince1970);
    // Exact for finite values; NaN and infinities do not survive.
    void encodeDouble(const std::string& key, double value);
    void encodeInteger(const std::string& key, int64_t value);
    void encodeBool(const std::string& key, bool value);

    // The tagged form of one object (used by the reader's tests and fuzz seeds).
    static nlohmann::json objectEntry(const KeyedArchiving& object);
    static Bytes wrap(const nlohmann::json& root);

private:
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace platform
