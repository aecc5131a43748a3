/*
 * Checks how gyroscope readings become distraction episodes. Every 0.1 s a reading is reduced to
 * the sum of its absolute rates and compared with the previous sum; a change above 3.5 sets a 5000
 * ms countdown and, if no episode is open, sends 7001. A separate 1 s tick takes 1000 ms off, and
 * reaching 0 closes the episode with 7002. The tests set the rate on the shared motion sensors,
 * advance the loop and read the recorder's fields, so their results depend on where the 1 s ticks
 * fall between the samples.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/motion/MotionSensors.h"
#include "telemetry/core/LocationService.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

// The engine's events as they come back to the location service.
class EventRecorder : public LocationService {
public:
    std::vector<int64_t> codes;
    // Does not call the base handler, so an event reaching this recorder leaves nothing but its
    // code, in order of arrival.
    void onLocationEvent(LocationEngine&, const std::string&, Event& event) override { codes.push_back(event.code); }
};

class Distraction : public testing::ServiceFixture {
protected:
    std::shared_ptr<EventRecorder> location = std::make_shared<EventRecorder>();

    Distraction() {
        // Has to come before init, so that sampling starts with a trip for the events to belong
        // to.
        runningTrip();  // between trips the events carry no trip and stay empty
        location->init();
    }

    // The gyroscope reads `rate` from now on; the next 0.1 s tick samples it.
    void sample(platform::RotationRate rate) {
        // The rate is set before time moves because the tick reads whatever value is current when
        // it fires.
        platform::MotionSensors::shared().setRotationRate(rate);
        loop.advance(0.1);
    }
};

TEST_F(Distraction, SuddenChangesOpenAnEpisodeThatFiveQuietTicksClose) {
    struct Step {
        const char* what;
        platform::RotationRate rate;
        int64_t timer;
        int64_t status;
        double previous;
        std::vector<int64_t> codes;
    };
    // Each step is 0.1 s; the 1 s countdown ticks at every tenth.
    const std::vector<Step> steps = {
        {"sum 0.0", {0.0, 0.0, 0.0}, 0, 0, 0.0, {}},
        {"sum 1.0", {0.5, -0.5, 0.0}, 0, 0, 1.0, {}},
        {"sum 5.0: change 4.0 opens an episode", {-2.0, 1.0, 2.0}, 5000, 1, 5.0, {7001}},
        {"drop to 0.5: the quiet period restarts, no second start", {0.5, 0.0, 0.0}, 5000, 1, 0.5, {7001}},
        {"a small move: no change", {1.5, 0.0, 0.0}, 5000, 1, 1.5, {7001}},
    };
    for (const auto& step : steps) {
        sample(step.rate);
        EXPECT_EQ(location->timer, step.timer) << step.what;
        EXPECT_EQ(location->DISTRACTED_STATUS, step.status) << step.what;
        EXPECT_EQ(location->gyro_prev, step.previous) << step.what;
        EXPECT_EQ(location->codes, step.codes) << step.what;
    }
    // Quiet from here (the 0.5 s so far hold no second tick): five ticks count 5000 ms down.
    for (int tick = 1; tick <= 4; ++tick) {
        // Starting from 0.5 s, each step of 1 s crosses exactly one countdown tick, at 1.0 s, 2.0
        // s and so on. The rate stays put meanwhile, so the change between samples is 0 and
        // nothing restarts the countdown.
        loop.advance(1.0);
        EXPECT_EQ(location->timer, 5000 - tick * 1000) << "tick " << tick;
    }
    loop.advance(1.0);
    EXPECT_EQ(location->timer, 0);
    EXPECT_EQ(location->DISTRACTED_STATUS, 0);
    EXPECT_EQ(location->codes, (std::vector<int64_t>{7001, 7002}));
    loop.advance(3.0);
    EXPECT_EQ(location->codes, (std::vector<int64_t>{7001, 7002})) << "further ticks do nothing";
}

TEST_F(Distraction, ThresholdIsStrict) {
    struct Case {
        double sum;
        bool opens;
    };
    for (const Case c : {Case{3.5, false}, Case{3.6, true}}) {
        location->timer = 0;
        // Each case has to start from a previous sum of 0.0. Left at 3.5 by the first case, it
        // would turn the second into a change of 0.1, far below the threshold.
        location->gyro_prev = 0.0;
        location->codes.clear();
        sample({c.sum, 0.0, 0.0});
        EXPECT_EQ(location->timer > 0, c.opens) << c.sum;
        EXPECT_EQ(location->codes.size(), c.opens ? 1u : 0u) << c.sum;
    }
}

TEST_F(Distraction, TwoChangesThreeSecondsApartMakeOneEpisode) {
    sample({0.0, 0.0, 0.0});
    sample({4.0, 0.0, 0.0});
    // The episode opened at 0.2 s. The ticks at 1, 2 and 3 s bring the countdown to 2000 before
    // the next sample, at 3.3 s, sets it back to 5000.
    loop.advance(3.0);
    sample({0.0, 0.0, 0.0});  // change 4.0 while open: the countdown restarts
    EXPECT_EQ(location->timer, 5000);
    // Runs from 3.3 s to 7.8 s and so crosses the ticks at 4, 5, 6 and 7 s: 5000 - 4000 = 1000.
    // The tick at 8 s then closes the episode.
    loop.advance(4.5);
    EXPECT_EQ(location->timer, 1000);
    EXPECT_EQ(location->codes, (std::vector<int64_t>{7001}));
    loop.advance(1.0);
    EXPECT_EQ(location->codes, (std::vector<int64_t>{7001, 7002}));
}

TEST_F(Distraction, PhonePutDownAfterAJumpCalmsDown) {
    sample({0.0, 0.0, 0.0});
    sample({5.0, 0.0, 0.0});  // picked up
    sample({0.0, 0.0, 0.0});  // put down: one more sudden change
    // The resting value must become the new reference. If it stayed at 5.0, every sample at rest
    // would count as another change and the countdown would never run out.
    EXPECT_EQ(location->gyro_prev, 0.0);
    loop.advance(5.0);  // at rest
    EXPECT_EQ(location->codes, (std::vector<int64_t>{7001, 7002}));
    EXPECT_EQ(location->DISTRACTED_STATUS, 0);
}

TEST_F(Distraction, NoGyroscopeNeverOpensAnEpisode) {
    // Silences the fixture's own recorder, which was started while the gyroscope was available.
    location->stopUpdates();
    auto without = std::make_shared<EventRecorder>();
    // Set before init, so that the second recorder starts on a device without a gyroscope.
    platform::MotionSensors::shared().setGyroAvailable(false);
    without->init();
    platform::MotionSensors::shared().setRotationRate({9.0, 9.0, 9.0});
    loop.advance(2.0);
    EXPECT_EQ(without->timer, 0);
    EXPECT_TRUE(without->codes.empty());
}

TEST_F(Distraction, AGyroscopeFailureIsReportedAtEachSampleAndOpensNoEpisode) {
    platform::Console::Capture console;
    sample({0.0, 0.0, 0.0});
    EXPECT_TRUE(console.lines().empty()) << "a working gyroscope reports nothing";
    platform::MotionSensors::shared().setGyroFailure(platform::MotionError{103, "gyroscope unavailable"});
    sample({9.0, 0.0, 0.0});
    sample({0.0, 0.0, 0.0});
    // Two failed samples give two lines each, a heading and the error's text, so repeated failures
    // are not merged.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Gyro Error", "gyroscope unavailable", "Gyro Error",
                                                         "gyroscope unavailable"}));
    EXPECT_TRUE(location->codes.empty()) << "a failed sample is no sample";
    platform::MotionSensors::shared().setGyroFailure(std::nullopt);
    console.clear();
    sample({0.0, 0.0, 0.0});
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(Distraction, ADroppedServiceStopsSamplingTheGyroscope) {
    EXPECT_TRUE(location->motionManager->isGyroActive());
    location->stopUpdates();
    EXPECT_FALSE(location->motionManager->isGyroActive());
    // A jump to 9.0 would open an episode if sampling were still running.
    sample({9.0, 0.0, 0.0});
    EXPECT_TRUE(location->codes.empty());
}

}  // namespace
}  // namespace telemetry
