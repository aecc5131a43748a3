/*
 * Holds the process's one address set and registers a reset for tests, which replaces it with a
 * new set whose fields are empty.
 */
#include "app/web/AddressSet.h"

#include "platform/testing/TestEnvironment.h"

namespace app {

namespace {
AddressSet addressSetInstance;
const bool addressSetResetRegistered = [] {
    platform::SingletonResets::add("app.AddressSet", [] { AddressSet::resetForTests(); });
    return true;
}();
}  // namespace

AddressSet& AddressSet::shared() {
    (void)addressSetResetRegistered;
    return addressSetInstance;
}

void AddressSet::resetForTests() { addressSetInstance = AddressSet(); }

}  // namespace app
