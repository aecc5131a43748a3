#pragma once
#include <optional>
#include <ostream>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"

namespace tools {

// A telematics device paired with the user. The archive keys are a stored format. `aesKey`
// is key material: it is carried as given and never shown in any text form.
class Device : public platform::KeyedArchiving {
public:
    // Process-wide kind words, compared ignoring letter case.
    static std::string VIRTUAL_DEVICE_TYPE;
    static std::string J6_DEVICE_TYPE;
    static std::string XT2160_DEVICE_TYPE;
    static constexpr const char* archiveName = "Tools.Device";

    // Throws ToolsExceptions Session when the type ("type cannot be nil") or the uid
    // ("uid cannot be nil") is absent; empty texts are accepted.
    Device(std::optional<std::string> type, std::optional<std::string> uid);
    // Reads an archived device; missing or wrongly typed entries take their defaults.
    explicit Device(const platform::KeyedUnarchiver& coder);

    // Absent texts read as "", absent dates as the current time (read afresh each time).
    std::string thisType() const { return type_.value_or(""); }
    std::string thisUid() const { return uid_.value_or(""); }
    std::string thisSerial() const { return serial_.value_or(""); }
    std::string thisExternalVehicleId() const { return externalVehicleId_.value_or(""); }
    std::string thisConfig() const { return config_.value_or(""); }
    std::string thisAesKey() const { return aesKey_.value_or(""); }
    std::string thisCompanyId() const { return companyId_.value_or(""); }
    double thisStart() const;  // seconds since 1970
    double thisEnd() const;
    bool hasStart() const { return start_.has_value(); }
    bool hasEnd() const { return end_.has_value(); }

    void setThisType(std::string value) { type_ = std::move(value); }
    void setThisUid(std::string value) { uid_ = std::move(value); }
    void setThisSerial(std::string value) { serial_ = std::move(value); }
    void setThisExternalVehicleId(std::string value) { externalVehicleId_ = std::move(value); }
    void setThisConfig(std::string value) { config_ = std::move(value); }
    void setThisAesKey(std::string value) { aesKey_ = std::move(value); }
    void setThisCompanyId(std::string value) { companyId_ = std::move(value); }
    void setThisStart(double secondsSince1970) { start_ = secondsSince1970; }
    void setThisEnd(double secondsSince1970) { end_ = secondsSince1970; }

    bool isActive() const;
    bool isAutonomous() const;
    bool isTetheringCapable() const;
    bool isVirtual() const;

    // Equal uids, compared exactly.
    bool operator==(const Device& other) const { return thisUid() == other.thisUid(); }
    long hashcode() const;

    // Type and uid only: no key material.
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const Device& device) { return out << device.description(); }

    std::string archiveClassName() const override { return archiveName; }
    void encode(platform::KeyedArchiver& coder) const override;

private:
    std::optional<std::string> type_;
    std::optional<std::string> uid_;
    std::optional<std::string> serial_;
    std::optional<std::string> externalVehicleId_;
    std::optional<std::string> config_;
    std::optional<std::string> aesKey_;
    std::optional<std::string> companyId_;
    std::optional<double> start_;
    std::optional<double> end_;
};

}  // namespace tools
