#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

namespace tools {

// Base of every object uploaded or logged as JSON. A class lists its own fields, in declaration
// order, in one override of listFields; fields of base classes never appear, absent optionals
// are left out, and a value that has no JSON form makes toJson/toJsonString give nothing.
//
//   void listFields(Fields& fields) const override {
//       fields.forClass<PositionPacket>().add("mLatitude", mLatitude).add("mFix", mFix);
//   }
class Serializable {
public:
    using Value = nlohmann::ordered_json;
    using Dictionary = nlohmann::ordered_json;

    // Posted on the default notification center when the JSON writer fails on a valid object.
    static constexpr const char* crashReporterLogEvent = "CrashReporterLogEvent";

    class Fields;  // tools/serialization/SerializableFields.h, for the classes that list fields

    Serializable() = default;
    virtual ~Serializable() = default;
    Serializable(const Serializable&) = default;
    Serializable& operator=(const Serializable&) = default;

    virtual std::string formatKey(const std::string& name) const;
    virtual std::optional<Value> formatValue(std::optional<Value> value, const std::string& forKey) const;
    virtual void setValue(Dictionary& dictionary, std::optional<Value> value, const std::string& forKey) const;
    virtual Dictionary toDictionary() const;
    // UTF-8 JSON bytes; compact unless pretty. Nothing when the dictionary has no JSON form.
    virtual std::optional<std::vector<uint8_t>> toJson(bool pretty = false) const;
    virtual std::optional<std::string> toJsonString(bool pretty = false) const;

    // A value has a JSON form when, at any depth, it holds only texts of valid UTF-8, finite
    // numbers, Booleans, nulls, arrays and objects.
    static bool hasJsonForm(const Value& value);

protected:
    // Lists the fields declared by this very class. The base lists none.
    virtual void listFields(Fields& fields) const;
};

}  // namespace tools
