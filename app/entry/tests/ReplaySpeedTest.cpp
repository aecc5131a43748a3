// A replay's outcome does not depend on its speed: paced by real time or not, the run takes the
// same steps on its clock, so the back end receives the same trip.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadFixture.h"

namespace app::testing {
namespace {

class ReplaySpeed : public RoadFixture {
protected:
    // What the phone chose at random for the trip is put aside; everything else must match.
    static nlohmann::json comparable(nlohmann::json document, const std::string& deviceTripId) {
        const std::string text = document.dump();
        std::string replaced = text;
        for (std::size_t at = replaced.find(deviceTripId); !deviceTripId.empty() && at != std::string::npos;
             at = replaced.find(deviceTripId, at))
            replaced.replace(at, deviceTripId.size(), "TRIP");
        auto parsed = nlohmann::json::parse(replaced);
        installIdAside(parsed);
        return parsed;
    }
    // The install's own id, made anew in each data directory.
    static void installIdAside(nlohmann::json& node) {
        if (node.is_array()) {
            for (auto& item : node) installIdAside(item);
        } else if (node.is_object()) {
            for (auto& [key, value] : node.items()) {
                if (key == "UID") value = "INSTALL";
                installIdAside(value);
            }
        }
    }
    static std::string differences(const nlohmann::json& a, const nlohmann::json& b) {
        std::string text;
        for (const auto& change : nlohmann::json::diff(a, b)) {
            const std::string path = change.value("path", "");
            text += change.value("op", "") + " " + path + " -> " + change.value("value", nlohmann::json()).dump().substr(0, 200) + "\n";
            if (text.size() > 4000) break;
        }
        return text;
    }
};

TEST_F(ReplaySpeed, TheCityRideAtFiftyTimesRealTimeGivesTheSameTripAsOnTheUnpacedClock) {
    dataDirectory = folder / "unpaced";
    const Act unpaced = run(driveArguments(), "unpaced");
    ASSERT_EQ(unpaced.status, 0) << unpaced.errors.substr(unpaced.errors.size() > 3000 ? unpaced.errors.size() - 3000 : 0);
    dataDirectory = folder / "paced";
    auto arguments = driveArguments();
    arguments.insert(arguments.end(), {"--speed", "50"});
    const Act paced = run(arguments, "paced");
    ASSERT_EQ(paced.status, 0) << paced.errors.substr(paced.errors.size() > 3000 ? paced.errors.size() - 3000 : 0);

    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 2u) << "one trip from each run, stopped and sent";
    EXPECT_EQ(unpaced.eventNames(), paced.eventNames()) << "the web UI heard the same";
    EXPECT_EQ(trips[0].userId, trips[1].userId);
    const auto first = comparable(trips[0].form, trips[0].deviceTripId);
    const auto second = comparable(trips[1].form, trips[1].deviceTripId);
    EXPECT_TRUE(first == second) << differences(first, second);
}

}  // namespace
}  // namespace app::testing
