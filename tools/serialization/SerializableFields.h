#pragma once
#include <nlohmann/json.hpp>

#include "platform/foundation/Data.h"
#include "tools/serialization/Serializable.h"

namespace tools {

// A value stored unchanged that has no JSON form (a date inside an array, an enumeration value).
inline Serializable::Value noJsonForm() { return Serializable::Value(Serializable::Value::value_t::discarded); }

namespace serialization_detail {

// The float's own shortest digits, so 0.1f is written 0.1 rather than its double widening.
Serializable::Value floatValue(float value);
Serializable::Value dataValue(const platform::Data& value);
// The JSON of a listed field.
Serializable::Value jsonValue(const Field& field);

}  // namespace serialization_detail

}  // namespace tools
