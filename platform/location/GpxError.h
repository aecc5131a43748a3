#pragma once
#include <stdexcept>
#include <string>

namespace platform {

// A GPX file that cannot be replayed; the text names the file and, where known, the point.
class GpxError : public std::runtime_error {
public:
    explicit GpxError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace platform
