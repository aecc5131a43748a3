#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform {
class GpxReplay;
struct Notification;
}

namespace app {

// The counts of a run for a person watching it: fixes replayed, trips started, stopped and
// uploaded, events sent to the web UI by name. While it is shown (standard error is a terminal,
// or --progress) a line goes out every `every` fixes, on a terminal as one line rewritten in
// place; the closing line is written at the end either way when shown. Counts are taken from
// the notifications and the web UI's output lines, on any thread.
class RunProgress {
public:
    static constexpr std::size_t every = 100;

    explicit RunProgress(bool shown);
    ~RunProgress();
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    void setReplay(const platform::GpxReplay* replay) { replay_ = replay; }
    // Main thread, at each turn of the run: writes a line when `every` more fixes went by.
    void update();
    // The closing line, once. `waiting`: what is kept for a later attempt, in words
    // ("14 tag log records"), empty when nothing is.
    void finish(const std::string& outcome, int64_t stillToSend, const std::string& waiting = {});
    // "14 tag log records wait for a later attempt"; the verb agrees with a lone record.
    static std::string waitingText(const std::string& waiting);

    std::string countsText() const;
    int tripsStopped() const { return stopped_; }
    int tripsUploaded() const { return uploaded_; }
    int events() const { return events_; }

private:
    void write(const std::string& line, bool final);
    // The first row the store could not keep, or the first read it could not make, of a kind.
    void tellFirst(const platform::Notification& note, bool read);

    bool shown_;
    bool terminal_;
    const platform::GpxReplay* replay_ = nullptr;
    std::size_t lastShown_ = 0;
    bool finished_ = false;
    std::mutex tripMutex_;
    bool tripOpen_ = false;  // a trip's start was told and its stop not yet
    std::atomic<int> started_{0};
    std::atomic<int> stopped_{0};
    std::atomic<int> uploaded_{0};
    std::atomic<int> failed_{0};
    std::atomic<int> events_{0};
    mutable std::mutex eventsMutex_;
    std::map<std::string, int> eventsByName_;
    bool observing_ = false;
    std::mutex toldMutex_;
    std::set<std::string> told_;
};

}  // namespace app
