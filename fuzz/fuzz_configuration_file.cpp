// The configuration file as --config, $CORVANE_CONFIG or the data directory hands it over: any
// bytes load or are refused with a ConfigurationError. A loaded file then gives every endpoint's
// base address, every application token, the stage hosts, the HTTP answer cap and the tag's lock
// password, each a value or a ConfigurationError naming the key; a refused file leaves the
// configuration loaded before it in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Configuration.h"
#include "tethering/datapacket/device/LockUnlock.h"
#include "tethering/packet/Errors.h"
#include "tools/transmission/HttpClient.h"
#include "tools/vocabulary/HalvornAppToken.h"
#include "tools/vocabulary/HalvornEnvironmentUrls.h"
#include "tools/vocabulary/HalvornUrl.h"
#include <nlohmann/json.hpp>

namespace {

// What a key of the loaded configuration gives: a text or the error naming it, never anything else.
template <typename Read>
void readingConfigured(Read read) {
    try {
        read();
    } catch (const platform::ConfigurationError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path file = [] {
        // Loaded first, so that no lookup below ever goes looking for a file of its own.
        platform::Configuration::loadJson(nlohmann::json{{"client", "C"}, {"stage", "beta"}, {"crashReporterKey", ""},
                                                         {"pushKey", ""}, {"hosts", nlohmann::json::object()},
                                                         {"appTokens", nlohmann::json::object()}});
        return fuzz::scratchDataDirectory() / "fuzz-config.json";
    }();
    if (platform::FileManager::writeAtomically(file, fuzz::text(data, size))) std::abort();

    const std::string before = platform::Configuration::shared().raw().dump();
    try {
        platform::Configuration::load(file);
    } catch (const platform::ConfigurationError&) {
        if (platform::Configuration::shared().raw().dump() != before) std::abort();
        return 0;
    }
    const auto& settings = platform::Configuration::shared();
    for (const char* key : {"client", "stage", "hosts.beta", "urls.zendeskApi", "diagnostics.uploadHost",
                            "diagnostics.databaseCopyPath", "tagLockPassword", "hosts..beta", ".", ""}) {
        (void)settings.optionalString(key);
        readingConfigured([&] { (void)settings.string(key); });
    }
    for (int n = 0; n < tools::caseCount(tools::HalvornUrl{}); ++n) {
        readingConfigured([&] {
            const auto url = tools::rawValue(static_cast<tools::HalvornUrl>(n));
            (void)tools::HttpClient::isPermitted(url);
            (void)tools::HttpClient::loggableUrl(url);
        });
    }
    for (int n = 0; n < tools::caseCount(tools::HalvornAppToken{}); ++n)
        readingConfigured([&] { (void)tools::rawValue(static_cast<tools::HalvornAppToken>(n)); });
    for (int n = 0; n < tools::caseCount(tools::HalvornEnvironmentUrls{}); ++n)
        readingConfigured([&] { (void)tools::rawValue(static_cast<tools::HalvornEnvironmentUrls>(n)); });
    const int64_t cap = tools::HttpClient::maxAnswerBytes();
    if (cap < 1) std::abort();
    readingConfigured([&] {
        tethering::LockUnlock lock(tethering::DataPacket::DP_TYPE_SET);
        lock.setMode(1);
        try {
            (void)lock.encode();
        } catch (const tethering::Errors::DataPacket&) {
        }
    });
    return 0;
}
