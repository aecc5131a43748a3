/*
 * Judges how the app was installed from its receipt's URL alone; the receipt itself is not read.
 */
#include "telemetry/model/PackageUtils.h"

#include <string>

#include "platform/foundation/Bundle.h"

namespace telemetry {

bool PackageUtils::isAppStoreDeployment() {
    auto receipt = platform::Bundle::appStoreReceiptURL();
    if (!receipt) return false;
    return receipt->string().find("sandboxReceipt") == std::string::npos;
}

}  // namespace telemetry
