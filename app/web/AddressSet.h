#pragma once
#include <string>

namespace app {

// The back-end addresses and the application token handed to the web UI: one set for the process,
// empty until the first refill, refilled from the build's target before every local-storage
// injection and shared with the enrolment screen. Main thread only.
struct AddressSet {
    std::string baseUrl;
    std::string collectorUrl;
    std::string j6CollectorUrl;
    std::string pasApiUrl;
    std::string app_token;  // a secret: never logged
    std::string zenDeskApi;

    static AddressSet& shared();
    static void resetForTests();
};

}  // namespace app
