#pragma once

namespace platform {

// The motion sensor recorder, as far as the Motion & Fitness authorisation goes. Tests set it.
class SensorRecorder {
public:
    enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    static AuthorizationStatus authorizationStatus();
    static bool isAuthorizedForRecording();

    static void setAuthorizationStatusForTests(AuthorizationStatus status);
    static void resetForTests();
};

}  // namespace platform
