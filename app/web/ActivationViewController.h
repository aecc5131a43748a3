#pragma once
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/application/ViewController.h"

namespace platform {
class WebView;
}

namespace tools {
struct HttpResponse;
}

namespace app {

class MainViewController;

// The enrolment screen: the user's enrolment code goes to the programme's enrolment endpoint,
// whose answer (the back-end addresses and the application token) is stored and fills the
// address set, and the main screen is presented. Its local-storage injections carry no screen
// state, so the root controller runs them through a fresh instance at every tick: each refills the
// address set from the build's target (client Corvane, stage beta) and writes it into the web UI's
// local storage, one statement per value, every value a JSON string literal. Main thread only.
class ActivationViewController : public platform::ViewController {
public:
    static constexpr const char* urlDictionaryKey = "URL_DICTIONARY";
    static constexpr const char* tokenItem = "app_token";

    // The text in the code field.
    std::string txtActivationCode;
    // The main screen an enrolment presents.
    std::shared_ptr<MainViewController> viewController1;

    // Refills the address set.
    void viewDidLoad() override;
    // Sends the trimmed code, without blocking; the answer is handled on the main thread (held
    // by a shared pointer: an answer for a screen that is gone is dropped).
    void btnActionActivate();
    // The next injection tells the web UI that the user asked for a code.
    void requestActivationCode();
    bool textFieldShouldReturn();
    void navigateToLogin();
    // {"baseUrl", "pasApiUrl", "collectorUrl", "j6CollectorUrl"} of the address set.
    static nlohmann::json getUrlDictionary();
    // The enrolment address followed by the code as one percent-encoded path segment.
    static std::string enrolmentUrl(const std::string& code);
    // An answer is taken only when its four addresses are there and each is one the HTTP client
    // would use (https, or http to loopback); otherwise nothing of it is kept.
    void processAnswer(const tools::HttpResponse& response);

    // Refills the address set and stores the debug-info address under "debugInfoUrl".
    void urlsForTargets();
    // The injection of the root controller's timer: locale and build number, then either the
    // requested-code answer (once, when "getActivationCode" is "true") or the address set and the
    // token under "app-token", marking the installation activated.
    void setURL(const std::shared_ptr<platform::WebView>& webView);
    // A second injection: the address set, the help-desk address and the token under "app_token";
    // no locale, no build number, no requested-code branch.
    void fsetOnceAgainUrl(const std::shared_ptr<platform::WebView>& webView);
};

}  // namespace app
