#pragma once
#include <exception>
#include <string>

namespace tools {

// The error type of the Tools library: one case per area, each carrying a reason text.
// what() gives the text form: the case name and the quoted reason, Session(reason: "...").
class ToolsExceptions : public std::exception {
public:
    // The order is an interface: other deliverables name a case by its number.
    enum Case {
        AesEncryption,
        AesDecryption,
        AesSecretKey,
        Conversion,
        ConfigurationMonitor,
        EncryptedEntityController,
        DatabaseManager,
        DebugInfo,
        DebugInfoContent,
        DebugInfoController,
        DebugInfoTransmitter,
        EncryptedEntityException,
        EntityTransmitter,
        HttpRequestBuilder,
        JSONBuilder,
        NotificationConfig,
        NoEnvironment,
        NoUserSession,
        Realm,
        RealmDebugInfo,
        RealmEncryptedEntity,
        RsaDecryption,
        RsaEncryption,
        RsaMessage,
        RsaPublicKeyOrUserId,
        RsaPublicKey,
        RsaPrivateKey,
        SecKeyCreateWithData,
        SecKeyConversion,
        Session,
        TransmitWorker,
        TransmitFailed,
        UnitTest,
        UserId,
    };
    static constexpr int caseCount = 34;

    ToolsExceptions(Case errorCase, std::string reason);

    Case errorCase() const { return case_; }
    const std::string& reason() const { return reason_; }
    static const char* caseName(Case errorCase);
    // Case name, then the reason in quotes with quote, backslash and line feed escaped.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // The text form of any caught error: this type's description, another exception's what(),
    // else "unknown error". For log lines and wrapping reasons.
    static std::string describe(std::exception_ptr error);

    bool operator==(const ToolsExceptions& other) const {
        return case_ == other.case_ && reason_ == other.reason_;
    }

private:
    Case case_;
    std::string reason_;
    std::string description_;
};

}  // namespace tools
