#include "tools/entities/AcceptedEncryptedEntities.h"

#include <charconv>
#include <map>
#include <system_error>
#include <mutex>

#include "platform/testing/TestEnvironment.h"

namespace tools {

namespace {

std::mutex acceptedEntitiesMutex;
// Accepted records this process could not mark as sent, by mark: whether the mark reached the disk.
std::map<std::string, bool> acceptedEntitiesKept;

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
    return std::to_string(id) + "@" + data.substr(0, ivTextLength);
}

bool AcceptedEncryptedEntities::readMark(const std::string& mark, int64_t& id, std::string& ivText) {
    const auto at = mark.find('@');
    if (at == std::string::npos) return false;
    const auto read = std::from_chars(mark.data(), mark.data() + at, id);
    if (read.ec != std::errc() || read.ptr != mark.data() + at) return false;
    ivText = mark.substr(at + 1);
    return ivText.size() <= ivTextLength;
}

bool AcceptedEncryptedEntities::keep(int64_t id, const std::string& data) {
    const auto mark = markOf(id, data);
    const bool kept = marks().add(mark);
    std::lock_guard lock(acceptedEntitiesMutex);
    acceptedEntitiesKept[mark] = kept;
    return kept;
}

void AcceptedEncryptedEntities::settled(const std::unordered_set<std::string>& gone) {
    std::lock_guard lock(acceptedEntitiesMutex);
    for (const auto& mark : gone) acceptedEntitiesKept.erase(mark);
}

AcceptedEncryptedEntities::Unmarked AcceptedEncryptedEntities::unmarked() {
    std::lock_guard lock(acceptedEntitiesMutex);
    Unmarked counts;
    for (const auto& [mark, onDisk] : acceptedEntitiesKept) ++(onDisk ? counts.marked : counts.unmarked);
    return counts;
}

void AcceptedEncryptedEntities::resetForTests() {
    std::lock_guard lock(acceptedEntitiesMutex);
    acceptedEntitiesKept.clear();
}

}  // namespace tools
