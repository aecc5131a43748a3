#pragma once
#include <memory>
#include <mutex>

namespace platform {

class CentralManager;
class DispatchQueue;

// The Bluetooth radio's power and permission state, with the phone's raw values.
enum class ManagerState { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, poweredOff = 4, poweredOn = 5 };

// Receives the central manager's reports.
class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
};

// A Bluetooth central: reports the radio's state to its delegate on its queue, once shortly
// after it is made and again at every change. The radio is process-wide; it counts as powered
// on until a test or the command line says otherwise. Destroy a manager on its queue's thread.
class CentralManager {
public:
    struct Options {
        bool showPowerAlert = true;  // the phone's alert when Bluetooth is off; nothing is shown here
    };

    // `queue` null means the main queue. The delegate must outlive the manager.
    CentralManager(CentralManagerDelegate* delegate, DispatchQueue* queue, Options options);
    ~CentralManager();
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    // The state last reported to the delegate; unknown before the first report.
    ManagerState state() const;
    const Options& options() const { return options_; }

    // Changes the radio's state; every live manager reports it on its queue.
    static void setRadioState(ManagerState state);
    static ManagerState radioState();
    static void resetForTests();

    struct Link;  // shared with the queued reports, so they can tell the manager is gone

private:
    void report(ManagerState state);

    std::shared_ptr<Link> link_;
    DispatchQueue* queue_;
    Options options_;
};

}  // namespace platform
