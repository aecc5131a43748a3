#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "telemetry/model/EventCode.h"
#include "telemetry/model/Record.h"

namespace telemetry {

class Trip;

// One notable moment of a trip (movement start or stop, acceleration, braking, heading change,
// fix gained or lost ...). The trip engine creates and fills it; the recording service saves it
// into its trip's event list; the uploader turns it into a flat dictionary of texts.
class Event : public Record {
public:
    // The trip engine's marker of a value not yet known.
    static constexpr double NOT_SET = -1000.0;

    // A new, unstored event: dated now, position unknown, code 0, no trip.
    Event();
    explicit Event(const nlohmann::json& values);

    static const Class& recordClass();
    const Class& typeClass() const override;

    // Stored, in declaration order.
    double acceleration = 0.0;
    double bv = 0.0;
    platform::Date date;  // the moment of creation until filled
    double deceleration = 0.0;
    int64_t ev = 0;
    int64_t gpsFix = 0;
    std::string gt;
    int64_t hd = 0;
    double hp = 0.0;
    int64_t ids = 0;
    double odometer = 0.0;
    int64_t sv = 0;
    std::string uid;
    int64_t code = 0;
    double latitude = NOT_SET;
    double longitude = NOT_SET;
    double altitude = NOT_SET;
    double speed = 0.0;
    double direction = 0.0;
    std::optional<std::string> cq;
    std::string ph;
    std::string adc;
    std::string inio;
    std::string outio;
    double acc_x = 0.0;
    double acc_y = 0.0;
    double acc_z = 0.0;
    int64_t seq = 0;
    std::optional<std::string> tripId;  // the owning trip's id (column "trip")

    // The owning trip as stored now, if linked.
    std::optional<Trip> trip() const;
    // The case name of `code`, or "INVALID CODE " and the number.
    std::string name() const;

    // Fills the event for the stored trip `tripId`; with no such trip nothing changes.
    void initialisation(const std::string& tripId, int64_t eventCode, const std::string& uid, platform::Date utcDate,
                        double latitude, double longitude, double altitude, double speed, double heading,
                        int64_t satellitesInView, double hdop, double batteryLevel, const std::string& cq,
                        double odometer, int64_t gpsFix, const std::string& gt, double acceleration,
                        double deceleration, const std::string& ph, const std::string& adc, const std::string& inIO,
                        const std::string& outIO);
    // Appends the event to the end of the stored trip's event list, then writes its raw row. No
    // failure reaches the caller.
    void saveEventToDatabase(const std::string& tripId);
    // The 18-entry upload dictionary.
    std::map<std::string, std::string> toDictionary() const;
    // The upload dictionary of a stored event's row (read with selectSql()), written as the
    // dictionary of the event loaded from it would be; and that row's event code.
    static void writeDictionary(JsonWriter& writer, const tools::SqlRow& row);
    static int64_t codeOf(const tools::SqlRow& row);
    void setEventCode(int64_t value) { code = value; }

protected:
    tools::SqlValue column(std::size_t index) const override;
    void setColumn(std::size_t index, const tools::SqlValue& value) override;
    void bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const override;
};

}  // namespace telemetry
