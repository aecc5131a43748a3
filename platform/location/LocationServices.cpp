/*
 * Turns each incoming fix into reports for the registered managers. A fix is processed on the main
 * thread: region states are updated first, then every manager's own filters decide what it gets,
 * and the results are queued on the main loop. Queued reports carry a manager's id, not its
 * pointer, and most check the manager's switches again when they run. The mutex covers the maps
 * and the last position; the filter state inside the managers has no lock and relies on the main
 * thread.
 */
#include "platform/location/LocationServices.h"

#include "platform/application/Application.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"
#include "platform/location/LocationManagerDelegate.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
const bool locationServicesResetRegistered = [] {
    SingletonResets::add("platform.LocationServices", [] { LocationServices::shared().resetForTests(); });
    return true;
}();

// A status of notDetermined does not block delivery; only denied, restricted or switched-off
// services do.
bool deliveryAllowed() {
    using Status = LocationAuthorizationStatus;
    auto status = LocationManager::authorizationStatus();
    return LocationManager::locationServicesEnabled() && status != Status::denied && status != Status::restricted;
}
}  // namespace

LocationServices& LocationServices::shared() {
    (void)locationServicesResetRegistered;
    static LocationServices* services = new LocationServices();  // process lifetime: posted reports refer to it
    return *services;
}

uint64_t LocationServices::add(LocationManager* manager) {
    std::lock_guard lock(mutex_);
    // Ids are counted up and not reused, so a report queued for a destroyed manager cannot reach a
    // newer one.
    uint64_t id = nextId_++;
    managers_[id] = manager;
    return id;
}

void LocationServices::remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    managers_.erase(id);
}

// The pointer is used after the lock is gone, which works because managers are destroyed on the
// main thread, where the callers run.
LocationManager* LocationServices::find(uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = managers_.find(id);
    return found == managers_.end() ? nullptr : found->second;
}

// A copy, so that callers can loop without the lock, which find() takes for itself. The map's
// order makes it oldest manager first.
std::vector<uint64_t> LocationServices::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> out;
    out.reserve(managers_.size());
    for (const auto& entry : managers_) out.push_back(entry.first);
    return out;
}

void LocationServices::addRegion(const CircularRegion& region, uint64_t owner) {
    std::lock_guard lock(mutex_);
    // Without a last position the state stays unknown, and the first fix then only settles it.
    MonitoredRegion entry{region, owner, std::nullopt};
    // The state starts from the last known position, so a phone standing inside gets an exit
    // when it leaves, and one far away gets none for a region drawn elsewhere.
    if (lastLocation_) entry.inside = region.contains(lastLocation_->coordinate);
    regions_[region.identifier] = entry;
}

void LocationServices::removeRegion(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    regions_.erase(identifier);
}

std::vector<CircularRegion> LocationServices::regions() const {
    std::lock_guard lock(mutex_);
    std::vector<CircularRegion> out;
    for (const auto& entry : regions_) out.push_back(entry.second.region);
    return out;
}

std::optional<Location> LocationServices::lastLocation() const {
    std::lock_guard lock(mutex_);
    return lastLocation_;
}

// Managers stay registered, since they remove themselves on destruction, and the id counter runs
// on.
void LocationServices::resetForTests() {
    std::lock_guard lock(mutex_);
    regions_.clear();
    lastLocation_.reset();
}

void LocationServices::post(uint64_t id, Report report) {
    RunLoop::main().post([this, id, report = std::move(report)] {
        // Looked up at delivery: a manager destroyed or cleared by an earlier report gets nothing.
        LocationManager* manager = find(id);
        if (manager == nullptr || manager->delegate_ == nullptr) return;
        report(*manager, *manager->delegate_);
    });
}

void LocationServices::postFix(uint64_t id, const Location& fix) {
    post(id, [fix](LocationManager& manager, LocationManagerDelegate& delegate) {
        if (!manager.updating_ && !manager.significant_) return;  // stopped by an earlier report
        // Set before the call so that location() already returns this fix inside the delegate.
        manager.location_ = fix;
        delegate.locationManagerDidUpdateLocations(manager, {fix});
    });
}

void LocationServices::deliverLocation(const Location& fix) {
    // On the main thread the fix is processed before this returns; from elsewhere a copy is
    // queued.
    if (!RunLoop::isMainThread()) {
        RunLoop::main().post([this, fix] { process(fix); });
        return;
    }
    process(fix);
}

void LocationServices::process(const Location& fix) {
    std::vector<std::pair<uint64_t, CircularRegion>> exits;
    {
        std::lock_guard lock(mutex_);
        lastLocation_ = fix;
        for (auto& [identifier, entry] : regions_) {
            bool inside = entry.region.contains(fix.coordinate);
            // An unknown state counts as outside, so only a known inside followed by outside is an
            // exit. The state is stored below even without notifyOnExit, and a second fix outside
            // reports nothing more.
            if (entry.inside.value_or(false) && !inside && entry.region.notifyOnExit) exits.emplace_back(entry.owner, entry.region);
            entry.inside = inside;
        }
    }
    // Comes after the region update, so positions stay current while access is denied; an exit
    // seen in that time is dropped, not reported later.
    if (!deliveryAllowed()) return;
    for (uint64_t id : ids())
        if (LocationManager* manager = find(id)) processFor(*manager, fix);
    // Queued after the managers' own reports, and outside the lock taken above.
    for (const auto& exit : exits)
        post(exit.first, [region = exit.second](LocationManager& manager, LocationManagerDelegate& delegate) {
            delegate.locationManagerDidExitRegion(manager, region);
        });
}

