#pragma once
#include <memory>

#include "platform/application/ViewController.h"

namespace platform {
class WebView;
}

namespace app {

// The enrolment screen. Its local-storage injections carry no screen state, so the root
// controller runs them through a fresh instance at every tick: each refills the address set from
// the build's target (client Corvane, stage beta) and writes it into the web UI's local storage,
// one statement per value, every value a JSON string literal. Main thread only.
class ActivationViewController : public platform::ViewController {
public:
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
