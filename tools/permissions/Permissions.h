#pragma once
#include <memory>

#include "platform/location/LocationManager.h"

namespace tools {

// Asks for the location authorisation that background recording needs, and checks the Motion
// & Fitness authorisation, warning the user with a local notification while it is missing.
class Permissions {
public:
    static Permissions& sharedInstance();
    static void resetForTests();
    virtual ~Permissions() = default;

    // Replaceable by callers; a request after it was cleared makes a new one.
    std::shared_ptr<platform::LocationManager> locationManager;

    virtual void requestLocationPermissions();
    // True when authorised (and the warning is withdrawn); otherwise the warning is sent again.
    virtual bool isMotionAndFitnessEnabled();
    virtual void sendMotionFitnessNotification();
    virtual void cancelMotionFitnessNotifications();

    static constexpr const char* warningTitle = "Permissions needed";
    static constexpr const char* warningBody =
        "Please enable \u201CMotion & Fitness\u201D in settings, for trip recording. NOTIFICATION TYPE ";
    static constexpr double warningDelay = 4.0;

protected:
    Permissions();
};

}  // namespace tools