void LocationServices::processFor(LocationManager& manager, const Location& fix) {
    bool deliver = false;
    // The background limits standard updates only; significant changes and visits carry on.
    bool foreground = Application::sharedApplication().applicationState() != Application::State::background;
    if (manager.updating_ && (foreground || manager.allowsBackgroundLocationUpdates_)) {
        const auto& last = manager.lastFiltered_;
        // Distance is taken from the last fix let through, not from the previous one. With a
        // filter of 50 m, a fix 40 m away is held back and the next, at 55 m, passes and becomes
        // the new reference.
        if (manager.distanceFilter_ < 0 || !last || last->distanceFrom(fix) >= manager.distanceFilter_) {
            manager.lastFiltered_ = fix;
            deliver = true;
        }
    }
    if (manager.significant_) {
        auto& anchor = manager.significantAnchor_;
        if (!anchor) {
            anchor = fix.coordinate;
        } else if (anchor->distanceTo(fix.coordinate) >= significantChangeDistance) {
            // The anchor moves only on a report: fixes 300 m and then 550 m from it give one
            // report, at the second.
            anchor = fix.coordinate;
            deliver = true;  // one report when the same manager also takes standard updates
        }
    }
    if (deliver) postFix(manager.id_, fix);

    if (manager.visits_) {
        auto& start = manager.stayStart_;
        // The first fix of a stay is both its centre and its start. With fixes in the circle at 0
        // s, 120 s and 300 s, the arrival is reported at 300 s but dated 0 s; stayReported_ keeps
        // it from repeating.
        if (start && start->distanceFrom(fix) <= visitRadius) {
            if (!manager.stayReported_ && fix.timestamp.secondsSince1970 - start->timestamp.secondsSince1970 >= visitDwellSeconds) {
                manager.stayReported_ = true;
                // The stay is still open, so the departure is given as distantFuture.
                deliverVisitTo(manager.id_, Visit{start->coordinate, start->horizontalAccuracy, start->timestamp, Date{Visit::distantFuture}});
            }
        } else {
            // A stay that ended before its arrival was reported passes without any visit.
            if (start && manager.stayReported_)
                deliverVisitTo(manager.id_, Visit{start->coordinate, start->horizontalAccuracy, start->timestamp, fix.timestamp});
            // The fix that leaves one stay opens the next.
            start = fix;
            manager.stayReported_ = false;
        }
    }
}

void LocationServices::deliverVisitTo(uint64_t id, const Visit& visit) {
    post(id, [visit](LocationManager& manager, LocationManagerDelegate& delegate) {
        if (manager.visits_) delegate.locationManagerDidVisit(manager, visit);
    });
}

// Leaves the anchors and the last position untouched and skips the authorisation check. Managers
// are picked when the queued call runs, and postFix() queues each report once more.
void LocationServices::deliverSignificantChange(const Location& fix) {
    RunLoop::main().post([this, fix] {
        for (uint64_t id : ids())
            if (LocationManager* manager = find(id); manager && manager->significant_) postFix(id, fix);
    });
}

void LocationServices::deliverVisit(const Visit& visit) {
    RunLoop::main().post([this, visit] {
        // Goes to every id; deliverVisitTo() drops those that do not monitor visits at delivery.
        for (uint64_t id : ids()) deliverVisitTo(id, visit);
    });
}

void LocationServices::deliverRegionExit(const std::string& identifier) {
    RunLoop::main().post([this, identifier] {
        std::lock_guard lock(mutex_);
        auto found = regions_.find(identifier);
        // An identifier that is not monitored is ignored.
        if (found == regions_.end()) return;
        // Marked as outside so that a following fix outside the circle does not report the same
        // exit again.
        found->second.inside = false;
        CircularRegion region = found->second.region;
        // Called with mutex_ held, so this depends on post() only queueing: the lookup in its
        // closure takes the same mutex.
        post(found->second.owner, [region](LocationManager& manager, LocationManagerDelegate& delegate) {
            delegate.locationManagerDidExitRegion(manager, region);
        });
    });
}

void LocationServices::deliverFailure(const LocationError& error) {
    RunLoop::main().post([this, error] {
        for (uint64_t id : ids()) reportFailure(id, error);
    });
}

void LocationServices::reportFailure(uint64_t id, const LocationError& error) {
    post(id, [error](LocationManager& manager, LocationManagerDelegate& delegate) {
        // A manager that monitors only visits or regions gets no failures.
        if (manager.updating_ || manager.significant_) delegate.locationManagerDidFailWithError(manager, error);
    });
}

void LocationServices::reportAuthorization(uint64_t id) {
    auto status = LocationManager::authorizationStatus();  // as it stands now, not at delivery
    // The status travels with the report, so two quick changes give two reports, each with its own
    // value.
    post(id, [status](LocationManager& manager, LocationManagerDelegate& delegate) {
        delegate.locationManagerDidChangeAuthorization(manager, status);
    });
}

// Managers without a delegate are included here and dropped in post().
void LocationServices::reportAuthorizationToAll() {
    for (uint64_t id : ids()) reportAuthorization(id);
}

}  // namespace platform
