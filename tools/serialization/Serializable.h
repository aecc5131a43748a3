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

    class Fields;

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

namespace serialization_detail {

// A field's value as the field list hands it on, without JSON: the list turns it into JSON in
// one place, so a class that lists fields needs no JSON header.
struct Field {
    enum class Kind { noJsonForm, boolean, integer, unsignedInteger, real, floatReal, text, json, object, objects, array, data };
    Kind kind = Kind::noJsonForm;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double real = 0.0;
    float floatReal = 0.0f;
    std::string text;
    std::shared_ptr<const Serializable::Value> json;
    const Serializable* object = nullptr;
    std::vector<const Serializable*> objects;  // a null one has no JSON form
    std::vector<Field> array;
    const platform::Data* data = nullptr;  // valid while the field is handed on
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsJson : std::false_type {};
template <>
struct IsJson<nlohmann::json> : std::true_type {};
template <>
struct IsJson<nlohmann::ordered_json> : std::true_type {};

// A serialisable object or a pointer to one.
template <typename T>
const Serializable* asObject(const T& value) {
    if constexpr (std::is_base_of_v<Serializable, T>) return &value;
    else if constexpr (std::is_pointer_v<T>) return value;
    else return value.get();
}

template <typename T>
struct IsObjectLike : std::bool_constant<std::is_base_of_v<Serializable, T>> {};
template <typename T>
struct IsObjectLike<T*> : std::bool_constant<std::is_base_of_v<Serializable, std::remove_const_t<T>>> {};
template <typename T>
struct IsObjectLike<std::shared_ptr<T>> : std::bool_constant<std::is_base_of_v<Serializable, std::remove_const_t<T>>> {};
template <typename T, typename D>
struct IsObjectLike<std::unique_ptr<T, D>> : std::bool_constant<std::is_base_of_v<Serializable, std::remove_const_t<T>>> {};

template <typename T>
struct IsObjectVector : std::false_type {};
template <typename T, typename A>
struct IsObjectVector<std::vector<T, A>> : IsObjectLike<T> {};

// Values kept as they are: numbers, Booleans, texts, JSON and arrays of those. Anything else
// (dates, buffers, objects) kept unchanged inside an array has no JSON form.
template <typename T>
Field plainField(const T& value) {
    Field field;
    if constexpr (std::is_same_v<T, bool>) {
        field.kind = Field::Kind::boolean;
        field.boolean = value;
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        field.kind = Field::Kind::unsignedInteger;
        field.unsignedInteger = value;
    } else if constexpr (std::is_integral_v<T>) {
        field.kind = Field::Kind::integer;
        field.integer = value;
    } else if constexpr (std::is_same_v<T, double>) {
        field.kind = Field::Kind::real;
        field.real = value;
    } else if constexpr (std::is_same_v<T, float>) {
        field.kind = Field::Kind::floatReal;
        field.floatReal = value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        field.kind = Field::Kind::text;
        field.text = value;
    } else if constexpr (IsJson<T>::value) {
        field.kind = Field::Kind::json;  // only a class holding JSON lists one: it has the full header
        field.json = std::make_shared<const Serializable::Value>(value);
    } else if constexpr (IsVector<T>::value) {
        field.kind = Field::Kind::array;
        for (const auto& element : value) {
            // The element type spelled out, so vector<bool>'s proxy reads as a Boolean.
            auto converted = plainField<typename T::value_type>(element);
            if (converted.kind == Field::Kind::noJsonForm) return Field{};
            field.array.push_back(std::move(converted));
        }
    }
    return field;
}

// Nothing for an absent value; the field otherwise.
template <typename T>
std::optional<Field> toField(const T& value) {
    if constexpr (IsOptional<T>::value) {
        if (!value) return std::nullopt;
        return toField(*value);
    } else if constexpr (IsObjectLike<T>::value) {
        const Serializable* object = asObject(value);
        if (object == nullptr) return std::nullopt;
        Field field;
        field.kind = Field::Kind::object;
        field.object = object;
        return field;
    } else if constexpr (IsObjectVector<T>::value) {
        Field field;
        field.kind = Field::Kind::objects;
        for (const auto& element : value) field.objects.push_back(asObject(element));
        return field;
    } else if constexpr (std::is_same_v<T, platform::Data>) {
        Field field;
        field.kind = Field::Kind::data;
        field.data = &value;
        return field;
    } else if constexpr (std::is_same_v<T, platform::Date>) {
        return plainField(value.secondsSince1970);
    } else if constexpr (std::is_enum_v<T>) {
        return Field{};  // stored unchanged, which JSON cannot hold
    } else {
        static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || IsJson<T>::value ||
                          IsVector<T>::value,
                      "field type has no conversion");
        return plainField(value);
    }
}

}  // namespace serialization_detail

// The field list one class fills in for toDictionary.
class Serializable::Fields {
public:
    // Fields that follow count only when Owner is the object's own class, so a subclass that
    // adds nothing yields no fields of its base.
    template <typename Owner>
    Fields& forClass() {
        active_ = typeid(Owner) == owner_;
        return *this;
    }

    template <typename T>
    Fields& add(const std::string& name, const T& value) {
        if (!active_) return *this;
        if (auto field = serialization_detail::toField(value)) put(name, *field);
        return *this;
    }

private:
    friend class Serializable;
    Fields(const Serializable& object, Dictionary& dictionary)
        : object_(object), dictionary_(dictionary), owner_(typeid(object)) {}

    void put(const std::string& name, const serialization_detail::Field& field);

    const Serializable& object_;
    Dictionary& dictionary_;
    const std::type_info& owner_;
    bool active_ = false;
};

}  // namespace tools
