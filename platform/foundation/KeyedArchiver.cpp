/*
 * Objects become tagged JSON, and the JSON text becomes the archive's bytes. Each object writes
 * its entries into a fresh archiver, whose entries are then moved into a node beside the class
 * name; wrap() puts the finished root under a header.
 */
#include "platform/foundation/KeyedArchiver.h"
#include <nlohmann/json.hpp>

namespace platform {

using nlohmann::json;

// The double braces build an object of one pair, such as {"$string": "abc"}. Encoding a key again
// replaces its earlier entry, whatever the kind.
void KeyedArchiver::encodeObject(const std::string& key, const std::string& text) { values_[key] = {{"$string", text}}; }
void KeyedArchiver::encodeDate(const std::string& key, double secondsSince1970) {
    values_[key] = {{"$date", secondsSince1970}};
}
void KeyedArchiver::encodeDouble(const std::string& key, double value) { values_[key] = {{"$double", value}}; }
void KeyedArchiver::encodeInteger(const std::string& key, int64_t value) { values_[key] = {{"$integer", value}}; }
void KeyedArchiver::encodeBool(const std::string& key, bool value) { values_[key] = {{"$bool", value}}; }

json KeyedArchiver::objectEntry(const KeyedArchiving& object) {
    KeyedArchiver coder;
    object.encode(coder);
    return {{"$class", object.archiveClassName()}, {"$values", std::move(coder.values_)}};
}

KeyedArchiver::Bytes KeyedArchiver::wrap(const json& root) {
    json archive = {{"$archiver", "KeyedArchiver"}, {"$version", 1}, {"$root", root}};
    // dump() throws on strings that are not valid UTF-8.
    std::string text = archive.dump();
    return Bytes(text.begin(), text.end());
}

KeyedArchiver::Bytes KeyedArchiver::archivedData(const KeyedArchiving& root) { return wrap(objectEntry(root)); }

KeyedArchiver::Bytes KeyedArchiver::archivedData(const std::vector<const KeyedArchiving*>& rootList) {
    json items = json::array();
    // Null pointers are skipped, so the archive can hold fewer elements than the list passed in.
    for (const auto* object : rootList)
        if (object != nullptr) items.push_back(objectEntry(*object));
    return wrap({{"$array", std::move(items)}});
}

}  // namespace platform
