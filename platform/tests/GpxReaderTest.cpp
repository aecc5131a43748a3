/*
 * Checks that GPX text becomes numbered points with times in seconds since 1970, and that bad
 * input is refused with a message naming the file and, inside a track point, its number. point()
 * builds one track point, gpx() wraps points in a whole document, and failure() turns a refusal
 * into text that can be compared. Most input is built in memory and goes through parse(); the last
 * two tests go through readFile() with a path.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/location/GpxError.h"
#include "platform/location/GpxReader.h"

using platform::GpxError;
using platform::GpxPoint;
using platform::GpxReader;

namespace {

// The metadata time sits outside the track points on purpose: it must neither count as a point nor
// lend its time to one. The x prefix is declared here because the extension elements in the tests
// use it. An empty argument gives a well-formed document without track points.
std::string gpx(const std::string& points) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1" xmlns:x="urn:example:ext">
 <metadata><time>2001-01-01T00:00:00Z</time></metadata>
 <trk><trkseg>)" + points + "</trkseg></trk>\n</gpx>\n";
}

// Latitude and longitude are taken as text so that a test can pass padded, malformed or
// out-of-range values unchanged.
std::string point(const std::string& lat, const std::string& lon, const std::string& inside) {
    return "<trkpt lat=\"" + lat + "\" lon=\"" + lon + "\">" + inside + "</trkpt>\n";
}

// Gives the refusal message, or "(accepted)" when parsing succeeds. None of the expected messages
// contains that word, so an accepted document fails the comparison. An exception of another type
// is not caught and fails the test by itself.
std::string failure(const std::string& document) {
    try {
        GpxReader::parse(document, "ride.gpx");
    } catch (const GpxError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(GpxReader, ReadsPointsWithTheirOptionalValues) {
    // The second point has spaces around its latitude, a line break before its time, and speed and
    // course inside prefixed extension elements. Its time, 18:59:00.250 at +02:00, is 16:59:00.25
    // UTC, which is 2.25 s after the first point: 1454432338 + 2.25 = 1454432340.25.
    auto points = GpxReader::parse(
        gpx(point("45.5", "-73.6", "<ele>49.4</ele><time>2016-02-02T16:58:58Z</time><hdop>1.5</hdop><vdop>2</vdop>") +
            point(" 45.50001 ", "-73.6", "<time>\n      2016-02-02T18:59:00.250+02:00</time>"
                                         "<extensions><x:TrackPointExtension><x:speed>3.5</x:speed><x:course>360</x:course>"
                                         "</x:TrackPointExtension></extensions>")),
        "ride.gpx");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].number, 1);
    EXPECT_DOUBLE_EQ(points[0].coordinate.latitude, 45.5);
    EXPECT_DOUBLE_EQ(points[0].coordinate.longitude, -73.6);
    EXPECT_DOUBLE_EQ(points[0].time, 1454432338.0);
    EXPECT_EQ(points[0].elevation, 49.4);
    EXPECT_EQ(points[0].hdop, 1.5);
    EXPECT_EQ(points[0].vdop, 2.0);
    // A value the file leaves out must come back as an empty optional, not as zero, because zero
    // is a valid speed.
    EXPECT_FALSE(points[0].speed);
    EXPECT_DOUBLE_EQ(points[1].time, 1454432340.25) << "the offset is taken off";
    EXPECT_FALSE(points[1].elevation);
    EXPECT_EQ(points[1].speed, 3.5);
    EXPECT_EQ(points[1].course, 0.0) << "360 is north";
}

TEST(GpxReader, ReadsEachTimeAsSecondsSince1970) {
    struct Case {
        const char* what;
        const char* time;
        double expected;
    };
    // The 60th second rolls over: 12:00:60 is read as 12:01:00, and 23:59:60 on the last day of
    // 2016 as midnight on 1 January 2017.
    const Case cases[] = {
        {"UTC", "2016-02-02T16:58:58Z", 1454432338.0},
        {"no zone is UTC", "2016-02-02T16:58:58", 1454432338.0},
        {"an offset is taken off", "2016-02-02T18:58:58+02:00", 1454432338.0},
        {"a fraction is kept", "2016-02-02T16:58:58.5Z", 1454432338.5},
        {"a leap day", "2016-02-29T00:00:00Z", 1456704000.0},
        {"a 60th second is the next minute", "2016-02-02T12:00:60Z", 1454414460.0},
        {"a leap second is the next midnight", "2016-12-31T23:59:60Z", 1483228800.0},
    };
    for (const auto& c : cases) {
        std::vector<GpxPoint> points;
        try {
            points = GpxReader::parse(gpx(point("1", "2", std::string("<time>") + c.time + "</time>")), "ride.gpx");
        } catch (const GpxError& e) {
            // A refused time is recorded as a failure and the loop goes on, so one bad case does
            // not hide the rest.
            ADD_FAILURE() << c.what << ": " << e.what();
            continue;
        }
        ASSERT_EQ(points.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(points[0].time, c.expected) << c.what;
    }
}

TEST(GpxReader, RefusesGarbageNamingTheFileAndThePoint) {
    const std::string good = point("1", "2", "<time>2016-02-02T16:58:58Z</time>");
    struct Case { const char* what; std::string document; std::string expected; };
    // Points are numbered from 1 in document order, so two good points before a bad one make it
    // point 3. The "nan" case matters because NaN fails no comparison against a lower or upper
    // bound, so a range check of that kind would let it through. The number of 100 digits stays
    // under the 256 character cap and is refused for its value, while 300 spaces break the cap
    // itself.
    const Case cases[] = {
        {"not XML", "this is no gpx", "ride.gpx: line 1, column 0: syntax error"},
        {"truncated inside a point", gpx(good).substr(0, 260), "ride.gpx: line"},
        {"no track points", gpx(""), "ride.gpx: no track points"},
        {"another root element", "<kml><trkpt lat=\"1\" lon=\"2\"/></kml>", "ride.gpx: not a GPX document"},
        {"latitude out of range", gpx(good + point("90.5", "2", "<time>2016-02-02T16:58:59Z</time>")),
         "ride.gpx: point 2: latitude 90.5 out of range"},
        {"longitude out of range", gpx(point("1", "-180.01", "<time>2016-02-02T16:58:59Z</time>")),
         "ride.gpx: point 1: longitude -180.01 out of range"},
        {"latitude not a number", gpx(point("nan", "2", "<time>2016-02-02T16:58:59Z</time>")),
         "ride.gpx: point 1: latitude \"nan\" is not a number"},
        {"hex latitude", gpx(point("0x10", "2", "<time>2016-02-02T16:58:59Z</time>")), "latitude \"0x10\" is not a number"},
        {"missing longitude", "<gpx><trkpt lat=\"1\"><time>2016-02-02T16:58:59Z</time></trkpt></gpx>",
         "ride.gpx: point 1: no lat or lon attribute"},
        {"no time", gpx(good + good + point("1", "2", "<ele>3</ele>")), "ride.gpx: point 3: no time"},
        {"time that is no date", gpx(point("1", "2", "<time>2016-02-30T10:00:00Z</time>")),
         "ride.gpx: point 1: time \"2016-02-30T10:00:00Z\" is not a UTC date and time"},
        {"time with trailing text", gpx(point("1", "2", "<time>2016-02-02T10:00:00Zulu</time>")), "is not a UTC date and time"},
        {"elevation beyond the sky", gpx(point("1", "2", "<ele>1e9</ele><time>2016-02-02T10:00:00Z</time>")),
         "point 1: ele 1e+09 out of range"},
        {"zero hdop", gpx(point("1", "2", "<hdop>0</hdop><time>2016-02-02T10:00:00Z</time>")), "point 1: hdop 0 out of range"},
        {"negative speed", gpx(point("1", "2", "<speed>-1</speed><time>2016-02-02T10:00:00Z</time>")), "point 1: speed -1 out of range"},
        {"long number", gpx(point("1", "2", "<ele>" + std::string(100, '1') + "</ele>")), "point 1: ele \"111"},
        {"endless value", gpx(point("1", "2", "<ele>" + std::string(300, ' ') + "</ele>")), "point 1: ele value longer than 256"},
        {"point inside a point", gpx("<trkpt lat=\"1\" lon=\"2\">" + good + "</trkpt>"), "point 1: a track point inside a track point"},
        {"document type", "<!DOCTYPE gpx [<!ENTITY a \"b\">]><gpx>" + good + "</gpx>",
         "ride.gpx: a document type declaration is not accepted"},
    };
    // The expected text may be just a fragment of the message, so it is searched for rather than
    // compared whole.
    for (const auto& c : cases) EXPECT_NE(failure(c.document).find(c.expected), std::string::npos) << c.what << ": " << failure(c.document);
}

TEST(GpxReader, SkipsAPointWhoseTimeGoesBackWithALine) {
    // The capture has to be alive before parsing starts, or the line about the skipped point is
    // not recorded.
    platform::Console::Capture console;
    auto points = GpxReader::parse(gpx(point("1", "2", "<time>2016-02-02T10:00:10Z</time>") +
                                       point("1", "2", "<time>2016-02-02T10:00:05Z</time>") +
                                       point("1", "2", "<time>2016-02-02T10:00:10Z</time>") +
                                       point("1", "2", "<time>2016-02-02T10:00:11Z</time>")),
                                   "ride.gpx");
    // The numbers keep the positions in the file, so a skipped point leaves a gap instead of
    // renumbering those after it.
    std::vector<int> numbers;
    for (const auto& p : points) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4})) << "an equal time is not going back";
    EXPECT_TRUE(console.contains("ride.gpx: point 2: time goes back 5 s from point 1; skipped"));
}

// Every open element costs the parser memory: two million of them (6 MB, well under the size
// cap) grew it by hundreds of megabytes before the document was found wanting.
TEST(GpxReader, RefusesNestingDeeperThanAGpxFileNeeds) {
    // Wraps the given number of extra elements in the extensions of a valid point, so depth is the
    // one thing that can make the document unacceptable.
    auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<x:e>";
            close = "</x:e>" + close;
        }
        return gpx(point("1", "2", "<time>2016-02-02T10:00:00Z</time><extensions>" + open + close + "</extensions>"));
    };
    // gpx, trk, trkseg, trkpt and extensions are five levels.
    EXPECT_EQ(GpxReader::parse(nested(GpxReader::maxDepth - 5), "ride.gpx").size(), 1u) << "the limit itself is read";
    // The limit is 32, so this builds 28 extra levels on top of the five fixed ones, 33 in all,
    // one too many.
    EXPECT_EQ(failure(nested(GpxReader::maxDepth - 4)), "ride.gpx: point 1: elements nested deeper than 32 levels");

    // Nothing is ever closed, so the refusal has to come on the way down, at the 33rd open
    // element, and not at the end of the text. No track point is open, so the message names none.
    // The reserve covers the 6,000,005 bytes and avoids regrowing the string.
    std::string endless = "<gpx>";
    endless.reserve(6u << 20);
    for (int i = 0; i < 2000000; ++i) endless += "<a>";
    EXPECT_EQ(failure(endless), "ride.gpx: elements nested deeper than 32 levels");
}

TEST(GpxReader, ReadsTheShippedCityRide) {
    // The directory macro has to expand to a string literal, since it is joined to the file name
    // at compile time.
    auto points = GpxReader::readFile(CORVANE_TRACES_DIR "/city-ride.gpx");
    ASSERT_EQ(points.size(), 850u);
    EXPECT_DOUBLE_EQ(points.front().time, 1454432338.0);  // 2016-02-02T16:58:58Z
    EXPECT_DOUBLE_EQ(points.back().time, 1454433676.0);   // 2016-02-02T17:21:16Z
    EXPECT_DOUBLE_EQ(points.back().coordinate.latitude, 34.015112);
    // The last number equals the count of points, which shows that no point of this ride was
    // skipped.
    EXPECT_EQ(points.back().number, 850);
}

TEST(GpxReader, MissingFileIsAClearError) {
    try {
        GpxReader::readFile("/nonexistent/ride.gpx");
        // Reached only if readFile() returns without throwing.
        FAIL() << "accepted a missing file";
    } catch (const GpxError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/ride.gpx: cannot be opened");
    }
}

}  // namespace
