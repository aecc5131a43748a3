/*
 * Drives the agent that decides when a vehicle has been entered, using a recording delegate, a
 * hand-advanced clock and counts of log lines. A wake-up (significant change, visit or region
 * exit) opens a monitoring window, starts the classifier and arms a 300 s watchdog; an automotive
 * report then asks the delegate for a trip. The trip service's status is shared state: it decides
 * whether a report is acted on and whether a watchdog tick may end the window, so the tests set it
 * by hand between steps.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/core/autostart/ActivityDetectionAgent.h"
#include "telemetry/core/autostart/MotionDetector.h"
#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

using Mode = ActivityDetectionAgent::Mode;
using Status = RecordingService::ControllerStatus;

// Starts a trip as the auto start does (the trip service becomes `starting`), unless told to refuse.
class RecordingAgentDelegate : public ActivityDetectionAgentDelegate {
public:
    std::vector<std::string> calls;
    bool refuses = false;
    void onVehicleEnter() override {
        calls.push_back("enter");
        // This status change is the only difference between an accepted and a refused start: a
        // service still `stopped` after the call means the start was refused.
        if (!refuses) TripService::sharedInstance().setTrip_status(Status::starting);
    }
    void onVehicleExit() override { calls.push_back("exit"); }
};

class DetectionAgent : public testing::TripFixture {
protected:
    std::shared_ptr<ActivityDetectionAgent> agent = std::make_shared<ActivityDetectionAgent>();
    RecordingAgentDelegate delegate;
    const std::string classifierStarted = "startDetection-ActivityDetectionAgent";
    const std::string classifierStopped = "Motion detectin services stopped ";

    DetectionAgent() { agent->delegate = &delegate; }

    // Calls the agent's callback directly, so a test chooses the motion type without having to
    // feed the classifier fixes that would lead to it.
    void report(MotionType type) { agent->motionDetector(*agent->detector, type); }
};

TEST_F(DetectionAgent, ConstructionMakesItsClassifierItsOwnDelegate) {
    EXPECT_EQ(agent->state, Mode::INACTIVE);
    ASSERT_TRUE(agent->detector);
    EXPECT_EQ(agent->detector->delegate, agent.get());
}

TEST_F(DetectionAgent, WakeUpsWhileStoppedAlwaysOpenAFreshWindow) {
    agent->onSignificantLocationUpdate();
    EXPECT_EQ(agent->state, Mode::MONITORING);
    EXPECT_EQ(logged(classifierStarted), 1);
    // Holds on to the first timer so that its invalidation can be checked after the second
    // wake-up.
    const auto firstWatchdog = agent->watchdogTimer;
    ASSERT_TRUE(firstWatchdog && firstWatchdog->isValid());

    loop.advance(200.0);
    agent->onCLVisitTriggered();
    EXPECT_EQ(agent->state, Mode::MONITORING);
    EXPECT_EQ(logged(classifierStarted), 2) << "the classifier is started again";
    EXPECT_FALSE(firstWatchdog->isValid());
    // This is 499 s after the first wake-up but only 299 s after the second, so a window still
    // counted from the first would have ended long ago.
    loop.advance(299.0);
    EXPECT_EQ(agent->state, Mode::MONITORING) << "the window runs 300 s from the last wake-up";
    loop.advance(1.0);
    EXPECT_EQ(agent->state, Mode::INACTIVE);
    EXPECT_EQ(logged("state == Mode.MONITORING - Stopping the detection"), 1);
    EXPECT_EQ(logged(classifierStopped), 1);
    EXPECT_FALSE(agent->watchdogTimer->isValid());
    EXPECT_EQ(logged("onSignificantLocationUpdate"), 1);
    EXPECT_EQ(logged("onCLVisitTriggered"), 1);
    EXPECT_EQ(logged("StartDetection 1 stopped"), 2);
}

TEST_F(DetectionAgent, AutomotiveReportsEnterTheVehicleOnlyWhileTheTripServiceIsStopped) {
    struct Case {
        const char* what;
        Status status;
        Mode from;
        Mode to;
        std::vector<std::string> calls;
    };
    // The two stopped rows differ only in their starting mode, and both enter the vehicle: it is
    // the trip status that lets a report through.
    const Case cases[] = {
        {"stopped, monitoring", Status::stopped, Mode::MONITORING, Mode::INVEHICLE, {"enter"}},
        {"stopped, inactive", Status::stopped, Mode::INACTIVE, Mode::INVEHICLE, {"enter"}},
        {"starting", Status::starting, Mode::MONITORING, Mode::MONITORING, {}},
        {"started", Status::started, Mode::INVEHICLE, Mode::INVEHICLE, {}},
    };
    for (const auto& c : cases) {
        // Set again for each case, because an accepted start leaves the service in `starting` and
        // the next report would be ignored.
        service.setTrip_status(c.status);
        agent->state = c.from;
        delegate.calls.clear();
        report(MotionType::motionTypeAutomotive);
        EXPECT_EQ(agent->state, c.to) << c.what;
        EXPECT_EQ(delegate.calls, c.calls) << c.what;
    }
}

TEST_F(DetectionAgent, OtherReportsAreExitsOrUnknownAndChangeNoMode) {
    struct Case {
        MotionType type;
        std::vector<std::string> calls;
        int unknownLines;
    };
    const Case cases[] = {
        {MotionType::motionTypeStationary, {"exit"}, 0}, {MotionType::motionTypeWalking, {"exit"}, 0},
        {MotionType::motionTypeRunning, {"exit"}, 0},    {MotionType::motionTypeCycling, {"exit"}, 0},
        {MotionType::motionTypeNotMoving, {}, 1},        {MotionType::motionTypeUnknown, {}, 1},
    };
    agent->state = Mode::MONITORING;
    for (const auto& c : cases) {
        delegate.calls.clear();
        // The log keeps growing through the loop, so each case compares the count before and after
        // its own report.
        const int before = logged("Unknown Activity Detected.");
        report(c.type);
        EXPECT_EQ(delegate.calls, c.calls) << static_cast<int>(c.type);
        EXPECT_EQ(logged("Unknown Activity Detected.") - before, c.unknownLines) << static_cast<int>(c.type);
        EXPECT_EQ(agent->state, Mode::MONITORING) << static_cast<int>(c.type);
    }
}

TEST_F(DetectionAgent, AWakeUpDuringATripChangesNothingUnlessInactive) {
    service.setTrip_status(Status::started);
    agent->state = Mode::INVEHICLE;
    agent->onGeoFenceExit();
    EXPECT_EQ(logged("Not Starting detection because current state is - INVEHICLE"), 1);
    EXPECT_EQ(agent->state, Mode::INVEHICLE);
    EXPECT_EQ(logged(classifierStarted), 0);

    // The trip is still running; only the mode differs from the first half, and that alone lets
    // the wake-up open a window.
    agent->state = Mode::INACTIVE;
    agent->onGeoFenceExit();
    EXPECT_EQ(agent->state, Mode::MONITORING);
    EXPECT_EQ(logged(classifierStarted), 1);
}

TEST_F(DetectionAgent, TheWatchdogOnlyTicksInTheVehicle) {
    agent->onSignificantLocationUpdate();
    service.setTrip_status(Status::started);
    report(MotionType::motionTypeAutomotive);  // ignored: a trip runs
    // The service is stopped just long enough for the report to be accepted, then set to
    // `started`, so that the watchdog finds a running trip when it fires.
    service.setTrip_status(Status::stopped);
    report(MotionType::motionTypeAutomotive);
    service.setTrip_status(Status::started);
    ASSERT_EQ(agent->state, Mode::INVEHICLE);
    loop.advance(300.0);
    EXPECT_EQ(logged("onWatchdogWarning"), 1);
    EXPECT_EQ(agent->state, Mode::INVEHICLE);
    EXPECT_EQ(logged(classifierStopped), 0) << "the classifier keeps relaying the trip's fixes";
    EXPECT_TRUE(agent->watchdogTimer->isValid());
    // The watchdog repeats: after the tick at 300 s nothing happens until 599 s, and the second
    // tick comes at 600 s.
    loop.advance(299.0);
    EXPECT_EQ(logged("onWatchdogWarning"), 1);
    loop.advance(1.0);
    EXPECT_EQ(logged("onWatchdogWarning"), 2);
}

// A wake-up during a manual trip opens a window; its watchdog must not stop the classifier, whose
// stop also stops the standard updates the trip records from. The window ends after the trip.
TEST_F(DetectionAgent, TheWatchdogStopsNothingWhileATripRecords) {
    service.setTrip_status(Status::started);
    agent->onSignificantLocationUpdate();
    ASSERT_EQ(agent->state, Mode::MONITORING);
    loop.advance(300.0);
    EXPECT_EQ(logged("onWatchdogWarning"), 1);
    EXPECT_EQ(logged(classifierStopped), 0);
    EXPECT_EQ(agent->state, Mode::MONITORING);
    service.setTrip_status(Status::stopped);
    // The tick at 300 s found a trip and left the window open. This one, at 600 s, finds the
    // service stopped and closes it.
    loop.advance(300.0);
    EXPECT_EQ(logged(classifierStopped), 1) << "the first tick after the trip ends the window";
    EXPECT_EQ(agent->state, Mode::INACTIVE);
}

// A refused start (a low battery) is not asked for again at every automotive fix: the window
// ends and the classifier, with the standard updates, stops until the next wake-up.
TEST_F(DetectionAgent, ARefusedStartEndsTheWindowUntilTheNextWakeUp) {
    delegate.refuses = true;
    agent->onSignificantLocationUpdate();
    report(MotionType::motionTypeAutomotive);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"enter"});
    EXPECT_EQ(agent->state, Mode::INACTIVE);
    EXPECT_EQ(logged(classifierStopped), 1);
    EXPECT_FALSE(agent->watchdogTimer->isValid());
    // The service is stopped and the mode is INACTIVE, a pair that normally enters the vehicle, as
    // the table test above shows. The refusal therefore has to be remembered apart from the mode
    // until a wake-up clears it.
    report(MotionType::motionTypeAutomotive);
    EXPECT_EQ(delegate.calls.size(), 1u) << "once per wake-up";

    agent->onCLVisitTriggered();
    report(MotionType::motionTypeAutomotive);
    EXPECT_EQ(delegate.calls.size(), 2u) << "a new wake-up asks again";
}

TEST_F(DetectionAgent, StopDetectionStopsTheClassifierAndLeavesTheWatchdog) {
    agent->onSignificantLocationUpdate();
    // When the watchdog ends a window itself it also invalidates its timer; a direct stop ends the
    // classifier and the mode but leaves the timer running.
    agent->stopDetection();
    EXPECT_EQ(agent->state, Mode::INACTIVE);
    EXPECT_EQ(logged(classifierStopped), 1);
    EXPECT_TRUE(agent->watchdogTimer->isValid());
}

TEST_F(DetectionAgent, WithoutADelegateTheVehicleIsEnteredAndNoTripStarts) {
    agent->delegate = nullptr;
    report(MotionType::motionTypeAutomotive);
    // The service stays stopped here too, yet the mode does not fall back to INACTIVE as it does
    // after a refusal: with no delegate, nobody was asked. The id "-1" means that no trip exists.
    EXPECT_EQ(agent->state, Mode::INVEHICLE);
    EXPECT_EQ(service.trip_id(), "-1");
}

TEST_F(DetectionAgent, EveryFixOfTheClassifierReachesTheTripService) {
    const auto fixed = fix(45.5, -73.6, 12.0);
    // This overload takes a fix instead of a motion type and passes it on to the trip service,
    // whatever the mode; here the agent is not even monitoring.
    agent->motionDetector(*agent->detector, fixed);
    ASSERT_TRUE(service.location());
    EXPECT_EQ(service.location()->latitude, 45.5);
    EXPECT_EQ(service.location()->longitude, -73.6);
}

}  // namespace
}  // namespace telemetry
