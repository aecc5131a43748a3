#include "app/web/ActivationViewController.h"

#include <nlohmann/json.hpp>

#include "app/web/AddressSet.h"
#include "app/web/HalvornAppTokenObjcBridge.h"
#include "app/web/HalvornUrlObjcBridge.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/webview/LocalStorageScript.h"
#include "platform/webview/WebView.h"

namespace app {

namespace {

std::shared_ptr<platform::ConsoleLogger> activationLog() { return platform::Console::logger("App"); }

// One local-storage write; the script's result is not used.
void writeItem(const std::shared_ptr<platform::WebView>& webView, const char* key, const std::string& value) {
    if (webView) webView->evaluateJavaScript(platform::LocalStorageScript::setItem(key, value));
}

void writeAddresses(const std::shared_ptr<platform::WebView>& webView) {
    const auto& addresses = AddressSet::shared();
    writeItem(webView, "BASE_URL_OVERRIDE", addresses.baseUrl);
    writeItem(webView, "COLLECTOR_URL_OVERRIDE", addresses.collectorUrl);
    writeItem(webView, "COLLECTOR_URL_J6_OVERRIDE", addresses.j6CollectorUrl);
    writeItem(webView, "PAS_URL_OVERRIDE", addresses.pasApiUrl);
}

}  // namespace

void ActivationViewController::urlsForTargets() {
    auto& addresses = AddressSet::shared();
    addresses.baseUrl.clear();
    addresses.collectorUrl.clear();
    addresses.j6CollectorUrl.clear();
    addresses.pasApiUrl.clear();
    addresses.app_token.clear();
    addresses.baseUrl = HalvornUrlObjcBridge::baseQuilletMirkaleCorvaneBeta();
    addresses.collectorUrl = HalvornUrlObjcBridge::collectorQuilletMirkaleCorvaneStrandelBeta();
    addresses.j6CollectorUrl = HalvornUrlObjcBridge::j6CollectorCorvaneBeta();
    addresses.pasApiUrl = HalvornUrlObjcBridge::pasApiQuilletMirkaleCorvaneBeta();
    addresses.app_token = HalvornAppTokenObjcBridge::corvaneBeta();
    platform::UserDefaults::standard().setString("debugInfoUrl", HalvornUrlObjcBridge::debugInfoBeta());
}

void ActivationViewController::setURL(const std::shared_ptr<platform::WebView>& webView) {
    urlsForTargets();
    const auto languages = platform::Locale::preferredLanguages();
    if (!languages.empty()) writeItem(webView, "DEVICE_LOCALE_KEY", languages.front());
    const auto info = platform::Bundle::infoDictionary();
    if (info && info->is_object() && info->contains("CFBundleVersion") && (*info)["CFBundleVersion"].is_string())
        writeItem(webView, "BUILD_NUMBER", (*info)["CFBundleVersion"].get<std::string>());
    else
        activationLog()->warn("{}", "The build number is not known: not written");

    auto& defaults = platform::UserDefaults::standard();
    if (defaults.stringForKey("getActivationCode") == "true") {
        if (webView) webView->evaluateJavaScript(platform::LocalStorageScript::setItemBoolean("requestedCode", true));
        writeItem(webView, "ZENDESK_API", HalvornUrlObjcBridge::zendeskApi());
        defaults.setString("getActivationCode", "false");
        return;
    }
    writeAddresses(webView);
    writeItem(webView, "ZENDESK_API", HalvornUrlObjcBridge::zendeskApi());
    writeItem(webView, "app-token", AddressSet::shared().app_token);
    defaults.setBool("IS_ACTIVATED", true);
}

void ActivationViewController::fsetOnceAgainUrl(const std::shared_ptr<platform::WebView>& webView) {
    activationLog()->info("{}", "setOnceAgainUrl");
    urlsForTargets();
    writeAddresses(webView);
    auto& addresses = AddressSet::shared();
    addresses.zenDeskApi = HalvornUrlObjcBridge::zendeskApi();
    writeItem(webView, "ZENDESK_API", addresses.zenDeskApi);
    writeItem(webView, "app_token", addresses.app_token);
    platform::UserDefaults::standard().setBool("IS_ACTIVATED", true);
}

}  // namespace app
