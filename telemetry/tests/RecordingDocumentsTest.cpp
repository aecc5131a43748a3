// What a recorded drive leaves behind, byte for byte, with debug mode on: the console lines, the
// system-log messages and the debug position file written while the trip runs, the notifications
// posted, and the upload of the trip with its events and raw rows. The drive goes through the
// fix filter's every road (fixes with and without speed or course, inaccurate fixes until the fix
// is lost, a fix without accuracy, the fix found again), the engine's events, a distraction
// episode and an armed auto stop. The expected text was written by the recording path as it was
// before it was made faster; the ids, random at each run, are numbered in order of appearance.
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/motion/MotionSensors.h"
#include "telemetry/tests/SameLines.h"
#include "telemetry/tests/TripFixture.h"

namespace telemetry {
namespace {

class RecordingDocuments : public testing::TripFixture {
protected:
    platform::Console::Capture console;

    // The trip service's step for one second of the drive.
    void second(double latitude, double longitude, double speed, double course, double accuracy = 5.0) {
        loop.advance(1.0);
        auto location = fix(latitude, longitude, speed, accuracy, course);
        location.altitude = 120.0;
        service.locationUpdate(location);
    }

    // Every id (a UUID, random at each run) replaced by its number in order of first appearance.
    class Ids {
    public:
        std::string replaced(const std::string& text) {
            static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
            std::string out;
            auto from = text.cbegin();
            for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
                out.append(from, (*it)[0].first);
                auto [entry, added] = numbers_.try_emplace(it->str(), numbers_.size() + 1);
                out += "<id " + std::to_string(entry->second) + ">";
                from = (*it)[0].second;
            }
            out.append(from, text.cend());
            return out;
        }

    private:
        std::map<std::string, std::size_t> numbers_;
    };
};

std::string recordingExpected() {
    std::ifstream in(CORVANE_TELEMETRY_GOLDEN_DIR "/recorded-drive.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RecordingDocuments, AreTheSameByteForByteWithDebugOn) {
    service.setIsDebugMode(true);
    service.isManualTrip = true;
    const auto tripId = service.startTrip();
    ASSERT_FALSE(tripId.empty());

    double latitude = 45.0;
    double longitude = 9.0;
    auto move = [&](double metres, double course) {
        const double radians = course * M_PI / 180.0;
        latitude += metres * std::cos(radians) / 111320.0;
        longitude += metres * std::sin(radians) / (111320.0 * std::cos(latitude * M_PI / 180.0));
    };
    auto& sensors = platform::MotionSensors::shared();
    double speed = 0.0;
    for (int s = 0; s < 20; ++s) {  // off eastwards, hard at first
        speed += s < 6 ? 3.2 : 0.5;
        move(speed, 90.0);
        second(latitude, longitude, speed, 90.0);
    }
    for (int s = 0; s < 20; ++s) {  // a bend to the south, the phone picked up on the way
        const double course = 90.0 + 4.5 * s;
        if (s == 5) sensors.setRotationRate({4.0, 0.5, 0.0});
        if (s == 6) sensors.setRotationRate({0.0, 0.0, 0.0});
        move(speed, course);
        second(latitude, longitude, speed, course);
    }
    for (int s = 0; s < 10; ++s) {  // the phone reports no speed, then no course either
        move(speed, 180.0);
        second(latitude, longitude, -1.0, s < 5 ? 180.0 : -1.0);
    }
    for (int s = 0; s < 14; ++s) {  // into a tunnel: inaccurate fixes until the fix is lost
        move(speed, 180.0);
        second(latitude, longitude, speed, 180.0, 120.0);
    }
    move(speed, 180.0);
    second(latitude, longitude, speed, 180.0, -1.0);  // no accuracy at all
    for (int s = 0; s < 10; ++s) {  // out again, braking hard to a stop
        speed = std::max(0.0, speed - 3.5);
        move(speed, 180.0);
        second(latitude, longitude, speed, 180.0);
    }
    for (int s = 0; s < 30; ++s) second(latitude, longitude, 0.0, -1.0);  // parked: the auto stop is armed

    std::string text = "# console\n";
    for (const auto& line : console.lines()) text += line + "\n";
    text += "# system log\n";
    for (const auto& message : systemLog.messages()) text += message + "\n";
    text += "# debug position file\n";
    for (const auto& entry : platform::FileManager::contentsOfDirectory(platform::FileManager::documentsDirectory() / "Logs")) {
        if (entry.filename().string().find("_TelemetryPOs.txt") == std::string::npos) continue;
        std::ifstream in(entry, std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    text += "# notifications\n";
    for (const auto& note : posted) text += note.name + " " + note.userInfo.dump() + "\n";

    service.stopTrip(false);
    ASSERT_TRUE(loop.runUntil([&] { return !server.requests().empty(); }, std::chrono::seconds(10)));
    const auto requests = server.requests();
    const auto& request = requests.front();
    text += "# upload\n";
    for (const auto& field : request.form) {
        if (field.name == "gz64events" || field.name == "extra_data") {
            const auto bytes = tools::Base64::decode(field.content);
            ASSERT_TRUE(bytes) << field.name;
            text += field.name + ":\n" + testing::gunzip(*bytes) + "\n";
        } else {
            text += field.name + ": " + field.content + "\n";
        }
    }

    Ids ids;
    const std::string actual = ids.replaced(text);
    const std::string expected = recordingExpected();
    ASSERT_FALSE(expected.empty()) << "no expected text";
    testing::expectSameLines(actual, expected, "recording documents");
}

}  // namespace
}  // namespace telemetry
