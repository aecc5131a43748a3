#pragma once
// The text of the packet error a call raises, for tests that compare packet error messages.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tethering/packet/ExceptionType.h"

namespace tethering::testing {

inline std::string packetError(const std::function<void()>& action) {
    try {
        action();
    } catch (const ExceptionType& error) {
        return error.message();
    }
    ADD_FAILURE() << "no packet error raised";
    return {};
}

}  // namespace tethering::testing
