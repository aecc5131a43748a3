/*
 * Passes typed reads and writes through to the one standard defaults store and holds no state of
 * its own. Reads with a default first ask getObject whether the key is present and then either
 * return the default or repeat the plain read of that type. Writes go straight to the store,
 * except that an absent optional becomes a removal, after which reads with a default give their
 * default again.
 */
#include "tools/defaults/UDWrapper.h"

#include "platform/foundation/UserDefaults.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

platform::UserDefaults& store() { return platform::UserDefaults::standard(); }

}  // namespace

std::optional<UDWrapper::Json> UDWrapper::getObject(const std::string& key) { return store().objectForKey(key); }
int64_t UDWrapper::getInt(const std::string& key) { return store().integerForKey(key); }
bool UDWrapper::getBool(const std::string& key) { return store().boolForKey(key); }
// The store is asked for a double, which is narrowed here; setFloat widens in the same way, and
// each finite float survives that round trip unchanged.
float UDWrapper::getFloat(const std::string& key) { return static_cast<float>(store().doubleForKey(key)); }
double UDWrapper::getDouble(const std::string& key) { return store().doubleForKey(key); }
std::optional<std::string> UDWrapper::getString(const std::string& key) { return store().stringForKey(key); }
std::optional<UDWrapper::Bytes> UDWrapper::getData(const std::string& key) { return store().dataForKey(key); }
std::optional<UDWrapper::Json> UDWrapper::getArray(const std::string& key) { return store().arrayForKey(key); }
std::optional<UDWrapper::Json> UDWrapper::getDictionary(const std::string& key) { return store().dictionaryForKey(key); }

// A present value of another kind gives the plain read, never the default.
std::optional<UDWrapper::Json> UDWrapper::getObject(const std::string& key, const Json& defaultValue) {
    if (!getObject(key)) return defaultValue;
    return getObject(key);
}
// Presence decides, not the value: with 0 stored and a default of 5 the answer is 0.
int64_t UDWrapper::getInt(const std::string& key, int64_t defaultValue) {
    return getObject(key) ? getInt(key) : defaultValue;
}
// A stored false is returned as false even when the default is true.
bool UDWrapper::getBool(const std::string& key, bool defaultValue) { return getObject(key) ? getBool(key) : defaultValue; }
float UDWrapper::getFloat(const std::string& key, float defaultValue) {
    return getObject(key) ? getFloat(key) : defaultValue;
}
double UDWrapper::getDouble(const std::string& key, double defaultValue) {
    return getObject(key) ? getDouble(key) : defaultValue;
}
// The result stays optional despite the default, because a present value of another kind is left
// to the plain read, which may have no string to give.
std::optional<std::string> UDWrapper::getString(const std::string& key, const std::string& defaultValue) {
    if (!getObject(key)) return defaultValue;
    return getString(key);
}
std::optional<UDWrapper::Bytes> UDWrapper::getData(const std::string& key, const Bytes& defaultValue) {
    if (!getObject(key)) return defaultValue;
    return getData(key);
}
std::optional<UDWrapper::Json> UDWrapper::getArray(const std::string& key, const Json& defaultValue) {
    if (!getObject(key)) return defaultValue;
    return getArray(key);
}
std::optional<UDWrapper::Json> UDWrapper::getDictionary(const std::string& key, const Json& defaultValue) {
    if (!getObject(key)) return defaultValue;
    return getDictionary(key);
}

// The platform store writes its file atomically on every change, so each setter has flushed
// when it returns.
void UDWrapper::setObject(const std::string& key, const std::optional<Json>& value) {
    // Tests whether the optional holds a value, not what that value is: a stored false or an empty
    // array is written, not removed.
    if (value) store().setObject(key, *value);
    else store().removeObject(key);
}
void UDWrapper::setInt(const std::string& key, int64_t value) { store().setInteger(key, value); }
void UDWrapper::setBool(const std::string& key, bool value) { store().setBool(key, value); }
// Widening is exact but shows the float's own rounding: 0.1f read back through getDouble is about
// 0.1000000015, not 0.1.
void UDWrapper::setFloat(const std::string& key, float value) { store().setDouble(key, value); }
void UDWrapper::setDouble(const std::string& key, double value) { store().setDouble(key, value); }
// An empty string is a value and is stored; only an absent optional removes the key.
void UDWrapper::setString(const std::string& key, const std::optional<std::string>& value) {
    if (value) store().setString(key, *value);
    else store().removeObject(key);
}
void UDWrapper::setData(const std::string& key, const Bytes& value) { store().setData(key, value); }
// The value is wrapped into the optional setObject takes, so it is written and not removed.
// Nothing here checks that it is an array, and the same goes for setDictionary.
void UDWrapper::setArray(const std::string& key, const Json& value) { setObject(key, value); }
void UDWrapper::setDictionary(const std::string& key, const Json& value) { setObject(key, value); }

// Empty because the setters leave no pending write for it to push out.
void UDWrapper::Sync() {}

}  // namespace tools
