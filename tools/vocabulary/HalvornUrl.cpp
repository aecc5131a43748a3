/*
 * Builds the back end's endpoint addresses from a table that gives each case a name, a host role
 * and a path. A lookup checks the case number, takes the base address from the configuration and
 * appends the path. Finished addresses are kept per thread and dropped when the configuration's
 * serial number changes, so later calls only copy a string.
 */
#include "tools/vocabulary/HalvornUrl.h"

#include <array>
#include <optional>

#include "platform/foundation/Configuration.h"

namespace tools {

namespace {
// The name serves both as the text of caseName and as the key under "urls.", so renaming it also
// changes which override setting is read.
struct Entry {
    const char* name;
    const char* hostRole;  // member of "hosts" in the configuration
    const char* path;
};
// Rows follow the enum's order, since the case number is the index. Cases may share role and path,
// as baseMirkaleInt and baseCorvaneInt do; without overrides their addresses are equal, and
// fromRawValue returns the earlier one.
const Entry entries[] = {
    {"activationMirkaleCorvane", "sandboxAuthentication", "/1.0/authentication/activation"},
    {"activationStrandel", "support", "/api/activateTestDrive"},
    {"activationTestDrive", "beta", "/activation"},
    {"activationCorvane", "beta", "/activation/corvane-beta"},
    {"actionJ6EndConfigurationMirkale", "beta", "/1.0/event"},
    {"baseMirkaleCorvaneProd", "production", "/gamify/api"},
    {"baseMirkaleInt", "integration", "/gamify/api"},
    {"baseQuilletMirkaleCorvaneBeta", "beta", "/gamify/api"},
    {"baseCorvaneInt", "integration", "/gamify/api"},
    {"basePasApiStrandelProd", "production", "/strandel/strandelApi"},
    {"basePasApiStrandelInt", "integration", "/strandel/strandelApi"},
    {"basePasApiStrandelBeta", "beta", "/strandel/strandelApi"},
    {"collectorMirkaleCorvaneStrandelProd", "production", "/1.0/pellicor"},
    {"collectorMirkaleInt", "integration", "/1.0/pellicor"},
    {"collectorQuilletMirkaleCorvaneStrandelBeta", "beta", "/1.0/pellicor"},
    {"collectorCorvaneInt", "integration", "/1.0/pellicor"},
    {"collectorStrandelInt", "integrationCollector", "/1.0/pellicor"},
    {"debugInfoProd", "production", "/1.0/debug"},
    {"debugInfoBeta", "beta", "/1.0/debug"},
    {"debugInfoBetaOld", "debugCollectorOld", "/1.0/debug"},
    {"debugInfoInt", "integration", "/1.0/debug"},
    {"testEntityTransmitter", "integration", "/2.0/j6"},
    {"pasApiMirkaleCorvaneProd", "production", "/api"},
    {"pasApiMirkaleInt", "integration", "/api"},
    {"pasApiQuilletMirkaleCorvaneBeta", "beta", "/api"},
    {"pasApiCorvaneInt", "integration", "/api"},
    {"j6CollectorMirkaleCorvaneStrandelProd", "production", "/1.0/j6"},
    {"j6CollectorMirkaleInt", "integration", "/1.0/j6"},
    {"j6CollectorQuilletMirkaleStrandelBeta", "beta", "/1.0/j6"},
    {"j6CollectorCorvaneInt", "integration", "/1.0/j6"},
    {"j6CollectorCorvaneBeta", "beta", "/2.0/j6"},
    {"j6CollectorStrandelInt", "integrationCollector", "/1.0/j6"},
    {"zendeskApi", "helpDesk", "/api/v2"},
};
static_assert(sizeof(entries) / sizeof(entries[0]) == caseCount(HalvornUrl{}));
}  // namespace

const char* caseName(HalvornUrl value) {
    int n = static_cast<int>(value);
    return n >= 0 && n < caseCount(value) ? entries[n].name : "";
}

std::string rawValue(HalvornUrl value) {
    int n = static_cast<int>(value);
    if (n < 0 || n >= caseCount(value)) return {};
    const auto& settings = platform::Configuration::shared();
    // The web UI's addresses are injected ten times a second: each is made once per configuration.
    struct Made {
        uint64_t configuration = 0;
        std::array<std::optional<std::string>, caseCount(HalvornUrl{})> addresses;
    };
    // One cache per thread, so filling it needs no lock.
    thread_local Made made;
    // Must run before the slot is read: a new serial empties all slots, otherwise addresses from
    // the previous configuration would be returned.
    if (made.configuration != settings.serial()) made = {settings.serial(), {}};
    auto& address = made.addresses[static_cast<std::size_t>(n)];
    if (!address) {
        // For activationTestDrive, "urls.activationTestDrive" wins if set, else "hosts.beta";
        // "/activation" follows either one. If the host lookup throws, the slot stays empty and
        // the next call tries again.
        auto base = settings.optionalString(std::string("urls.") + entries[n].name);
        if (!base) base = settings.string(std::string("hosts.") + entries[n].hostRole);
        address = *base + entries[n].path;
    }
    return *address;
}

}  // namespace tools
