#include "tools/entities/EncryptedEntityStore.h"

#include "tools/database/Database.h"
#include "tools/realm/RealmDatabaseManager.h"

namespace tools {

std::shared_ptr<RealmDatabaseManager> EncryptedEntityStore::forThisThread() {
    thread_local std::shared_ptr<RealmDatabaseManager> store;
    if (store && store->realm() == Database::currentHandle()) return store;
    store.reset();  // its connection is not the thread's any more
    store = std::make_shared<RealmDatabaseManager>();
    return store;
}

}  // namespace tools
