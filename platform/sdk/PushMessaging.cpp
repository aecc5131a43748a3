/*
 * Records the key and the device token handed to one process-wide object, which shared() builds on
 * first use and a registered reset drops between tests. Key and token are independent: either can
 * be set first, and setting one again replaces it. The instance pointer and the object's fields
 * have separate mutexes.
 */
#include "platform/sdk/PushMessaging.h"

#include <memory>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex pushMessagingMutex;
std::unique_ptr<PushMessaging> pushMessagingInstance;
const bool pushMessagingResetRegistered = [] {
    SingletonResets::add("platform.PushMessaging", [] { PushMessaging::resetForTests(); });
    return true;
}();
}  // namespace

PushMessaging& PushMessaging::shared() {
    (void)pushMessagingResetRegistered;
    std::lock_guard lock(pushMessagingMutex);
    if (!pushMessagingInstance) pushMessagingInstance = std::make_unique<PushMessaging>();
    return *pushMessagingInstance;
}

void PushMessaging::resetForTests() {
    std::lock_guard lock(pushMessagingMutex);
    // The next shared() builds an object with neither key nor token; references from before the
    // reset are dead.
    pushMessagingInstance.reset();
}

void PushMessaging::configure(const std::string& apiKey) {
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
}

bool PushMessaging::isConfigured() const {
    std::lock_guard lock(mutex_);
    return apiKey_.has_value();
}

std::optional<std::string> PushMessaging::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

void PushMessaging::setAPNSToken(const std::vector<uint8_t>& token) {
    std::lock_guard lock(mutex_);
    // A token without bytes still counts as given: apnsToken() then answers an empty vector, not
    // nothing.
    token_ = token;
}

std::optional<std::vector<uint8_t>> PushMessaging::apnsToken() const {
    std::lock_guard lock(mutex_);
    return token_;
}

}  // namespace platform
