// The debug-info answer as the send run's handler reads it: every digit of the text joined is the
// record id, what is left once that id is taken out the status. The text is "<id>sent" for an
// accepted record, and for a record that is not due a sentence carrying its stored next-attempt
// value, read from the store. Any text gives an id and a status or nothing; the id of "<id>sent"
// reads back as itself with the status "sent"; the handler, with a controller and a store, never
// throws and leaves nothing running.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/debuginfo/DebugInfoManager.h"
#include "fuzz/FuzzTarget.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tools/debuginfo/DebugInfoController.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"

namespace {

std::shared_ptr<app::DebugInfoManager> debugInfoAnswerCoordinator() {
    static const auto coordinator = [] {
        auto made = app::DebugInfoManager::sharedInstance();
        made->setController(std::make_shared<tools::DebugInfoController>(
            std::make_shared<tools::DebugInfoTransmitter>(std::string("https://debuginfo.invalid/upload"))));
        return made;
    }();
    return coordinator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDataDirectory();
    const std::string message = fuzz::text(data, size);
    std::string digits;
    for (char c : message)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;

    const auto answer = app::DebugInfoManager::readAnswer(message);
    if (answer) {
        if (digits.empty() || answer->id < 0 || answer->status.size() > message.size()) std::abort();
        const auto accepted = app::DebugInfoManager::readAnswer(std::to_string(answer->id) + "sent");
        if (!accepted || accepted->id != answer->id || accepted->status != "sent") std::abort();
    } else if (!digits.empty() && digits.size() < 19) {
        std::abort();  // fewer than 19 digits always make an id
    }

    debugInfoAnswerCoordinator()->onTransmissionAnswer(200, message);
    platform::DispatchQueue::global().drain();
    platform::RunLoop::main().runPending();
    return 0;
}
