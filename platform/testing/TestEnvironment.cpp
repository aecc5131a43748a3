/*
 * Gives a test a process without leftovers: singletons register a reset by name, and
 * TestEnvironment runs them all when it is built and again when it goes. Between the two it
 * installs a manual clock, UTC and a temporary data directory.
 */
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include <nlohmann/json.hpp>

namespace platform {

namespace {
std::mutex resetsMutex;
// A function-local static, because other files call add() from their own static initialisers,
// possibly before this file's objects would be built.
std::map<std::string, std::function<void()>>& resets() {
    static std::map<std::string, std::function<void()>> all;
    return all;
}
}  // namespace

void SingletonResets::add(const std::string& name, std::function<void()> reset) {
    std::lock_guard lock(resetsMutex);
    // Registering a name again replaces its reset.
    resets()[name] = std::move(reset);
}

void SingletonResets::runAll() {
    std::map<std::string, std::function<void()>> all;
    {
        std::lock_guard lock(resetsMutex);
        // Copied so that the resets run without the lock; one that calls add() would otherwise
        // deadlock.
        all = resets();
    }
    for (auto& [name, reset] : all) reset();
    NotificationCenter::defaultCenter().reset();
    RunLoop::main().reset();
    UserDefaults::resetStandardForTests();
    DeviceState::resetForTests();
    Configuration::resetForTests();
}

TestEnvironment::TestEnvironment(double startSeconds) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary data directory");
    root_ = pattern;
    SingletonResets::runAll();
    clock_ = Clock::installManual(startSeconds);
    Clock::setTimeZone("UTC");
    DataDirectory::install(root_);
    if (auto loopback = Bundle::pathForResource("loopback", "json")) Configuration::load(*loopback);
}

TestEnvironment::~TestEnvironment() {
    SingletonResets::runAll();
    Clock::installReal();
    DataDirectory::resetForTests();
    std::error_code ec;
    // Last, once the singletons are reset and the directory is no longer installed. The error code
    // keeps the destructor from throwing.
    std::filesystem::remove_all(root_, ec);
}

}  // namespace platform
