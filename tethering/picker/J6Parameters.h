#pragma once

namespace tethering {

// Part of the library's interface with nothing in it yet.
class J6Parameters {
public:
    J6Parameters() = default;
    virtual ~J6Parameters() = default;
};

}  // namespace tethering
