#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// A queue of blocks run by real threads: serial (one worker) unless given more workers.
// The main queue is special: its blocks run on the main run loop.
class DispatchQueue {
public:
    explicit DispatchQueue(std::string label, unsigned workers = 1);
    ~DispatchQueue();  // runs what is queued, then joins
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    // The shared background queue (four workers).
    static DispatchQueue& global();

    void async(std::function<void()> block);
    // Runs `block` and waits for it. On the main queue from the main thread it runs at once.
    void sync(const std::function<void()>& block);
    // Runs `block` on this queue `seconds` from now, on the process clock (the timer lives on the main loop).
    void asyncAfter(double seconds, std::function<void()> block);
    // Waits until everything queued so far has run (tests).
    void drain();
    // Blocks queued or running on every queue but the main one, process-wide. A block that posts
    // to the main loop does so before it stops counting here.
    static std::size_t blocksInFlight();

    const std::string& label() const { return label_; }
    bool isMain() const { return isMain_; }

private:
    struct MainTag {};
    explicit DispatchQueue(MainTag);
    void work();

    std::string label_;
    bool isMain_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> blocks_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace platform
