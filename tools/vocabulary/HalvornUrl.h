#pragma once
#include <string>

#include "tools/vocabulary/RawValue.h"

namespace tools {

// The back end's endpoint URLs by client, stage and service. Each is a base address followed by
// a fixed path; the base address is the configuration's "urls.<case name>" when set, else the
// host of the entry's role under "hosts". The case order is an interface.
enum class HalvornUrl {
    activationMirkaleCorvane,
    activationStrandel,
    activationTestDrive,
    activationCorvane,
    actionJ6EndConfigurationMirkale,
    baseMirkaleCorvaneProd,
    baseMirkaleInt,
    baseQuilletMirkaleCorvaneBeta,
    baseCorvaneInt,
    basePasApiStrandelProd,
    basePasApiStrandelInt,
    basePasApiStrandelBeta,
    collectorMirkaleCorvaneStrandelProd,
    collectorMirkaleInt,
    collectorQuilletMirkaleCorvaneStrandelBeta,
    collectorCorvaneInt,
    collectorStrandelInt,
    debugInfoProd,
    debugInfoBeta,
    debugInfoBetaOld,
    debugInfoInt,
    testEntityTransmitter,
    pasApiMirkaleCorvaneProd,
    pasApiMirkaleInt,
    pasApiQuilletMirkaleCorvaneBeta,
    pasApiCorvaneInt,
    j6CollectorMirkaleCorvaneStrandelProd,
    j6CollectorMirkaleInt,
    j6CollectorQuilletMirkaleStrandelBeta,
    j6CollectorCorvaneInt,
    j6CollectorCorvaneBeta,
    j6CollectorStrandelInt,
    zendeskApi,
};

constexpr int caseCount(HalvornUrl) { return 33; }
const char* caseName(HalvornUrl value);
// Throws platform::ConfigurationError naming the key when the host setting is missing.
std::string rawValue(HalvornUrl value);

}  // namespace tools
