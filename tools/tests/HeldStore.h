#pragma once
#include <filesystem>

#include <gtest/gtest.h>

#include "tools/database/Database.h"

namespace tools::testing {

// Another program holding the store's write lock (a person inspecting the file, a maintenance
// script): a connection of its own that took it and keeps it until released.
class HeldStore {
public:
    explicit HeldStore(const std::filesystem::path& path) : holder_(path) {
        holder_.execute("BEGIN IMMEDIATE");
        held_ = true;
    }
    ~HeldStore() { release(); }
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    void release() {
        if (!held_) return;
        held_ = false;
        try {
            holder_.execute("ROLLBACK");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the holder could not let go: " << e.what();
        }
    }

private:
    Database holder_;
    bool held_ = false;
};

}  // namespace tools::testing
