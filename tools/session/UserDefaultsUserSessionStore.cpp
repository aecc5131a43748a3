/*
 * Splits a user session between the plain defaults and the secure store and puts it together
 * again. Both load() and save() leave it to UserSession::isValid() whether a session is complete:
 * load() asks after gathering the fields, save() before its first write. The devices travel as one
 * archived list, which loadDevices() unpacks for load().
 */
#include "tools/session/UserDefaultsUserSessionStore.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/security/SecureStore.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
void userDefaultsUserSessionStoreConsole(const std::string& line) { platform::Console::logger("Tools")->info("{}", line); }

ToolsExceptions userDefaultsUserSessionStoreNotSaved(const std::string& key) {
    return ToolsExceptions(ToolsExceptions::Session, "Failed to store '" + key + "' in UserDefaults");
}
}  // namespace

UserDefaultsUserSessionStore::UserDefaultsUserSessionStore() : ud(platform::UserDefaults::standard()) {}

UserSession UserDefaultsUserSessionStore::load() {
    UserSession session;
    auto& secure = platform::SecureStore::sharedInstance();
    // A value that is not found leaves its field unset, and the getters then give an empty string.
    // Only the user id and the company id are required by isValid(), so a session without a token
    // or a public key still loads.
    if (auto value = ud.stringForKey(USERID_KEY)) session.setThisUserId(*value);
    if (auto value = ud.stringForKey(COMPANYID_KEY)) session.setThisCompanyId(*value);
    if (auto value = secure.stringMigrating(USER_TOKEN_KEY, ud)) session.setThisUserToken(*value);
    if (auto value = ud.stringForKey(PUBLICKEY)) session.setThisPubicKey(*value);
    auto devices = loadDevices();
    // A missing or unreadable device list becomes an empty one, which isValid() refuses, so load()
    // throws in that case too.
    session.setThisDevices(devices ? std::move(*devices) : std::vector<Device>{});
    if (!session.isValid()) throw ToolsExceptions(ToolsExceptions::Session, "Invalid session found");
    return session;
}

std::optional<std::vector<Device>> UserDefaultsUserSessionStore::loadDevices() {
    auto data = platform::SecureStore::sharedInstance().dataMigrating(DEVICES_KEY, ud);
    if (!data) {
        userDefaultsUserSessionStoreConsole(std::string("'") + DEVICES_KEY + "' not found in UserDefaults");
        return std::nullopt;
    }
    auto coder = platform::KeyedUnarchiver::forData(*data);
    std::vector<Device> devices;
    // False without a coder or for an archive that is no list. The loop tests this flag before it
    // calls count(), so an absent coder is not dereferenced.
    bool accepted = coder && coder->isList();
    for (std::size_t i = 0; accepted && i < coder->count(); ++i) {
        auto element = coder->element(i);
        // One wrong element rejects the whole list: if the second of three is of another class,
        // the first is already in the vector, yet the caller gets nothing.
        if (!element || element->isList() || element->className() != Device::archiveName) {
            accepted = false;
            break;
        }
        devices.emplace_back(*element);
    }
    if (!accepted) {
        userDefaultsUserSessionStoreConsole("Could not unarchive from theDevicesData");
        return std::nullopt;
    }
    return devices;
}

void UserDefaultsUserSessionStore::save(const UserSession* thisUserSessions) {
    if (thisUserSessions == nullptr) throw ToolsExceptions(ToolsExceptions::Session, "thisUserSessions cannot be nil");
    const UserSession& session = *thisUserSessions;
    // The reason spells out the ids and the devices but not the user token, which must stay out of
    // error texts.
    if (!session.isValid()) {
        std::string list = "[";
        for (std::size_t i = 0; i < session.thisDevices().size(); ++i) {
            if (i > 0) list += ", ";
            list += session.thisDevices()[i].description();
        }
        list += "]";
        throw ToolsExceptions(ToolsExceptions::Session, "Invalid userSession: userId = " + session.thisUserId() +
                                                            ", companyId " + session.thisCompanyId() +
                                                            ", and devices " + list);
    }
    // The pointers refer to the elements of the session's own vector, which thisDevices() returns
    // by reference, so they hold while the archive is made.
    std::vector<const platform::KeyedArchiving*> devices;
    for (const auto& device : session.thisDevices()) devices.push_back(&device);
    auto archive = platform::KeyedArchiver::archivedData(devices);

    // The secure items go first, so a save that fails there leaves the plain values as they were.
    auto& secure = platform::SecureStore::sharedInstance();
    // The secure store's setters give a result that tests true on failure, the reverse of
    // ud.setString() below, which gives false.
    if (secure.setString(USER_TOKEN_KEY, session.thisUserToken()))
        throw ToolsExceptions(ToolsExceptions::Session, "Failed to store 'userToken' in the secure store");
    if (secure.setData(DEVICES_KEY, archive))
        throw ToolsExceptions(ToolsExceptions::Session, "Failed to store 'devices' in the secure store");
    // A write that did not reach the disk is a failed save: after a restart the session would not load.
    const std::pair<const char*, std::string> plain[] = {
        {USERID_KEY, session.thisUserId()}, {PUBLICKEY, session.thisPubicKey()}, {COMPANYID_KEY, session.thisCompanyId()}};
    // Stops at the first refused write and names its key; values written before it stay.
    for (const auto& [key, value] : plain)
        if (!ud.setString(key, value)) throw userDefaultsUserSessionStoreNotSaved(key);
    // Plain copies left by an older installation must not outlive the secure ones.
    for (const char* key : {USER_TOKEN_KEY, DEVICES_KEY})
        if (ud.hasKey(key) && !ud.removeObject(key)) throw userDefaultsUserSessionStoreNotSaved(key);
}

// A plain key is removed only if a string is found under it, so clearing an already empty store
// passes over all three.
void UserDefaultsUserSessionStore::clear() {
    auto& secure = platform::SecureStore::sharedInstance();
    if (ud.stringForKey(USERID_KEY)) ud.removeObject(USERID_KEY);
    if (ud.stringForKey(COMPANYID_KEY)) ud.removeObject(COMPANYID_KEY);
    secure.removeEverywhere(USER_TOKEN_KEY, ud);
    if (ud.stringForKey(PUBLICKEY)) ud.removeObject(PUBLICKEY);
    secure.removeEverywhere(DEVICES_KEY, ud);
}

}  // namespace tools
