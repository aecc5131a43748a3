#include "tools/defaults/AcceptedMarks.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/database/Database.h"

namespace tools {

namespace {
// One read-modify-write of a key at a time: an add during a pass's final write must not be lost.
std::mutex acceptedMarksMutex;
}  // namespace

std::vector<std::string> AcceptedMarks::all() const {
    std::vector<std::string> marks;
    const auto stored = platform::UserDefaults::standard().arrayForKey(key_);
    if (!stored || !stored->is_array()) return marks;
    // An entry of another type (an edited file) marks nothing.
    for (const auto& mark : *stored)
        if (mark.is_string()) marks.push_back(mark.get<std::string>());
    return marks;
}

std::unordered_set<std::string> AcceptedMarks::set() const {
    auto marks = all();
    return {std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end())};
}

bool AcceptedMarks::contains(const std::string& mark) const {
    const auto marks = all();
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

bool AcceptedMarks::add(const std::string& mark, bool removalCounted) const {
    bool kept = false;
    {
        std::lock_guard lock(acceptedMarksMutex);
        auto marks = all();
        if (std::find(marks.begin(), marks.end(), mark) == marks.end()) marks.push_back(mark);
        kept = platform::UserDefaults::standard().setObject(key_, nlohmann::json(marks));
    }
    if (!kept && !removalCounted && table_ != nullptr)
        Database::countNotStored(table_, 1, platform::UserDefaults::standard().path().string(),
                                 "the mark of a record the back end accepted could not be written");
    return kept;
}

void AcceptedMarks::drop(const std::unordered_set<std::string>& gone) const {
    if (gone.empty()) return;
    std::lock_guard lock(acceptedMarksMutex);
    auto marks = all();
    const auto left = std::remove_if(marks.begin(), marks.end(), [&](const std::string& mark) { return gone.count(mark) != 0; });
    if (left == marks.end()) return;
    marks.erase(left, marks.end());
    auto& defaults = platform::UserDefaults::standard();
    if (marks.empty())
        defaults.removeObject(key_);
    else
        defaults.setObject(key_, nlohmann::json(marks));
}

AcceptedMarks::Pass AcceptedMarks::retryRemovals(const std::function<bool(const std::string&)>& remove) const {
    Pass pass;
    std::unordered_set<std::string> gone;
    for (const auto& mark : all()) {
        if (platform::RunLoop::mainInterrupted()) {
            pass.finished = false;
            break;
        }
        if (gone.count(mark) != 0) continue;  // listed twice in an edited file
        if (remove(mark)) {
            gone.insert(mark);
            ++pass.removed;
        } else {
            ++pass.left;
        }
    }
    drop(gone);
    return pass;
}

}  // namespace tools
