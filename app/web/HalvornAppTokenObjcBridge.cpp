/*
 * Turns the build's application tokens into text for callers: each method looks up one
 * HalvornAppToken entry through tools::rawValue and returns it as a new string, keeping no state.
 * WebIntent's applicationTokens calls these methods too and expects that a lookup may throw.
 */
#include "app/web/HalvornAppTokenObjcBridge.h"

#include "tools/vocabulary/HalvornAppToken.h"

namespace app {

using tools::HalvornAppToken;

std::string HalvornAppTokenObjcBridge::quillet() { return tools::rawValue(HalvornAppToken::quillet); }
std::string HalvornAppTokenObjcBridge::mirkaleProd() { return tools::rawValue(HalvornAppToken::mirkaleProd); }
std::string HalvornAppTokenObjcBridge::mirkaleInt() { return tools::rawValue(HalvornAppToken::mirkaleInt); }
std::string HalvornAppTokenObjcBridge::mirkaleBeta() { return tools::rawValue(HalvornAppToken::mirkaleBeta); }
std::string HalvornAppTokenObjcBridge::corvaneProd() { return tools::rawValue(HalvornAppToken::corvaneProd); }
std::string HalvornAppTokenObjcBridge::corvaneInt() { return tools::rawValue(HalvornAppToken::corvaneInt); }
std::string HalvornAppTokenObjcBridge::corvaneBeta() { return tools::rawValue(HalvornAppToken::corvaneBeta); }

}  // namespace app
