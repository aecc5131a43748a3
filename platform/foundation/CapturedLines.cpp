/*
 * Buffers written lines in memory while captures run, counting captures with begin() and end(),
 * and passes each line to an observer if one is set. The atomic count lets add() return without
 * locking when nothing captures.
 */
#include "platform/foundation/CapturedLines.h"

#include <utility>

namespace platform {

void CapturedLines::begin() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    ++captures_;
}

void CapturedLines::end() {
    std::lock_guard lock(mutex_);
    // With two captures running, the first end leaves the count at 1 and keeps lines and observer.
    if (--captures_ == 0) {
        lines_.clear();
        observer_ = nullptr;
    }
}

void CapturedLines::add(std::string line) {
    if (!active()) return;
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        observer = observer_;
    }
    // Called on a copy outside the lock, so the observer may call lines() or contains() without
    // deadlock.
    if (observer) observer(line);
}

void CapturedLines::observe(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<std::string> CapturedLines::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool CapturedLines::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void CapturedLines::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace platform
