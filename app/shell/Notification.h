#pragma once
#include <string>

namespace app {

// Shows a short text to the user as a local notification one second later, while trip
// notifications are switched on. Callers apply their own debug gates first.
class Notification {
public:
    // `msg` is a localisation key: shown translated, or unchanged without an entry.
    static void postUINotification(const std::string& msg);
};

}  // namespace app
