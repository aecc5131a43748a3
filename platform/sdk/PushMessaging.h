#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The push-messaging SDK's stand-in: records its configuration and the push token it is given
// (the key is a setting and never written to a log).
class PushMessaging {
public:
    static PushMessaging& shared();
    static void resetForTests();

    void configure(const std::string& apiKey);
    bool isConfigured() const;
    std::optional<std::string> apiKey() const;
    void setAPNSToken(const std::vector<uint8_t>& token);
    std::optional<std::vector<uint8_t>> apnsToken() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
    std::optional<std::vector<uint8_t>> token_;
};

}  // namespace platform
