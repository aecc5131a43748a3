#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/model/Event.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/model/Record.h"
#include "telemetry/service/Location.h"

namespace telemetry {

// Upload state of a stored trip; the trip keeps the raw value.
enum class SendStatus : int64_t { local = 0, waiting = 1, sent = 2, failed = 3 };
// The status with this raw value, or none.
std::optional<SendStatus> makeSendStatus(int64_t rawValue);

// Recording states of a trip (kept for callers; the store does not use them).
enum class Status { none, started, moving, paused, stopped, resumed };

// Observer of a trip; the trip itself never calls it.
class TripDelegate {
public:
    virtual ~TripDelegate() = default;
    virtual void tripStarted(const std::string& tripId) = 0;
    virtual void tripStopped(const std::string& tripId) = 0;
};

inline constexpr int64_t NOT_SET_TRIP = -1;

// One recorded trip of the phone-sensor side, with its ordered events and raw rows, and the
// static operations that move a stored trip through its life.
class Trip : public Record {
public:
    Trip();
    explicit Trip(const nlohmann::json& values);

    static const Class& recordClass();
    const Class& typeClass() const override;

    static std::optional<Trip> find(const std::string& id) { return Record::find<Trip>(id); }
    // Whether the trip `id` is stored. Recording asks it for every fix: answered from what is
    // kept of the running trip, without reading the trip's row each time. A store that cannot
    // be read answers true: only a read that found no row means no such trip.
    static bool isStored(const std::string& id);
    static std::vector<Trip> all() { return Record::all<Trip>(); }
    static int64_t count() { return Record::count<Trip>(); }

    // Not stored.
    TripDelegate* delegate = nullptr;

    // Stored, in declaration order.
    std::string uuid = "-1";
    std::string user_id = "-1";
    std::string server_id = "-1";
    double endTime = 0.0;    // milliseconds since 1970; 0 until stopped
    double startTime = 0.0;  // milliseconds since 1970; the moment of creation
    int64_t noAccuracyLocations = 0;
    int64_t inacurrateLocations = 0;
    int64_t incompleteLocations = 0;
    bool sendToServerStatus = false;
    int64_t sendStatus = static_cast<int64_t>(SendStatus::local);
    std::string tripType = "1";

    // The stored lists, in the order their entries were appended (empty for a trip not stored).
    std::vector<Event> events() const;
    std::vector<RawLog> rawLogs() const;
    // The same lists as stored rows (read with the element class's selectSql()), visited in that
    // order as they are read; `visit` answers false to stop. A row that cannot be read throws
    // tools::DatabaseError.
    void forEachEventRow(const std::function<bool(const tools::SqlRow&)>& visit) const;
    void forEachRawLogRow(const std::function<bool(const tools::SqlRow&)>& visit) const;

    // Position of the first located event, found by distance() and kept in this object.
    const std::optional<Location>& firstLocation() const { return firstLocation_; }
    void setFirstLocation(std::optional<Location> location) { firstLocation_ = std::move(location); }

    // Straight-line kilometres from the first located event to the recording service's position;
    // 0.0 without a located event or without a position.
    double distance() const;
    // Milliseconds from the start to the end of a stopped trip, or to now while it runs.
    double duration() const;
    // Whether the last event is younger than the auto-stop delay; false without events.
    bool lastPositionIsAccurate() const;

    // Life cycle (the trip id is the stored trip's id).
    static void start(const std::string& tripId);
    static void stop(const std::string& tripId);
    static void markAsWaiting(const std::string& tripId);
    static void markAsSent(const std::string& tripId);
    static void markAsFailed(const std::string& tripId);
    static void setServerId(const std::string& tripId, const std::string& server_id);
    static void changeTripType(const std::string& tripId, const std::string& value);
    // Deletes every stored trip without events; their raw rows stay stored.
    static void deleteGhostTrip();
    // Every stored trip in store order; none when the store cannot be opened.
    static std::optional<std::vector<Trip>> nextToTransmit();

protected:
    tools::SqlValue column(std::size_t index) const override;
    void setColumn(std::size_t index, const tools::SqlValue& value) override;

private:
    static void setStatus(const std::string& tripId, SendStatus status, const char* functionName);
    mutable std::optional<Location> firstLocation_;
};

}  // namespace telemetry
