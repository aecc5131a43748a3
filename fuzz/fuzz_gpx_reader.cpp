// The GPX reader: any bytes must end in points or a GpxError, never a crash, and what it
// accepts must replay.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "platform/location/GpxError.h"
#include "platform/location/GpxReader.h"
#include "platform/location/GpxReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto points = platform::GpxReader::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.gpx");
        if (points.empty()) __builtin_trap();
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (!points[i].coordinate.isValid() || !std::isfinite(points[i].time)) __builtin_trap();
            if (i > 0 && points[i].time < points[i - 1].time) __builtin_trap();
        }
        for (const auto& fix : platform::GpxReplay::locations(points, 5.0))
            if (!std::isfinite(fix.speed) || !std::isfinite(fix.course) || fix.course >= 360.0) __builtin_trap();
    } catch (const platform::GpxError&) {
    }
    return 0;
}
