#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tools {

// The retry policy of queued upload records: exponential back-off from one minute, doubling,
// eleven waits in all; the twelfth failure rejects the record for good. It keeps no state.
class Transmittable {
public:
    // The attempt count that ends a record's retries.
    static constexpr int64_t lastAttempts = 12;

    static Transmittable& sharedInstance();

    // After a failed send by a record with `forAttempts` earlier failures: (status, new attempt
    // count, next-attempt time as millisecond text).
    std::tuple<std::string, int64_t, std::string> evaluateAttempts(int64_t forAttempts) const;
    // Whether a record may be sent now.
    bool isTransmittable(const std::string& thisStatus, int64_t withAttempts,
                         const std::optional<std::string>& andNextAttempt) const;

private:
    Transmittable() = default;
    bool isStatusAdequate(const std::string& thisStatus) const;
    bool isAttemptable(int64_t withAttempts, const std::optional<std::string>& andNextAttempt) const;
    bool isTimeToAttempt(const std::optional<std::string>& andNextAttempt) const;
};

}  // namespace tools
