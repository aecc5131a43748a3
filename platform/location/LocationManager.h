#pragma once

namespace platform {

// The location manager, as far as permissions go: the process-wide authorisation, whether
// location services are on, and the per-manager background-updates flag. Tests set the
// authorisation and the answer the user gives to a request.
class LocationManager {
public:
    enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorizedAlways = 3, authorizedWhenInUse = 4 };

    static AuthorizationStatus authorizationStatus();
    static bool locationServicesEnabled();

    // Asks for permission to use the location at all times; a status still not determined
    // takes the answer set for tests (none: the prompt stays unanswered).
    void requestAlwaysAuthorization();
    bool allowsBackgroundLocationUpdates() const { return allowsBackgroundLocationUpdates_; }
    void setAllowsBackgroundLocationUpdates(bool allows) { allowsBackgroundLocationUpdates_ = allows; }

    static void setAuthorizationStatusForTests(AuthorizationStatus status);
    static void setLocationServicesEnabledForTests(bool enabled);
    static void setAlwaysRequestAnswerForTests(AuthorizationStatus answer);
    // How many always-requests were made since the last reset.
    static int alwaysAuthorizationRequests();
    static void resetForTests();

private:
    bool allowsBackgroundLocationUpdates_ = false;
};

}  // namespace platform
