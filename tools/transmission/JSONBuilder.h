#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

// The JSON texts of the upload records: the encrypted record's upload body and the debug-info
// record's text, written member by member in their fixed order with proper escaping, and the
// reverse step from text to dictionary. Bodies are never logged.
//
// The record forms take any record type with the getters the record classes offer
// (EncryptedEntity, DebugInfo); absent records are passed as null pointers.
class JSONBuilder {
public:
    template <class EncryptedEntity>
    static std::string buildJson(const EncryptedEntity* forEncryptedEntity) {
        if (!forEncryptedEntity) throw ToolsExceptions(ToolsExceptions::JSONBuilder, "encryptedEntity cannot be nil.");
        const auto& e = *forEncryptedEntity;
        std::string data = e.thisData();
        std::string secret = e.thisSecret();
        std::string userId = e.thisUserId();
        std::string timeStamp = e.thisTimeStamp();
        return encryptedBody(data, secret, userId, timeStamp);
    }

    template <class DebugInfo>
    static std::string convertDebugInfoToJsonString(const DebugInfo* fromDebugInfo) {
        if (!fromDebugInfo) throw ToolsExceptions(ToolsExceptions::JSONBuilder, "debugInfo cannot be nil.");
        const auto& d = *fromDebugInfo;
        DebugInfoFields fields;
        fields.event = d.thisEvent();
        fields.uid = d.thisUid();
        fields.companyId = d.thisCompanyId();
        fields.type = d.thisType();
        fields.name = d.thisName();
        fields.phoneManufacturer = d.thisPhoneManufacturer();
        fields.gpsLevel = d.thisGpsLevel();
        fields.os = d.thisOs();
        fields.appVersion = d.thisAppVersion();
        fields.userId = d.thisUserId();
        fields.batteryLevel = d.thisBatteryLevel();
        fields.phoneModel = d.thisPhoneModel();
        for (const auto& [key, value] : d.thisDebugInfoContent()) fields.content.emplace_back(key, value);
        return debugInfoText(fields);
    }

    static nlohmann::json convertJsonStringToDict(const std::optional<std::string>& fromJsonString);

    // The values the debug-info text is made of, content in the map's own order.
    struct DebugInfoFields {
        std::string event, uid, companyId;
        int64_t type = 0;
        std::string name, phoneManufacturer, gpsLevel, os, appVersion, userId, batteryLevel, phoneModel;
        std::vector<std::pair<std::string, std::string>> content;
    };
    // {"event":..,"name":"test","secret":..,"user_id":..,"timestamp":<number>}. The time stamp must
    // read whole as a number; it is written as the JSON number it reads as.
    static std::string encryptedBody(const std::string& data, const std::string& secret, const std::string& userId,
                                     const std::string& timeStamp);
    static std::string debugInfoText(const DebugInfoFields& fields);
};

}  // namespace tools
