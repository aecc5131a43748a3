#pragma once
#include <atomic>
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
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;  // any line containing `text`
    void clear();

private:
    std::atomic<int> captures_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace platform
