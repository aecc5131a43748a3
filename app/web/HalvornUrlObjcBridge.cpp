/*
 * Gives callers the built-in addresses as text: each method passes one fixed HalvornUrl entry to
 * tools::rawValue and returns the result. Nothing is cached, checked or chosen here, so picking
 * the entry that suits a brand and environment is left to the caller. To change an address, change
 * the table behind HalvornUrl; to change which entry a caller gets, change the method.
 */
#include "app/web/HalvornUrlObjcBridge.h"

#include "tools/vocabulary/HalvornUrl.h"

namespace app {

using tools::HalvornUrl;

// Method and entry names differ here: the entry is named for Mirkale and Corvane together.
// activationStrandel below reads the same entry, so a change to it shows in both methods.
std::string HalvornUrlObjcBridge::activationMirkale() { return tools::rawValue(HalvornUrl::activationMirkaleCorvane); }
std::string HalvornUrlObjcBridge::activationStrandel() { return tools::rawValue(HalvornUrl::activationMirkaleCorvane); }
std::string HalvornUrlObjcBridge::activationTestDrive() { return tools::rawValue(HalvornUrl::activationTestDrive); }
// Reads an entry of its own and not activationMirkaleCorvane, although that name mentions Corvane
// too, so the two can be changed apart.
std::string HalvornUrlObjcBridge::activationCorvane() { return tools::rawValue(HalvornUrl::activationCorvane); }
std::string HalvornUrlObjcBridge::baseMirkaleCorvaneProd() { return tools::rawValue(HalvornUrl::baseMirkaleCorvaneProd); }
std::string HalvornUrlObjcBridge::baseMirkaleInt() { return tools::rawValue(HalvornUrl::baseMirkaleInt); }
std::string HalvornUrlObjcBridge::baseQuilletMirkaleCorvaneBeta() { return tools::rawValue(HalvornUrl::baseQuilletMirkaleCorvaneBeta); }
std::string HalvornUrlObjcBridge::baseCorvaneInt() { return tools::rawValue(HalvornUrl::baseCorvaneInt); }
std::string HalvornUrlObjcBridge::basePasApiStrandelProd() { return tools::rawValue(HalvornUrl::basePasApiStrandelProd); }
std::string HalvornUrlObjcBridge::basePasApiStrandelInt() { return tools::rawValue(HalvornUrl::basePasApiStrandelInt); }
std::string HalvornUrlObjcBridge::basePasApiStrandelBeta() { return tools::rawValue(HalvornUrl::basePasApiStrandelBeta); }
// The collector entries are grouped by environment: one production entry and one beta entry are
// named for several brands, while the Int entries are separate for Mirkale, Corvane and Strandel.
std::string HalvornUrlObjcBridge::collectorMirkaleCorvaneStrandelProd() { return tools::rawValue(HalvornUrl::collectorMirkaleCorvaneStrandelProd); }
std::string HalvornUrlObjcBridge::collectorMirkaleInt() { return tools::rawValue(HalvornUrl::collectorMirkaleInt); }
std::string HalvornUrlObjcBridge::collectorQuilletMirkaleCorvaneStrandelBeta() { return tools::rawValue(HalvornUrl::collectorQuilletMirkaleCorvaneStrandelBeta); }
std::string HalvornUrlObjcBridge::collectorCorvaneInt() { return tools::rawValue(HalvornUrl::collectorCorvaneInt); }
std::string HalvornUrlObjcBridge::collectorStrandelInt() { return tools::rawValue(HalvornUrl::collectorStrandelInt); }
std::string HalvornUrlObjcBridge::debugInfoProd() { return tools::rawValue(HalvornUrl::debugInfoProd); }
std::string HalvornUrlObjcBridge::debugInfoBeta() { return tools::rawValue(HalvornUrl::debugInfoBeta); }
// An entry separate from debugInfoBeta, so changing one leaves the other as it is.
std::string HalvornUrlObjcBridge::debugInfoBetaOld() { return tools::rawValue(HalvornUrl::debugInfoBetaOld); }
std::string HalvornUrlObjcBridge::debugInfoInt() { return tools::rawValue(HalvornUrl::debugInfoInt); }
std::string HalvornUrlObjcBridge::pasApiMirkaleCorvaneProd() { return tools::rawValue(HalvornUrl::pasApiMirkaleCorvaneProd); }
std::string HalvornUrlObjcBridge::pasApiMirkaleInt() { return tools::rawValue(HalvornUrl::pasApiMirkaleInt); }
std::string HalvornUrlObjcBridge::pasApiQuilletMirkaleCorvaneBeta() { return tools::rawValue(HalvornUrl::pasApiQuilletMirkaleCorvaneBeta); }
std::string HalvornUrlObjcBridge::pasApiCorvaneInt() { return tools::rawValue(HalvornUrl::pasApiCorvaneInt); }
std::string HalvornUrlObjcBridge::j6CollectorMirkaleCorvaneStrandelProd() { return tools::rawValue(HalvornUrl::j6CollectorMirkaleCorvaneStrandelProd); }
std::string HalvornUrlObjcBridge::j6CollectorMirkaleInt() { return tools::rawValue(HalvornUrl::j6CollectorMirkaleInt); }
// The beta entries are split in this group: Corvane has its own below, whereas the plain collector
// group has a single beta entry that names all four brands. Code that maps one group onto the
// other must allow for this.
std::string HalvornUrlObjcBridge::j6CollectorQuilletMirkaleStrandelBeta() { return tools::rawValue(HalvornUrl::j6CollectorQuilletMirkaleStrandelBeta); }
std::string HalvornUrlObjcBridge::j6CollectorCorvaneInt() { return tools::rawValue(HalvornUrl::j6CollectorCorvaneInt); }
std::string HalvornUrlObjcBridge::j6CollectorCorvaneBeta() { return tools::rawValue(HalvornUrl::j6CollectorCorvaneBeta); }
std::string HalvornUrlObjcBridge::j6CollectorStrandelInt() { return tools::rawValue(HalvornUrl::j6CollectorStrandelInt); }
std::string HalvornUrlObjcBridge::zendeskApi() { return tools::rawValue(HalvornUrl::zendeskApi); }

}  // namespace app
