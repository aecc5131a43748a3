// The keyed unarchiver: any stored bytes must be refused or read without a crash, also when
// read back as the paired-device list or a service state.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "tools/session/Device.h"
#include "tools/session/ServiceState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto coder = platform::KeyedUnarchiver::forData(std::span<const uint8_t>(data, size));
    if (!coder) return 0;
    if (!coder->isList()) {
        tools::ServiceState state(*coder);
        tools::Device device(*coder);
        (void)state.thisKey();
        (void)device.isActive();
        return 0;
    }
    for (std::size_t i = 0; i < coder->count(); ++i) {
        auto element = coder->element(i);
        if (!element) continue;
        tools::Device device(*element);
        (void)device.description();
        (void)element->decodeInteger("uid");
        (void)element->decodeBool("uid");
    }
    return 0;
}
