/*
 * Keeps archived service states in the user defaults and rebuilds them on request. A state names
 * its own key when saved, and the caller must pass that same key to load() or remove(). Absent
 * arguments and entries that cannot be turned back into a state end in a Session exception.
 */
#include "tools/session/UserDefaultsServiceStateStore.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

UserDefaultsServiceStateStore::UserDefaultsServiceStateStore() : ud(platform::UserDefaults::standard()) {}

void UserDefaultsServiceStateStore::save(const ServiceState* thisState) {
    if (thisState == nullptr) throw ToolsExceptions(ToolsExceptions::Session, "theState cannot be nil");
    ud.setData(thisState->thisKey(), platform::KeyedArchiver::archivedData(*thisState));
}

ServiceState UserDefaultsServiceStateStore::load(const std::optional<std::string>& thisKey) {
    if (!thisKey) throw ToolsExceptions(ToolsExceptions::Session, "key cannot be nil");
    auto data = ud.dataForKey(*thisKey);
    if (!data) throw ToolsExceptions(ToolsExceptions::Session, "'" + *thisKey + "' not found in UserDefaults");
    auto coder = platform::KeyedUnarchiver::forData(*data);
    // The class name is compared before ServiceState reads the coder, so an archive of another
    // type under this key is refused.
    if (!coder || coder->isList() || coder->className() != ServiceState::archiveName)
        throw ToolsExceptions(ToolsExceptions::Session, "Could not unarchive from theStateData");
    return ServiceState(*coder);
}

ServiceState UserDefaultsServiceStateStore::remove(const std::optional<std::string>& thisKey) {
    // Checked here too, because an override of load() might accept an absent key and the removal
    // dereferences it.
    if (!thisKey) throw ToolsExceptions(ToolsExceptions::Session, "key cannot be nil");
    ServiceState state = load(thisKey);
    ud.removeObject(*thisKey);
    return state;
}

}  // namespace tools
