#pragma once
#include <string>

namespace app {

// The built-in back-end addresses as the screens ask for them, one class method each; each gives
// the text of the table entry of the same name (hosts are settings of the build).
class HalvornUrlObjcBridge {
public:
    static std::string activationMirkale();
    // The Mirkale and Corvane enrolment address: nothing calls it, and the support site's entry
    // of the same name serves a test drive, not an enrolment.
    static std::string activationStrandel();
    static std::string activationTestDrive();
    static std::string activationCorvane();
    static std::string baseMirkaleCorvaneProd();
    static std::string baseMirkaleInt();
    static std::string baseQuilletMirkaleCorvaneBeta();
    static std::string baseCorvaneInt();
    static std::string basePasApiStrandelProd();
    static std::string basePasApiStrandelInt();
    static std::string basePasApiStrandelBeta();
    static std::string collectorMirkaleCorvaneStrandelProd();
    static std::string collectorMirkaleInt();
    static std::string collectorQuilletMirkaleCorvaneStrandelBeta();
    static std::string collectorCorvaneInt();
    static std::string collectorStrandelInt();
    static std::string debugInfoProd();
    static std::string debugInfoBeta();
    static std::string debugInfoBetaOld();
    static std::string debugInfoInt();
    static std::string pasApiMirkaleCorvaneProd();
    static std::string pasApiMirkaleInt();
    static std::string pasApiQuilletMirkaleCorvaneBeta();
    static std::string pasApiCorvaneInt();
    static std::string j6CollectorMirkaleCorvaneStrandelProd();
    static std::string j6CollectorMirkaleInt();
    static std::string j6CollectorQuilletMirkaleStrandelBeta();
    static std::string j6CollectorCorvaneInt();
    static std::string j6CollectorCorvaneBeta();
    static std::string j6CollectorStrandelInt();
    static std::string zendeskApi();

private:
    HalvornUrlObjcBridge() = default;
};

}  // namespace app
