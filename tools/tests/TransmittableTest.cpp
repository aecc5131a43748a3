/*
 * Checks the retry policy of Transmittable against a fixed clock. One half asks evaluateAttempts
 * for the status, count and next time after a failure; the other asks isTransmittable whether a
 * stored record may go out. The last test feeds the first method's output into the second, so that
 * the written time text and its reading must agree.
 */
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/Transmittable.h"

using tools::Transmittable;

namespace {

class TransmittableTest : public ::testing::Test {
protected:
    // The clock is set in seconds, while the policy's times are texts in milliseconds, hence
    // 1700000000000.0 in the tests.
    platform::TestEnvironment env{1700000000.0};
    const Transmittable& policy = Transmittable::sharedInstance();
    static std::string millis(double value) { return tools::NumberText::format(value); }
};

TEST_F(TransmittableTest, BacksOffByDoublingThenRejects) {
    const double now = 1700000000000.0;
    for (int64_t n = 0; n <= 10; ++n) {
        auto [status, attempts, next] = policy.evaluateAttempts(n);
        EXPECT_EQ(status, "failed") << n;
        EXPECT_EQ(attempts, n + 1) << n;
        // For n = 3 the wait is 60000 × 8 = 480000 ms. The shift is done in 64 bits before the
        // conversion to double.
        EXPECT_EQ(next, millis(now + 60000.0 * static_cast<double>(int64_t{1} << n))) << n;
    }
    // A literal pins the text form as well, since millis uses the same formatter for the other
    // expectations: 60000 × 1024 = 61440000 ms after now.
    EXPECT_EQ(std::get<2>(policy.evaluateAttempts(10)), "1700061440000.0");
    // Past ten, and for a negative count, the result no longer depends on n: the count is 12 and
    // the time is now.
    for (int64_t n : {11, 25, -1}) {
        auto [status, attempts, next] = policy.evaluateAttempts(n);
        EXPECT_EQ(status, "rejected") << n;
        EXPECT_EQ(attempts, 12) << n;
        EXPECT_EQ(next, millis(now)) << n;
    }
}

TEST_F(TransmittableTest, WhenARecordMayBeSent) {
    const std::string past = millis(1700000000000.0 - 1000.0);
    const std::string future = millis(1700000000000.0 + 1000.0);
    struct Case {
        const char* what;
        std::string status;
        int64_t attempts;
        std::optional<std::string> next;
        bool expected;
    };
    // The rows fix the order of the checks. With zero attempts a "failed" record passes before its
    // time is read; from one attempt on, a missing or unreadable time blocks it.
    const Case cases[] = {
        {"new local record", "local", 0, std::nullopt, true},
        {"no attempts ignores an unreadable time", "failed", 0, std::string("soon"), true},
        {"failed without a time", "failed", 3, std::nullopt, false},
        {"failed with an unreadable time", "failed", 3, std::string("soon"), false},
        {"failed and due", "failed", 3, past, true},
        {"failed and not yet due", "failed", 3, future, false},
        {"twelve attempts still due", "failed", 12, past, true},
        {"thirteen attempts never", "failed", 13, past, false},
        {"negative attempts never", "failed", -1, past, false},
        {"rejected", "rejected", 0, std::nullopt, false},
        {"sent", "sent", 0, std::nullopt, false},
        {"waiting", "waiting", 0, std::nullopt, false},
        {"status compared with its letter case", "Failed", 0, std::nullopt, false},
        {"a time equal to now is not yet due", "failed", 1, millis(1700000000000.0), false},
        {"one millisecond earlier is due", "failed", 1, millis(1699999999999.0), true},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.isTransmittable(c.status, c.attempts, c.next), c.expected) << c.what;
}

TEST_F(TransmittableTest, TheNextAttemptItWritesReadsBackToTheSameInstant) {
    // The wait ends at 1700000060.123, so the two later clock settings lie one millisecond on
    // either side of it.
    env.clock().set(1700000000.123);
    auto [status, attempts, next] = policy.evaluateAttempts(0);
    env.clock().set(1700000060.122);
    EXPECT_FALSE(policy.isTransmittable(status, attempts, next)) << "a millisecond before the wait ends";
    env.clock().set(1700000060.124);
    EXPECT_TRUE(policy.isTransmittable(status, attempts, next));
}

}  // namespace
