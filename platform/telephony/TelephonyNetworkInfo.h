#pragma once
#include <optional>
#include <string>

namespace platform {

// The SIM's carrier as the phone reports it.
struct Carrier {
    std::string carrierName;
    std::optional<std::string> mobileCountryCode;
    std::optional<std::string> mobileNetworkCode;
};

// The cellular radio: its current access technology and the subscriber's carrier. The radio
// is process-wide; this machine has none (no technology, no carrier) until a test or the
// command line sets one. A change of technology posts `radioAccessTechnologyDidChangeNotification`
// on the thread that made the change (sender: the new technology text, none when it went away).
class TelephonyNetworkInfo {
public:
    static constexpr const char* radioAccessTechnologyDidChangeNotification = "CTRadioAccessTechnologyDidChangeNotification";
    static constexpr const char* radioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
    static constexpr const char* radioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
    static constexpr const char* radioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";

    std::optional<std::string> currentRadioAccessTechnology() const;
    std::optional<Carrier> subscriberCellularProvider() const;

    // Posts the change notification when the technology differs from the current one.
    static void setRadioAccessTechnology(std::optional<std::string> technology);
    static void setSubscriberCellularProvider(std::optional<Carrier> carrier);
    static void resetForTests();
};

}  // namespace platform
