#include "tools/entities/AcceptedEncryptedEntities.h"

#include "platform/testing/TestEnvironment.h"

namespace tools {

namespace {

const bool acceptedEncryptedEntitiesResetRegistered = [] {
    platform::SingletonResets::add("tools.AcceptedEncryptedEntities", [] { AcceptedEncryptedEntities::resetForTests(); });
    return true;
}();

}  // namespace

const AcceptedMarks& AcceptedEncryptedEntities::marks() {
    (void)acceptedEncryptedEntitiesResetRegistered;
    // A mark that cannot be written is told by the run as a record that may be sent once more,
    // not as a record not stored: the back end has it.
    static const AcceptedMarks accepted{defaultsKey, nullptr};
    return accepted;
}

std::string AcceptedEncryptedEntities::markOf(int64_t id, const std::string& data) {
    return AcceptedMarks::markOf(id, data.substr(0, ivTextLength));
}

std::optional<AcceptedMarks::Named> AcceptedEncryptedEntities::readMark(const std::string& mark) {
    auto named = AcceptedMarks::read(mark);
    if (!named || named->text.size() > ivTextLength) return std::nullopt;
    return named;
}

bool AcceptedEncryptedEntities::keep(int64_t id, const std::string& data) { return marks().keep(markOf(id, data), false); }

}  // namespace tools
