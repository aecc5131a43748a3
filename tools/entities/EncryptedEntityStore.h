#pragma once
#include <memory>

namespace tools {

class RealmDatabaseManager;

// The record store that the encrypted records of one thread share. Opening a store runs the
// schema step and looks up the thread's connection; a record per log chunk (and one per row read
// back) must not pay that each time, so the store is opened once per connection of the thread.
class EncryptedEntityStore {
public:
    // The calling thread's store, opened again when the thread's connection changed (a new data
    // directory, closed connections). Throws what opening a store throws.
    static std::shared_ptr<RealmDatabaseManager> forThisThread();
};

}  // namespace tools
