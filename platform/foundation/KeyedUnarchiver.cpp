/*
 * An archive's bytes are parsed once into a shared JSON document, and readers are light views that
 * point at nodes inside it. forData() checks the header and the root, element() opens a list's
 * members as further readers, and the decode methods look up an entry by key and kind. Each reader
 * shares ownership of the document, so an element stays usable after the reader it came from is
 * gone.
 */
#include "platform/foundation/KeyedUnarchiver.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/JsonReader.h"

namespace platform {

using nlohmann::json;

namespace {
bool isObjectNode(const json& node) {
    return node.is_object() && node.contains("$class") && node["$class"].is_string() && node.contains("$values") &&
           node["$values"].is_object();
}
bool isListNode(const json& node) { return node.is_object() && node.contains("$array") && node["$array"].is_array(); }
}  // namespace

// `node` must lie inside `document` and have passed isObjectNode() or isListNode(); the else
// branch relies on that. Exactly one of list_ and values_ is set.
KeyedUnarchiver::KeyedUnarchiver(std::shared_ptr<const json> document, const json* node)
    : document_(std::move(document)) {
    if (isListNode(*node)) {
        list_ = &(*node)["$array"];
    } else {
        values_ = &(*node)["$values"];
        className_ = (*node)["$class"].get<std::string>();
    }
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::forData(std::span<const uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // A refused text becomes a discarded value, so the test below covers it together with a wrong
    // header.
    auto document = std::make_shared<json>(JsonReader::read(text).value.value_or(json::value_t::discarded));
    const json& top = *document;
    if (top.is_discarded() || !top.is_object() || !top.contains("$archiver") || top["$archiver"] != "KeyedArchiver" ||
        !top.contains("$root"))
        return std::nullopt;
    const json& root = top["$root"];
    if (!isObjectNode(root) && !isListNode(root)) return std::nullopt;
    return KeyedUnarchiver(document, &root);
}

std::string KeyedUnarchiver::className() const { return className_; }

std::size_t KeyedUnarchiver::count() const { return list_ != nullptr ? list_->size() : 0; }

std::optional<KeyedUnarchiver> KeyedUnarchiver::element(std::size_t index) const {
    if (list_ == nullptr || index >= list_->size()) return std::nullopt;
    const json& node = (*list_)[index];
    // Elements are checked only when asked for: a malformed one yields nothing here without
    // spoiling its neighbours, though count() includes it. A nested list is accepted as well as an
    // object.
    if (!isObjectNode(node) && !isListNode(node)) return std::nullopt;
    return KeyedUnarchiver(document_, &node);
}

// For {"age": {"$integer": 5}}, the key "age" with kind "$integer" gives the node 5, and with
// "$string" gives null. A list has no values_, so its lookups end at the first test.
const json* KeyedUnarchiver::entry(const std::string& key, const char* kind) const {
    if (values_ == nullptr) return nullptr;
    auto it = values_->find(key);
    if (it == values_->end() || !it->is_object()) return nullptr;
    auto value = it->find(kind);
    return value == it->end() ? nullptr : &*value;
}

// Tests the key alone, so it can be true where a decode method returns nothing because the kind
// differs.
bool KeyedUnarchiver::containsValue(const std::string& key) const {
    return values_ != nullptr && values_->contains(key);
}

std::optional<std::string> KeyedUnarchiver::decodeString(const std::string& key) const {
    const json* v = entry(key, "$string");
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> KeyedUnarchiver::decodeDate(const std::string& key) const {
    const json* v = entry(key, "$date");
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<double> KeyedUnarchiver::decodeDouble(const std::string& key) const {
    if (const json* v = entry(key, "$double"); v != nullptr && v->is_number()) return v->get<double>();
    if (const json* v = entry(key, "$integer"); v != nullptr && v->is_number_integer()) return v->get<double>();
    return std::nullopt;
}

std::optional<int64_t> KeyedUnarchiver::decodeInteger(const std::string& key) const {
    if (const json* v = entry(key, "$integer"); v != nullptr && v->is_number_integer()) {
        // The parser keeps non-negative integers as unsigned. 9223372036854775807 still fits, but
        // 9223372036854775808 would turn negative in the conversion and is refused instead.
        if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return v->get<int64_t>();
    }
    return std::nullopt;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const std::string& key) const {
    const json* v = entry(key, "$bool");
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

}  // namespace platform
