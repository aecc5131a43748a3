#pragma once
#include <string>

namespace platform {

// A failure of the location services, with the phone's error codes.
struct LocationError {
    enum Code { locationUnknown = 0, denied = 1, network = 2 };

    int code = locationUnknown;
    std::string localizedDescription;

    static LocationError make(int code);
};

}  // namespace platform
