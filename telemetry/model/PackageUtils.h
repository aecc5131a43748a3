#pragma once

namespace telemetry {

// How this installation was delivered.
class PackageUtils {
public:
    // True only for an installation from the store itself: a receipt is present and it is not a
    // sandbox receipt (development and test builds carry "sandboxReceipt"; builds from no store
    // carry none).
    static bool isAppStoreDeployment();
};

}  // namespace telemetry
