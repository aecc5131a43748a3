// The trip upload's bytes, field by field, as the collector receives them: the city ride recorded
// through the trip service, and a trip cut short whose stop event the upload adds. The expected
// files were written by the upload as it was before it was made faster; ids are drawn from a
// seeded generator and the device id is fixed, so every byte but the multipart boundary (the HTTP
// library's choice, masked) is the same at each run. CORVANE_WRITE_GOLDEN=1 writes the files
// instead of comparing.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/location/GpxReplay.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "telemetry/core/autostart/AutoStartService.h"
#include "telemetry/model/Device.h"
#include "telemetry/tests/SameLines.h"
#include "telemetry/tests/TripFixture.h"
#include "telemetry/tests/UploadFixture.h"
#include "tools/extensions/RandomId.h"

namespace telemetry {
namespace {

constexpr const char* deviceId = "5D1B0C3E-8F2A-4B6D-9E7C-0A1B2C3D4E5F";

// The request as text: its content type with the boundary masked, then each field with its name,
// file name, content type and size, and its bytes as sent.
std::string uploadText(const sim::ReceivedRequest& request) {
    std::string type = request.header("Content-Type");
    if (const auto at = type.find("boundary="); at != std::string::npos) type = type.substr(0, at) + "boundary=<boundary>";
    std::string text = "Content-Type: " + type + "\n";
    for (const auto& field : request.form)
        text += "--- " + field.name + " (file name \"" + field.fileName + "\", content type \"" + field.contentType +
                "\", " + std::to_string(field.content.size()) + " bytes)\n" + field.content + "\n";
    return text;
}

void compareWithGolden(const std::string& actual, const std::string& name) {
    const std::string path = std::string(CORVANE_TELEMETRY_GOLDEN_DIR) + "/" + name;
    if (const char* write = std::getenv("CORVANE_WRITE_GOLDEN"); write && std::string(write) == "1") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty()) << "no expected upload in " << path;
    testing::expectSameLines(actual, expected, name);
}

class CityRideUpload : public testing::TripFixture {
protected:
    CityRideUpload() {
        tools::RandomId::seedForTests(20240611);
        Device::setImei(deviceId);
        platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
        AutoStartService::install(std::make_shared<AutoStartService>());
    }
};

TEST_F(CityRideUpload, SendsTheSameBytesAsBefore) {
    server.setDefault(sim::ScriptedResponse::with(201, R"({"trip_id": "S-1"})"));
    auto replay = platform::GpxReplay::fromFile(CORVANE_TRACES_DIR "/city-ride.gpx", {});
    service.start(true);
    service.startSignificantLocation();
    replay->start();
    replay->runToEnd(loop);
    ASSERT_TRUE(loop.runUntil([&] { return !uploadedTrips().empty(); }, std::chrono::seconds(20)));
    compareWithGolden(uploadText(server.requests().front()), "upload-city-ride.txt");
}

class CutShortUpload : public testing::UploadFixture {
protected:
    CutShortUpload() {
        tools::RandomId::seedForTests(20240612);
        Device::setImei(deviceId);
    }
};

TEST_F(CutShortUpload, SendsTheSameBytesAsBeforeOnEveryAttempt) {
    const auto tripId = finishedTrip(false);
    platform::UserDefaults::standard().setDouble("lastLatitude", 45.0711);
    platform::UserDefaults::standard().setDouble("lastLongitude", 7.6872);
    server.setDefault(sim::ScriptedResponse::with(503, "{}"));
    ASSERT_TRUE(upload(tripId));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(ComunicationService::transmitAttempts));
    const std::string first = uploadText(requests.front());
    for (const auto& request : requests) EXPECT_EQ(uploadText(request), first) << "every attempt sends the same body";
    EXPECT_EQ(service->linesContaining("bytes of JSON").size(), 2u) << "the events and the raw rows encoded once per job";
    compareWithGolden(first, "upload-cut-short.txt");
}

}  // namespace
}  // namespace telemetry
