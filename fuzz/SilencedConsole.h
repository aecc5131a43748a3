#pragma once
// Included by each fuzz target, once: libFuzzer calls this before the first input, so the
// target's log lines do not flood the run.
#include "platform/foundation/Console.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::Console::silence(true);
    return 0;
}
