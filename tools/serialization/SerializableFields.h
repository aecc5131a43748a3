#pragma once
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/serialization/Serializable.h"

namespace tools {

// A value stored unchanged that has no JSON form (a date inside an array, an enumeration value).
inline Serializable::Value noJsonForm() { return Serializable::Value(Serializable::Value::value_t::discarded); }

namespace serialization_detail {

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

Serializable::Value floatValue(float value);
Serializable::Value dataValue(const platform::Data& value);

// Values kept as they are: numbers, Booleans, texts, JSON and arrays of those. Anything else
// (dates, buffers, objects) kept unchanged inside an array has no JSON form.
template <typename T>
Serializable::Value plainValue(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, double>) {
        return Serializable::Value(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return floatValue(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Serializable::Value(value);
    } else if constexpr (IsJson<T>::value) {
        return Serializable::Value(value);
    } else if constexpr (IsVector<T>::value) {
        Serializable::Value array = Serializable::Value::array();
        for (const auto& element : value) {
            // The element type spelled out, so vector<bool>'s proxy reads as a Boolean.
            auto converted = plainValue<typename T::value_type>(element);
            if (converted.is_discarded()) return noJsonForm();
            array.push_back(std::move(converted));
        }
        return array;
    } else {
        return noJsonForm();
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
        auto converted = convert(value);
        if (converted) object_.setValue(dictionary_, std::move(converted), name);
        return *this;
    }

private:
    friend class Serializable;
    Fields(const Serializable& object, Dictionary& dictionary)
        : object_(object), dictionary_(dictionary), owner_(typeid(object)) {}

    // Nothing for an absent value; the converted value otherwise.
    template <typename T>
    static std::optional<Value> convert(const T& value) {
        using namespace serialization_detail;
        if constexpr (IsOptional<T>::value) {
            if (!value) return std::nullopt;
            return convert(*value);
        } else if constexpr (IsObjectLike<T>::value) {
            const Serializable* object = asObject(value);
            if (object == nullptr) return std::nullopt;
            return object->toDictionary();
        } else if constexpr (IsObjectVector<T>::value) {
            Value array = Value::array();
            for (const auto& element : value) {
                const Serializable* object = asObject(element);
                array.push_back(object == nullptr ? noJsonForm() : object->toDictionary());
            }
            return array;
        } else if constexpr (std::is_same_v<T, platform::Data>) {
            return dataValue(value);
        } else if constexpr (std::is_same_v<T, platform::Date>) {
            return Value(value.secondsSince1970);
        } else if constexpr (std::is_enum_v<T>) {
            return noJsonForm();  // stored unchanged, which JSON cannot hold
        } else {
            static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || IsJson<T>::value ||
                              IsVector<T>::value,
                          "field type has no conversion");
            return plainValue(value);
        }
    }

    const Serializable& object_;
    Dictionary& dictionary_;
    const std::type_info& owner_;
    bool active_ = false;
};

}  // namespace tools
