// The programme enrolment's answer: any body the enrolment endpoint sends is taken whole or not at
// all. When taken, the four back-end addresses are the answer's texts, each one the HTTP client
// would use, the stored address dictionary says the same, and the token is the answer's when it
// gives one; otherwise the addresses and the token stay what they were.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/web/ActivationViewController.h"
#include "app/web/AddressSet.h"
#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/HttpResponse.h"

namespace {

const app::AddressSet& enrolmentBefore() {
    static const app::AddressSet before = [] {
        app::AddressSet set;
        set.baseUrl = "https://api.example.com/gamify/api";
        set.collectorUrl = "https://collector.example.com/1.0";
        set.j6CollectorUrl = "https://collector.example.com/1.0/j6";
        set.pasApiUrl = "https://pas.example.com/api";
        set.app_token = "token-before";
        return set;
    }();
    return before;
}

bool enrolmentSame(const app::AddressSet& a, const app::AddressSet& b) {
    return a.baseUrl == b.baseUrl && a.collectorUrl == b.collectorUrl && a.j6CollectorUrl == b.j6CollectorUrl &&
           a.pasApiUrl == b.pasApiUrl && a.app_token == b.app_token;
}

// The answer's text under `member`, which a taken answer must hold.
std::string enrolmentMember(const nlohmann::json& answer, const char* member) {
    const auto found = answer.find(member);
    if (found == answer.end() || !found->is_string()) std::abort();
    const std::string text = found->get<std::string>();
    if (!tools::HttpClient::isPermitted(text, nullptr)) std::abort();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDataDirectory();
    app::AddressSet::shared() = enrolmentBefore();
    platform::UserDefaults::standard().removeObject(app::ActivationViewController::urlDictionaryKey);

    tools::HttpResponse response;
    response.received = true;
    response.statusCode = 200;
    response.body = fuzz::text(data, size);
    auto screen = std::make_shared<app::ActivationViewController>();
    screen->processAnswer(response);

    const auto& after = app::AddressSet::shared();
    if (enrolmentSame(after, enrolmentBefore())) return 0;
    // Taken: the answer is a JSON object with the four addresses.
    const auto answer = nlohmann::json::parse(*response.body, nullptr, false);
    if (!answer.is_object()) std::abort();
    if (after.baseUrl != enrolmentMember(answer, "cc_api_url") ||
        after.collectorUrl != enrolmentMember(answer, "pellicor_collector_url") ||
        after.j6CollectorUrl != enrolmentMember(answer, "j6_collector_url") ||
        after.pasApiUrl != enrolmentMember(answer, "pas_api_url"))
        std::abort();
    const auto token = answer.find("app_token");
    const std::string expectedToken =
        token != answer.end() && token->is_string() ? token->get<std::string>() : enrolmentBefore().app_token;
    if (after.app_token != expectedToken) std::abort();
    const auto stored = platform::UserDefaults::standard().dictionaryForKey(app::ActivationViewController::urlDictionaryKey);
    if (!stored || *stored != app::ActivationViewController::getUrlDictionary()) std::abort();
    return 0;
}
