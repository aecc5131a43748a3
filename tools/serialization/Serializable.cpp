/*
 * Builds an ordered JSON object from the fields a class lists, then writes it as text.
 * toDictionary hands a Fields collector to listFields; each value that is present and counts for
 * the object's own class is turned into JSON and passed to setValue, which applies the formatting
 * hooks before storing it. toJson checks the finished tree before writing it, and toJsonString
 * reuses those bytes. Because the steps are virtual, a subclass can change one of them and the
 * later ones follow.
 */
#include "tools/serialization/Serializable.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "tools/extensions/Base64.h"
#include "tools/extensions/Utf8.h"
#include "tools/serialization/SerializableFields.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace serialization_detail {

// The float's own shortest digits, so 0.1f is written 0.1 rather than its double widening.
Serializable::Value floatValue(float value) {
    // Infinity and NaN skip the digit round trip and stay non-finite, so hasJsonForm can still
    // reject them later.
    if (!std::isfinite(value)) return Serializable::Value(static_cast<double>(value));
    char text[64];
    // One byte of the buffer is held back for the terminator that strtod needs. Widening 0.1f
    // directly would give about 0.10000000149, while reading back its shortest digits gives the
    // double 0.1.
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc()) return Serializable::Value(static_cast<double>(value));
    *end = '\0';
    return Serializable::Value(std::strtod(text, nullptr));
}

Serializable::Value dataValue(const platform::Data& value) { return Serializable::Value(Base64::encode(value.bytes, true)); }

Serializable::Value jsonValue(const Field& field) {
    using Kind = Field::Kind;
    switch (field.kind) {
        case Kind::boolean: return Serializable::Value(field.boolean);
        case Kind::integer: return Serializable::Value(field.integer);
        case Kind::unsignedInteger: return Serializable::Value(field.unsignedInteger);
        case Kind::real: return Serializable::Value(field.real);
        case Kind::floatReal: return floatValue(field.floatReal);
        case Kind::text: return Serializable::Value(field.text);
        case Kind::json: return *field.json;
        // The nested object's own toDictionary runs, so its keys and values follow its own hooks,
        // not those of the object that holds it.
        case Kind::object: return field.object->toDictionary();
        case Kind::objects: {
            Serializable::Value array = Serializable::Value::array();
            // A null element keeps its place as a value without JSON form instead of being
            // dropped, unlike a null object field, which toField leaves out.
            for (const auto* object : field.objects) array.push_back(object == nullptr ? noJsonForm() : object->toDictionary());
            return array;
        }
        case Kind::array: {
            Serializable::Value array = Serializable::Value::array();
            for (const auto& element : field.array) array.push_back(jsonValue(element));
            return array;
        }
        case Kind::data: return dataValue(*field.data);
        case Kind::noJsonForm: break;
    }
    return noJsonForm();
}

}  // namespace serialization_detail

std::string Serializable::formatKey(const std::string& name) const { return name; }

std::optional<Serializable::Value> Serializable::formatValue(std::optional<Value> value, const std::string&) const {
    return value;
}

// The value hook receives the original field name, not the formatted key. An absent result erases
// the key, even one stored by an earlier field; a present JSON null is stored as null. If two
// names format to the same key, the later value replaces the earlier one.
void Serializable::setValue(Dictionary& dictionary, std::optional<Value> value, const std::string& forKey) const {
    auto formatted = formatValue(std::move(value), forKey);
    const std::string key = formatKey(forKey);
    if (formatted) dictionary[key] = std::move(*formatted);
    else dictionary.erase(key);
}

void Serializable::listFields(Fields&) const {}

void Serializable::Fields::put(const std::string& name, const serialization_detail::Field& field) {
    object_.setValue(dictionary_, serialization_detail::jsonValue(field), name);
}

Serializable::Dictionary Serializable::toDictionary() const {
    // Starting from an explicit object makes a class without listed fields give {} and not null,
    // which toJson would refuse.
    Dictionary dictionary = Dictionary::object();
    Fields fields(*this, dictionary);
    listFields(fields);
    return dictionary;
}

// Recurses through objects and arrays and stops at the first unfit part: {"a": [1, NaN]} fails at
// the NaN. Without this check the JSON library would write the NaN as null and hide the loss.
bool Serializable::hasJsonForm(const Value& value) {
    switch (value.type()) {
        case Value::value_t::object:
            for (const auto& [key, member] : value.items())
                if (!Utf8::isValid(key) || !hasJsonForm(member)) return false;
            return true;
        case Value::value_t::array:
            for (const auto& element : value)
                if (!hasJsonForm(element)) return false;
            return true;
        case Value::value_t::string: return Utf8::isValid(value.get_ref<const std::string&>());
        case Value::value_t::number_float: return std::isfinite(value.get<double>());
        case Value::value_t::null:
        case Value::value_t::boolean:
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return true;
        case Value::value_t::binary:
        case Value::value_t::discarded: return false;
    }
    return false;
}

std::optional<std::vector<uint8_t>> Serializable::toJson(bool pretty) const {
    const Dictionary dictionary = toDictionary();
    if (!dictionary.is_object() || !hasJsonForm(dictionary)) return std::nullopt;
    std::string text;
    try {
        // An indent of 2 puts members on separate lines; -1 selects the compact form.
        text = dictionary.dump(pretty ? 2 : -1);
    } catch (const std::exception& error) {
        const std::string description = error.what();
        platform::Console::logger("Tools")->info("{}", "ERROR: Unable to serialize json, error: " + description);
        platform::NotificationCenter::defaultCenter().post(
            crashReporterLogEvent, platform::Sender(static_cast<const void*>(this)),
            {{"string", "unable to serialize json, error: " + description}});
        return std::nullopt;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<std::string> Serializable::toJsonString(bool pretty) const {
    auto bytes = toJson(pretty);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace tools
