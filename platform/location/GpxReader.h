#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/location/GpxPoint.h"

namespace platform {

// Reads the track points of a GPX 1.1 file (all tracks and segments, in file order). No
// document type or entity is accepted. A point whose time goes back from the previous point
// is skipped with a console line; anything else that is wrong throws GpxError.
class GpxReader {
public:
    static constexpr std::size_t maxFileSize = 64u << 20;
    static constexpr std::size_t maxPoints = 1000000;
    // Levels of nested elements; a GPX file needs about eight, extensions included. The parser
    // keeps every open element, so an unbounded nesting would grow without limit.
    static constexpr int maxDepth = 32;

    static std::vector<GpxPoint> readFile(const std::filesystem::path& path);
    // `name` is the file name used in messages.
    static std::vector<GpxPoint> parse(std::string_view document, const std::string& name);
};

}  // namespace platform
