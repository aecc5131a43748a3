/*
 * Shared steps behind the buildRequest templates: checking the URL and turning a caught exception
 * into the builder's own error.
 */
#include "tools/transmission/HttpRequestBuilder.h"

namespace tools {

// Call only inside a catch block: rethrowing the current exception needs one to exist.
ToolsExceptions HttpRequestBuilder::wrapped(const std::string& prefix) {
    std::string text;
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const ToolsExceptions& e) {
        text = e.description();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    return error(prefix + text + ".");
}

HttpRequest HttpRequestBuilder::post(const std::string& url) {
    if (!HttpClient::isValidUrl(url)) throw error("url is not a valid URL.");
    return HttpRequest::make("POST", url);
}

}  // namespace tools
