#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Lines kept for the captures that are running. A sink adds every line it writes; lines are
// kept only while at least one capture lives, and dropped when the last one ends.
class CapturedLines {
public:
    // Lines are kept while one lives; the captures that tests use derive from it.
    class Capture {
    public:
        explicit Capture(CapturedLines& lines) : captured_(lines) { captured_.begin(); }
        ~Capture() { captured_.end(); }
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

    protected:
        CapturedLines& captured_;
    };

    void begin();
    void end();
    bool active() const { return captures_.load() > 0; }

    void add(std::string line);
    // Called with each line as it is kept, on the writing thread, until the last capture ends. It
    // runs inside the destination's own write: it must not write to the same destination.
    void observe(std::function<void(const std::string&)> observer);
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;  // any line containing `text`
    void clear();

private:
    std::atomic<int> captures_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
    std::function<void(const std::string&)> observer_;  // guarded by mutex_
};

}  // namespace platform
