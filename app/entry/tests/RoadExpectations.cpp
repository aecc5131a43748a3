/*
 * Turns a GPX ride into a reference trace and checks what the simulated back end received against
 * it and against a tag's scripted log. A Trace holds the ride's points and the time span a replay
 * may cover, and the trip check holds event dates and positions to both. The record check cuts the
 * script's log into chunks by size, then matches them to the uploaded packets by number, so
 * arrival order is free. JSON numbers pass through one tolerant reader whose NAN result makes the
 * comparisons here fail.
 */
#include "app/entry/tests/RoadExpectations.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/location/GpxReader.h"
#include "platform/location/GpxReplay.h"

namespace app::testing {

namespace {

// Seconds since 1970 of an event's UTC date and time texts ("2016/02/02", "17:03:00").
double eventSeconds(const nlohmann::json& event) {
    // The months and years need shifting because tm counts from 1900 and from month 0:
    // "2016/02/02" becomes year 116, month 1. A missing or malformed text gives -1, which falls
    // before any ride made after 1970 and so fails the date checks.
    std::tm parts{};
    if (std::sscanf(event.value("D", "").c_str(), "%d/%d/%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday) != 3) return -1;
    if (std::sscanf(event.value("T", "").c_str(), "%d:%d:%d", &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 3) return -1;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, so the result does not depend on the time zone of the
    // machine running the tests.
    return static_cast<double>(::timegm(&parts));
}

// Accepts a JSON number or a string holding one, since a field may come in either form. A missing
// key, another type or text that stod rejects gives NAN.
double numberText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return NAN;
    if (found->is_number()) return found->get<double>();
    if (!found->is_string()) return NAN;
    try {
        return std::stod(found->get<std::string>());
    } catch (const std::exception&) {
        return NAN;
    }
}

// Seconds from 2000-01-01 to 1970's start of the tag's clock.
constexpr double tagEpoch = 946684800.0;

}  // namespace

Trace Trace::cityRide() { return fromFile(CORVANE_TRACES_DIR "/city-ride.gpx"); }

// The file must yield at least one point, as front() and back() are taken unchecked.
Trace Trace::fromFile(const std::filesystem::path& gpx) {
    Trace trace;
    trace.points = platform::GpxReader::readFile(gpx.string());
    trace.start = trace.points.front().time;
    // The end is later than the last fix by the replay's default parked time, so events dated
    // while the car stands still stay within the trace.
    trace.end = trace.points.back().time + platform::GpxReplay::Options{}.parkedSeconds;
    return trace;
}

Trace Trace::cityRideBackwards(const std::filesystem::path& gpx) {
    const auto ride = platform::GpxReader::readFile(CORVANE_TRACES_DIR "/city-ride.gpx");
    // 2017-06-15T07:30:00Z: the ride's last point becomes the first, each keeping its gap to the next.
    constexpr double start = 1497511800.0;
    std::ofstream out(gpx, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\"road test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
           " <trk><name>Back home</name><trkseg>\n";
    for (auto point = ride.rbegin(); point != ride.rend(); ++point) {
        // Gaps are mirrored around the last point: fixes at 0, 10 and 40 s come out at start + 0,
        // + 30 and + 40. The cast drops fractions of a second.
        const auto when = static_cast<std::time_t>(start + (ride.back().time - point->time));
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
        out << "  <trkpt lat=\"" << fmt::format("{:.7f}", point->coordinate.latitude) << "\" lon=\""
            << fmt::format("{:.7f}", point->coordinate.longitude) << "\">";
        if (point->elevation) out << "<ele>" << *point->elevation << "</ele>";
        out << "<time>" << stamp << "</time></trkpt>\n";
    }
    out << " </trkseg></trk>\n</gpx>\n";
    // The file must be closed, and so flushed, before it is read back. Reading it back gives the
    // trace the same rounded positions and whole seconds that a replay of the file sees.
    out.close();
    return fromFile(gpx);
}

// Latitude and longitude must both match the same point within 1e-7 degrees, about a centimetre. A
// NAN coordinate matches nothing.
bool Trace::holds(double latitude, double longitude) const {
    for (const auto& point : points)
        if (std::fabs(point.coordinate.latitude - latitude) < 1e-7 && std::fabs(point.coordinate.longitude - longitude) < 1e-7)
            return true;
    return false;
}

std::vector<int64_t> eventCodeList(const sim::Backend::ReceivedTrip& trip) {
    std::vector<int64_t> codes;
    for (const auto& event : trip.trip.value("events", nlohmann::json::array()))
        codes.push_back(static_cast<int64_t>(numberText(event, "EV")));
    return codes;
}

// Order is lost but repeats are kept, so callers can compare how often each code occurs.
std::multiset<int64_t> eventCodes(const sim::Backend::ReceivedTrip& trip) {
    const auto codes = eventCodeList(trip);
    return {codes.begin(), codes.end()};
}

// A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
// failure itself.
void expectTripFollowsTrace(const sim::Backend::ReceivedTrip& trip, const Trace& trace) {
    const auto codes = eventCodeList(trip);
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes.front(), 9001) << "the trip starts with its start event";
    EXPECT_EQ(codes.back(), 9004) << "and ends with its stop event";
    const auto movementStart = std::find(codes.begin(), codes.end(), 6030);
    const auto movementStop = std::find(codes.begin(), codes.end(), 6031);
    ASSERT_NE(movementStart, codes.end());
    ASSERT_NE(movementStop, codes.end());
    EXPECT_LT(movementStart, movementStop);

    // The trip's own start and end are in milliseconds, the trace's in seconds.
    const double start = numberText(trip.trip, "start") / 1000.0;
    const double end = numberText(trip.trip, "end") / 1000.0;
    EXPECT_GE(start, trace.start);
    EXPECT_LE(start, end);
    EXPECT_LE(end, trace.end);

    // Starting a second early leaves room for whole-second dates: with a start of 100.4 the first
    // event may be dated 99 or later.
    double previous = start - 1;
    std::size_t located = 0;
    const auto& events = trip.trip.at("events");
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        const double when = eventSeconds(event);
        const auto code = static_cast<int64_t>(numberText(event, "EV"));
        // An acceleration or braking, and a movement's start or stop, is dated where it began,
        // found a little later; the other events follow the fixes. Dates are kept to the second.
        if (code != 6006 && code != 6007 && code != 6030 && code != 6031) {
            EXPECT_GE(when, std::floor(previous)) << "event " << i << " is dated before the one before it";
            // Only events held to the order move this limit, so a backdated one neither fails here
            // nor affects the next.
            previous = when;
        }
        // The floor matches the events' whole seconds: a trace starting at 10.6 accepts an event
        // dated 10.
        EXPECT_GE(when, std::floor(trace.start)) << "event " << i;
        EXPECT_LE(when, trace.end) << "event " << i;
        const double latitude = numberText(event, "LT");
        const double longitude = numberText(event, "LN");
        // The start event has no position yet.
        if (latitude == -1000.0 && longitude == -1000.0) continue;
        ++located;
        EXPECT_TRUE(trace.holds(latitude, longitude)) << "event " << i << " at " << latitude << ", " << longitude;
    }
    // Without this, a trip whose events all lacked a position would pass; of 10 events at least 6
    // must have one.
    EXPECT_GT(located, events.size() / 2);

    ASSERT_TRUE(trip.extraData.is_array());
    ASSERT_FALSE(trip.extraData.empty());
    for (std::size_t i = 0; i < trip.extraData.size(); ++i) {
        const auto& row = trip.extraData[i];
        const double when = numberText(row, "TimeStamp") / 1000.0;
        EXPECT_GE(when, trace.start) << "raw row " << i;
        EXPECT_LE(when, trace.end) << "raw row " << i;
        const double latitude = numberText(row, "Latitude");
        const double longitude = numberText(row, "Longitude");
        // The rows of the start and stop steps have no position.
        if ((latitude == 0.0 && longitude == 0.0) || (latitude == -1000.0 && longitude == -1000.0)) continue;
        EXPECT_TRUE(trace.holds(latitude, longitude)) << "raw row " << i << " at " << latitude << ", " << longitude;
    }
}

std::vector<std::vector<std::vector<uint8_t>>> tagChunks(const sim::TagScript& script) {
    std::vector<std::vector<std::vector<uint8_t>>> chunks;
    std::size_t bytes = 0;
    for (const auto& record : script.logRecords) {
        // Records are never split. With a limit of 100, sizes 40, 40 and 30 give chunks of 80 and
        // 30; a record exceeding the limit gets a chunk of its own.
        if (chunks.empty() || bytes + record.size() > script.chunkBytes) {
            chunks.emplace_back();
            bytes = 0;
        }
        chunks.back().push_back(record);
        bytes += record.size();
    }
    return chunks;
}

void expectRecordsAreTheTagsLog(const std::vector<sim::Backend::ReceivedRecord>& records, const sim::TagScript& script,
                                const std::string& tagAddress, const std::string& userId) {
    std::map<int, nlohmann::json> logChunks;
    for (const auto& record : records) {
        const auto& document = record.document;
        ASSERT_TRUE(document.is_object() && document.contains("metadata") && document.contains("data_packet"));
        EXPECT_EQ(document.at("metadata").value("UID", ""), tagAddress);
        EXPECT_EQ(document.at("metadata").value("fetch_user_id", ""), userId);
        EXPECT_EQ(record.userId, userId);
        const auto& packet = document.at("data_packet");
        // Packets without a log still had their metadata checked above, but take no part in the
        // chunk comparison.
        if (!packet.is_object() || !packet.contains("log")) continue;
        const int handle = packet.value("mbHandle", -1);
        EXPECT_EQ(logChunks.count(handle), 0u) << "chunk " << handle << " arrived twice";
        logChunks[handle] = packet;
    }
    const auto chunks = tagChunks(script);
    // Equal counts, together with finding every number from 0 up below, rule out both missing and
    // extra chunks.
    ASSERT_EQ(logChunks.size(), chunks.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c));
        const auto found = logChunks.find(static_cast<int>(c));
        ASSERT_NE(found, logChunks.end());
        const auto& packet = found->second;
        std::size_t size = 0;
        for (const auto& bytes : chunks[c]) size += bytes.size();
        EXPECT_EQ(packet.value("miSize", -1), static_cast<int>(size));
        // The remaining count falls to zero at the last chunk: three chunks carry 2, 1, 0.
        EXPECT_EQ(packet.value("miRemaining", -1), static_cast<int>(chunks.size() - c - 1));
        const auto& log = packet.at("log");
        ASSERT_EQ(log.size(), chunks[c].size());
        for (std::size_t r = 0; r < chunks[c].size(); ++r) {
            SCOPED_TRACE("record " + std::to_string(r));
            const auto& bytes = chunks[c][r];
            // 55, flags, length, then the time (flags 0x60) and the packet word.
            const bool timed = (bytes[1] & 0x60) == 0x60;
            uint32_t seconds = 0;
            // The least significant byte comes first: 10 0E 00 00 in hex is 3600 seconds. An
            // untimed record keeps 0, so its expected time is the tag epoch itself.
            if (timed) seconds = static_cast<uint32_t>(bytes[3] | bytes[4] << 8 | bytes[5] << 16 | bytes[6] << 24);
            // The word follows the three leading bytes, or those plus four time bytes.
            const std::size_t wordAt = timed ? 7 : 3;
            const int word = bytes[wordAt] | bytes[wordAt + 1] << 8;
            ASSERT_TRUE(log[r].contains("timestamp") && log[r].contains("dataPackets"));
            EXPECT_EQ(log[r].at("timestamp").value("time", -1.0), (tagEpoch + seconds) * 1000.0);
            const auto& carried = log[r].at("dataPackets");
            ASSERT_EQ(carried.size(), 1u);
            ASSERT_TRUE(carried[0].is_array() && carried[0].size() == 2);
            // The low two bits hold the type and the rest the id: a word of 22 means id 5, type 2.
            EXPECT_EQ(carried[0][1].value("id", -1), word >> 2);
            EXPECT_EQ(carried[0][1].value("type", -1), word & 3);
        }
    }
}

}  // namespace app::testing
