/*
 * Builds the text form of a Tools error once, at construction, from the case's name and the
 * escaped reason. Because the text is stored, what() only hands out a pointer into the object and
 * cannot fail.
 */
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {
// The array's size is fixed by caseCount, so a surplus name fails to compile but a missing one
// leaves a null pointer at the end; add name, case and count together.
const char* const toolsExceptionsNames[ToolsExceptions::caseCount] = {
    "AesEncryption",
    "AesDecryption",
    "AesSecretKey",
    "Conversion",
    "ConfigurationMonitor",
    "EncryptedEntityController",
    "DatabaseManager",
    "DebugInfo",
    "DebugInfoContent",
    "DebugInfoController",
    "DebugInfoTransmitter",
    "EncryptedEntityException",
    "EntityTransmitter",
    "HttpRequestBuilder",
    "JSONBuilder",
    "NotificationConfig",
    "NoEnvironment",
    "NoUserSession",
    "Realm",
    "RealmDebugInfo",
    "RealmEncryptedEntity",
    "RsaDecryption",
    "RsaEncryption",
    "RsaMessage",
    "RsaPublicKeyOrUserId",
    "RsaPublicKey",
    "RsaPrivateKey",
    "SecKeyCreateWithData",
    "SecKeyConversion",
    "Session",
    "TransmitWorker",
    "TransmitFailed",
    "UnitTest",
    "UserId",
};
}  // namespace

ToolsExceptions::ToolsExceptions(Case errorCase, std::string reason) : case_(errorCase), reason_(std::move(reason)) {
    description_ = caseName(case_);
    description_ += "(reason: \"";
    // Reads the member, as the parameter has been moved from. A reason of a"b in Session becomes
    // Session(reason: "a\"b").
    for (char c : reason_) {
        if (c == '"' || c == '\\') {
            description_ += '\\';
            description_ += c;
        } else if (c == '\n') {
            description_ += "\\n";
        } else {
            description_ += c;
        }
    }
    description_ += "\")";
}

const char* ToolsExceptions::caseName(Case errorCase) {
    int n = static_cast<int>(errorCase);
    return n >= 0 && n < caseCount ? toolsExceptionsNames[n] : "Unknown";
}

// Rethrows to recover the error's type; the pointer must not be null.
std::string ToolsExceptions::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ToolsExceptions& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tools
