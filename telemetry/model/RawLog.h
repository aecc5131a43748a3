#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "telemetry/model/Record.h"
#include "telemetry/service/Location.h"

namespace telemetry {

class Event;
class RunningTrip;
class Trip;

// One diagnostic line of a trip: a position fix, a timer change, the start or stop, or an event.
// Written once into its trip's raw-row list and uploaded with the trip.
class RawLog : public Record {
public:
    // A new, unstored row stamped now.
    RawLog();
    explicit RawLog(const nlohmann::json& values);

    static const Class& recordClass();
    const Class& typeClass() const override;

    // Stored, in declaration order.
    double acc_x = 0.0;
    double acc_y = 0.0;
    double acc_z = 0.0;
    double acceleration = 0.0;
    double accuracy = 0.0;
    double deceleration = 0.0;
    double distanceFromLastLocation = 0.0;
    double heading = 0.0;
    double latitude = 0.0;
    double longitude = 0.0;
    double speed = 0.0;
    double speedFromPosition = 0.0;
    double timeFromLastPosition = 0.0;
    double timestamp = 0.0;  // milliseconds since 1970
    std::string type;
    std::string value;
    std::string battery;
    std::string device;
    std::string sdk;
    std::optional<std::string> tripId;  // the owning trip's id (column "trip")

    std::optional<Trip> trip() const;

    // Fills this row and stores it at the end of the stored trip's raw-row list.
    void create(const std::string& tripId, const std::string& type, const std::string& value, double latitude = 0.0,
                double longitude = 0.0, double speed = 0.0, double heading = 0.0, double accuracy = 0.0,
                double acceleration = 0.0, double deceleration = 0.0, double timestamp = 0.0,
                double distanceFromLastLocation = 0.0, double timeFromLastPosition = 0.0,
                double speedFromPosition = 0.0);
    // A text line without position, stamped now. Nothing happens when the trip is not stored.
    void addLog(const std::string& tripId, const std::string& type, const std::string& value);
    // addLog inside the caller's write transaction: a failure throws tools::DatabaseError, so the
    // caller's whole change is kept or dropped as one.
    void addLogIn(tools::Database& db, const std::string& tripId, const std::string& type, const std::string& value);
    // A line for one position fix.
    void addLocation(const std::string& tripId, const Location& location, const std::string& type,
                     const std::string& value);
    // A line for one event.
    void addEvent(const std::string& tripId, const Event& event);

    // "plug_" or "unplug_" and the battery level in whole per cent.
    std::string batteryLevel() const;
    // The 16-entry upload dictionary.
    std::map<std::string, std::string> toDictionary() const;
    // The upload dictionary of a stored row (read with selectSql()), written as the dictionary
    // of the row loaded from it would be.
    static void writeDictionary(JsonWriter& writer, const tools::SqlRow& row);

protected:
    tools::SqlValue column(std::size_t index) const override;
    void setColumn(std::size_t index, const tools::SqlValue& value) override;
    void bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const override;

private:
    void fill(const std::string& type, const std::string& value, double latitude, double longitude, double speed,
              double heading, double accuracy, double acceleration, double deceleration, double timestamp,
              double distanceFromLastLocation = 0.0, double timeFromLastPosition = 0.0,
              double speedFromPosition = 0.0);
    // Stores this row at the end of the trip's list; throws.
    void insertInto(tools::Database& db, RunningTrip& trip, const std::string& tripId);
    // Fills this row through `prepare` and stores it for the stored trip `tripId` (nothing when
    // there is none); failures are logged.
    template <class Prepare>
    void store(const std::string& tripId, Prepare&& prepare);
    // Kilometres over milliseconds, 0 when no time has passed.
    static double speedOver(double distance, double duration);
};

}  // namespace telemetry
