#include "telemetry/api/AcceptedTrips.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/UserDefaults.h"

namespace telemetry {

std::vector<std::string> AcceptedTrips::all() {
    std::vector<std::string> ids;
    const auto marks = platform::UserDefaults::standard().arrayForKey(defaultsKey);
    if (!marks || !marks->is_array()) return ids;
    // An entry of another type (an edited file) marks nothing.
    for (const auto& mark : *marks)
        if (mark.is_string()) ids.push_back(mark.get<std::string>());
    return ids;
}

bool AcceptedTrips::contains(const std::string& tripId) {
    const auto ids = all();
    return std::find(ids.begin(), ids.end(), tripId) != ids.end();
}

bool AcceptedTrips::add(const std::string& tripId) {
    auto ids = all();
    if (std::find(ids.begin(), ids.end(), tripId) == ids.end()) ids.push_back(tripId);
    return platform::UserDefaults::standard().setObject(defaultsKey, nlohmann::json(ids));
}

void AcceptedTrips::drop(const std::string& tripId) {
    auto ids = all();
    const auto left = std::remove(ids.begin(), ids.end(), tripId);
    if (left == ids.end()) return;
    ids.erase(left, ids.end());
    auto& defaults = platform::UserDefaults::standard();
    if (ids.empty())
        defaults.removeObject(defaultsKey);
    else
        defaults.setObject(defaultsKey, nlohmann::json(ids));
}

}  // namespace telemetry
