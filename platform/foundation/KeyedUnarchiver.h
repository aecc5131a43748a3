#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Reads a keyed archive written by KeyedArchiver. Any other bytes are refused (no reader),
// never a crash; an entry that is missing or of another kind reads as nothing.
class KeyedUnarchiver {
public:
    static std::optional<KeyedUnarchiver> forData(std::span<const uint8_t> data);

    // The root, or a list element, is either one object or a list of objects.
    bool isList() const { return list_ != nullptr; }
    // The object's class name; empty for a list.
    std::string className() const;
    std::size_t count() const;
    // The list element at `index` when it is an object.
    std::optional<KeyedUnarchiver> element(std::size_t index) const;

    std::optional<std::string> decodeString(const std::string& key) const;
    std::optional<double> decodeDate(const std::string& key) const;
    // An integer or double entry as a double.
    std::optional<double> decodeDouble(const std::string& key) const;
    std::optional<int64_t> decodeInteger(const std::string& key) const;
    std::optional<bool> decodeBool(const std::string& key) const;
    bool containsValue(const std::string& key) const;

private:
    KeyedUnarchiver(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node);
    const nlohmann::json* entry(const std::string& key, const char* kind) const;

    std::shared_ptr<const nlohmann::json> document_;  // keeps the nodes alive
    const nlohmann::json* values_ = nullptr;          // of an object
    const nlohmann::json* list_ = nullptr;            // of a list
    std::string className_;
};

}  // namespace platform
