// The back end's answers through the real answer handling, over real HTTP from a loopback server:
// the collector's answer to a trip upload (trip ids, errors and messages), the trip-status answer
// (its status), the debug-info endpoint's answer and the tag collector's answer, whose body becomes
// the failure reason shown to observers. Every request ends in one outcome within the client's
// time-outs; a reason shown is printable ASCII and bounded.
//
// Input: byte 0 picks the consumer (trip upload, trip status, debug info, tag collector); bytes 1
// and 2 the status (200 to 599); byte 3 bit 0 leaves the body out, bit 1 labels it text/plain
// instead of JSON; the rest is the body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "sim/LoopbackServer.h"
#include "telemetry/api/ComunicationService.h"
#include "telemetry/core/ConfigurationProfile.h"
#include "telemetry/model/Trip.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/api/Intents.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/HttpRequest.h"
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// Generous: a busy machine must not turn an answer into a time-out, and a hang is a finding.
constexpr auto answerDeadline = 120s;

// The trip uploader, watched: each override notes the outcome and runs the real one.
class WatchedUploader : public telemetry::ComunicationService {
public:
    bool statusHandled = false;
    void callSuccess(const nlohmann::json& answer) override {
        statusHandled = true;
        ComunicationService::callSuccess(answer);
    }
    void startGetTripStatusTimer() override {
        statusHandled = true;
        ComunicationService::startGetTripStatusTimer();
    }
    // Trips of earlier inputs are not sent again: each input is one answer to one request.
    void queueUnsentTrips() override {}
};

struct Peer {
    sim::LoopbackServer server;
    WatchedUploader uploader;
    std::shared_ptr<tools::DebugInfo> record;
};

Peer& peer() {
    // Never destroyed: worker threads of the last input may still finish at exit.
    static Peer* made = [] {
        fuzz::scratchDataDirectory();
        platform::Clock::installManual(1700000000.0);
        auto* p = new Peer();
        const std::string base = p->server.url("");
        nlohmann::json hosts = nlohmann::json::object();
        for (const char* role : {"production", "beta", "integration", "integrationCollector"}) hosts[role] = base;
        platform::Configuration::loadJson({{"client", "Corvane"}, {"stage", "beta"}, {"crashReporterKey", ""},
                                           {"pushKey", ""}, {"hosts", hosts}, {"appTokens", nlohmann::json::object()}});
        tools::HttpClient::setDefaultTimeouts(10.0, 60.0);
        telemetry::ConfigurationProfile::sharedInstance().collector = p->server.url("/collector");
        p->uploader.wifi_state = true;
        platform::UserDefaults::standard().setString("BASE_URL", base);
        if (platform::SecureStore::sharedInstance().setString("USER_TOKEN", "token")) std::abort();
        p->record = std::make_shared<tools::DebugInfo>(std::string("user"), std::string("uid"), int64_t{1},
                                                       std::string("name"), std::string("event"),
                                                       tools::DebugInfo::Content{{"key", "value"}});
        p->record->setThisId(1);
        platform::NotificationCenter::defaultCenter().addObserver(
            p, tethering::Intents::ACTION_DEVICE_DATA_TX_FAILED, [](const platform::Notification& note) {
                const auto reason = note.userInfo.value("reason", std::string());
                if (reason.size() > 4 + 512) std::abort();
                for (char c : reason) {
                    const auto u = static_cast<unsigned char>(c);
                    if (!((u >= 0x20 && u < 0x7F) || c == '\n' || c == '\t')) std::abort();
                }
            });
        return p;
    }();
    return *made;
}

void tripUpload(Peer& p, platform::RunLoop& loop) {
    telemetry::Trip trip;
    trip.saveInDatabase();
    const std::string id = trip.id();
    telemetry::Trip::start(id);
    telemetry::Trip::stop(id);
    p.uploader.send(id);
    if (!loop.runUntil([&] { return p.uploader.TransmitIndex().empty(); }, answerDeadline)) std::abort();
    p.uploader.stopGetTripStatusTimer();
    tools::Database::current().execute("DELETE FROM telemetry_trip");
}

void tripStatus(Peer& p, platform::RunLoop& loop) {
    p.uploader.initiateGetTripAnalysisWebApiCall("SRV-1");
    p.uploader.statusHandled = false;
    loop.advance(telemetry::ComunicationService::tripStatusDelay);
    if (!loop.runUntil([&] { return p.uploader.statusHandled; }, answerDeadline)) std::abort();
    p.uploader.stopGetTripStatusTimer();
}

void debugInfo(Peer& p, platform::RunLoop& loop) {
    bool done = false;
    tools::DebugInfoTransmitter(p.server.url("/1.0/debug")).transmit(p.record, [&](int code, const std::string& message) {
        if (message.empty() && code != 0) std::abort();
        done = true;
    });
    if (!loop.runUntil([&] { return done; }, answerDeadline)) std::abort();
}

void tagCollector(Peer& p, platform::RunLoop& loop) {
    auto request = tools::HttpRequest::make("POST", p.server.url("/1.0/j6"));
    request.setHeader("Content-Type", "application/json");
    request.body = R"({"metadata":{"seq":"fuzz-row","UID":"tag-1"},"data_packet":{},"raw_frame":""})";
    (void)tethering::ComunicationService::sharedInstance()->callServerWithSync(request);
    while (loop.runPending()) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& p = peer();
    if (size < 4) return 0;
    sim::ScriptedResponse answer;
    answer.status = 200 + (data[1] | data[2] << 8) % 400;
    if ((data[3] & 1) == 0) answer.body = fuzz::text(data + 4, size - 4);
    else answer.body.reset();
    answer.contentType = (data[3] & 2) ? "text/plain" : "application/json";
    p.server.setDefault(answer);
    p.server.clearRequests();

    auto& loop = platform::RunLoop::main();
    switch (data[0] % 4) {
        case 0: tripUpload(p, loop); break;
        case 1: tripStatus(p, loop); break;
        case 2: debugInfo(p, loop); break;
        default: tagCollector(p, loop); break;
    }
    while (loop.runPending()) {
    }
    return 0;
}
