// corvane: the application as on the phone, driven from the command line.
#include <pthread.h>
#include <unistd.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/entry/CommandInput.h"
#include "app/entry/Outbox.h"
#include "app/entry/RunDriver.h"
#include "app/entry/RunProgress.h"
#include "app/entry/StoreCheck.h"
#include "app/managers/SettingsManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainViewController.h"
#include "platform/application/Application.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/GpxError.h"
#include "platform/location/GpxReader.h"
#include "platform/location/GpxReplay.h"
#include "platform/location/LocationManager.h"
#include "platform/motion/SensorRecorder.h"
#include "platform/webview/CommandDelegate.h"
#include "platform/webview/CommandQueue.h"
#include "platform/webview/JsonLineOutput.h"
#include "platform/webview/WebView.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagScriptReader.h"
#include "tools/entities/EncryptedEntityTransmitter.h"

namespace {

constexpr int usageExit = 2;
constexpr int environmentExit = 1;
constexpr int gaveUpExit = 3;
constexpr int notStoredExit = 4;
constexpr const char* phoneSystemVersion = "16.0";

const char* const footer = R"(
Standard output carries what the native side sends to the web UI, one JSON object a line: plug-in
results and events ({"callbackId", "status", "message", "keepCallback"}) and local-storage writes
({"evaluate": script}). Commands come in on --commands as JSON lines:
  {"callbackId": "c1", "service": "WebIntent", "action": "onNewIntent", "arguments": []}
  {"callbackId": "c2", "service": "WebIntent", "action": "sendBroadcast",
   "arguments": [{"action": "PLATFORM_READY", "extras": {...}}]}
Logs and progress go to standard error.

With --replay or --tag the clock is a manual one, starting at the trace's first time: it moves only
when the application is idle, jumping to the next replayed fix or the next due timer, so a replay
runs as fast as the loop allows. --speed N (a number greater than 0) paces the same clock: a jump
waits until N times the real time elapsed has reached it, so the run takes the same steps at every
speed. A run with neither uses the real clock, as on the phone. Network time-outs stay real, and
the wait for uploads lasts at most 15 minutes of the clock and of real time. A run ends once the
command input has ended, the replay has finished, the scripted tag has given its log, the web UI
has had its addresses (on the real clock) and what was recorded has been sent or has failed for
now.

One run at a time uses a data directory: it holds it locked from its start to its end. No link is
followed below the data directory (it may be a link itself): a folder met as a link is refused, at
the start with exit 1, during the run as a write refused with a line naming it.

A stop (SIGINT, SIGTERM, a reader of standard output that went away) ends the run as the phone's
termination does. It starts nothing: no upload, not even one queued that had not begun, and no
scan, connection or tag session. What was not started is left as it was (status and attempts) and
waits for a later run, which sends it once; what is in flight gets 2 seconds for its answer, which
is applied, and the run ends once nothing is in flight. Only a record still in flight when those 2
seconds ran out may be sent once more by the next run, as after a kill. No write waits for a store
another program holds past about 4 seconds from the signal. A signal is heard from the program's
first line, the start included; one that comes before, while the system is still loading the
program, ends it as it ends any program (no line, 128 + N). A second SIGINT or SIGTERM ends the
run at once, at any moment, as a kill would.

Exit status:
  0        the run ended, by itself or after a stop (also one during the start)
  1        the data directory, database, configuration, trace, tag script or command input cannot
           be used, another run holds the data directory, another program holds the database at
           the start, or standard output cannot be written but for a reader that went away (one
           line names it)
  2        a usage error
  3        the run gave up waiting for the tag or for uploads
  4        records could not be stored, removed or read during the run, or a damaged database set
           aside at the start could not be read to its end (wins over 3 and 1)
  128 + N  a second SIGINT (130) or SIGTERM (143), or a signal before the program has started (no
           line)
Not lost, and no 4: a tag log chunk left on the tag, a status change refused on a record that
stays stored, a tag log record the back end accepted whose "sent" mark is kept outside the store
(not sent again), records the back end refused or gave up on (named and counted). The closing line
counts what is still to send and what waits for a later attempt (a later run sends it).)";

const char* const usage =
    "usage: corvane [--data-dir DIR] [--config FILE] [--replay TRACE [--speed FACTOR]] [--commands FILE|-]\n"
    "               [--tag SCRIPT] [--progress] [--version] [--help]\n";

struct Flags {
    std::optional<std::string> dataDir;
    std::optional<std::string> config;
    std::optional<std::string> replay;
    std::optional<std::string> speed;
    std::optional<std::string> commands;
    std::optional<std::string> tag;
    bool progress = false;
    bool version = false;
};

// A finite number greater than 0, written whole; one too small to be held as a normal double
// (1e-320) is refused too: the run could not keep pace with it.
std::optional<double> pace(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) || !(value > 0.0)) return std::nullopt;
    return value;
}

// Answers the exit status when the run must not go on.
std::optional<int> parseFlags(int argc, char** argv, Flags& flags) {
    CLI::App cli{"corvane: the motor-insurance telematics application, run as on the phone", "corvane"};
    cli.footer(footer);
    cli.add_option("--data-dir", flags.dataDir, "Data directory (default: $CORVANE_DATA_DIR, else $XDG_DATA_HOME/corvane)");
    cli.add_option("--config", flags.config, "Configuration file (default: $CORVANE_CONFIG, else <data-dir>/config.json, else the shipped one)");
    auto* replay = cli.add_option("--replay", flags.replay, "Replay this GPX trace as the phone's positions");
    cli.add_option("--speed", flags.speed, "Replay at this many times real time (the manual clock paced by real time)")
        ->needs(replay);
    cli.add_option("--commands", flags.commands, "Web-UI commands as JSON lines from this file, or - for standard input");
    cli.add_option("--tag", flags.tag, "A scripted tag within Bluetooth range, from this JSON file");
    cli.add_flag("--progress", flags.progress, "Show progress on standard error even when it is no terminal");
    cli.add_flag("--version", flags.version, "Print the version and exit");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << cli.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "corvane: " << error.what() << "\n" << usage;
        return usageExit;
    }
    if (flags.speed && !pace(*flags.speed)) {
        std::cerr << "corvane: --speed needs a number greater than 0\n" << usage;
        return usageExit;
    }
    if (flags.version) {
        std::printf("corvane %s\n", platform::Bundle::version().c_str());
        return 0;
    }
    return std::nullopt;
}

// A stop that ended the start's wait for a store another program holds: nothing was recorded,
// and nothing of an earlier run was touched.
int stoppedDuringStart() {
    std::fprintf(stderr, "corvane: stopped: during the start, before anything was recorded\n");
    return 0;
}

// One clear line, never a stack of library text.
int environmentFailure(const std::string& what) {
    std::fprintf(stderr, "corvane: %s\n", what.c_str());
    return environmentExit;
}

// SIGINT and SIGTERM are taken by one waiting thread, so nothing runs inside a signal handler:
// blocked here, before any thread starts, every thread inherits the mask. A reader of standard
// output that goes away is heard as a failed write (the output then ends the run), not a signal.
sigset_t blockTermination() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Where the first signal's stop goes: to the driver once there is one. Before that (the start
// waiting for a store another program holds, say) it ends the start's waits, and the driver is
// stopped as it is handed over.
struct StopHandoff {
    std::mutex mutex;
    app::RunDriver* driver = nullptr;
    bool requested = false;
};

StopHandoff& stopHandoff() {
    static StopHandoff handoff;
    return handoff;
}

bool stopRequested() {
    auto& handoff = stopHandoff();
    std::lock_guard lock(handoff.mutex);
    return handoff.requested;
}

void handOver(app::RunDriver& driver) {
    auto& handoff = stopHandoff();
    std::lock_guard lock(handoff.mutex);
    handoff.driver = &driver;
    if (handoff.requested) driver.stop();
}

// Heard from main's first line, the start included. Before it, while the system loads the program,
// a signal has its default action: nothing is written by then.
void watchTermination(sigset_t signals) {
    std::thread([signals] {
        int received = 0;
        if (sigwait(&signals, &received) != 0) return;
        // The main thread may be held up by a reader of standard output that stopped reading.
        platform::JsonLineOutput::shared().stopWaiting();
        {
            auto& handoff = stopHandoff();
            std::lock_guard lock(handoff.mutex);
            handoff.requested = true;
            if (handoff.driver)
                handoff.driver->stop();
            else
                app::RunDriver::stopStarting();
        }
        // A second one ends the run at once, as a kill would: what is stored stays stored, and a
        // record whose answer is not applied yet is sent once more by the next run.
        if (sigwait(&signals, &received) != 0) return;
        static const char line[] = "corvane: a second signal: the run ends at once\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
        std::_Exit(128 + received);
    }).detach();
}

// The phone this run stands for: its system version is what the application's version checks
// compare against (the kernel release of this machine means nothing to them), and the person
// holding it allowed what the application asks for when it was installed: location at all times
// and motion activity.
void setUpPhone() {
    platform::DeviceState::shared().setSystemVersion(phoneSystemVersion);
    platform::LocationManager::setLocationServicesEnabledForTests(true);
    platform::LocationManager::setAuthorizationStatusForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    platform::LocationManager::setAlwaysRequestAnswerForTests(platform::LocationAuthorizationStatus::authorizedAlways);
    platform::SensorRecorder::setAuthorizationStatusForTests(platform::SensorRecorder::AuthorizationStatus::authorized);
}

}  // namespace

int main(int argc, char** argv) {
    watchTermination(blockTermination());
    Flags flags;
    if (auto status = parseFlags(argc, argv, flags)) return *status;

    // The main loop belongs to this thread: it must be the first to ask for it.
    platform::RunLoop::main();

    std::unique_ptr<platform::GpxReplay> replay;
    std::optional<double> traceStart;
    if (flags.replay) {
        try {
            auto points = platform::GpxReader::readFile(*flags.replay);
            traceStart = points.front().time;
            // At the trace's own pace on the run's clock: --speed paces that clock instead.
            replay = std::make_unique<platform::GpxReplay>(points, platform::GpxReplay::Options{});
        } catch (const std::exception& error) {
            return environmentFailure(error.what());
        }
    }
    // Before anything reads the time. A replay or a scripted tag runs on the manual clock, a
    // replay from the trace's own time; a run driven by commands alone on the real one.
    const bool manualClock = flags.replay || flags.tag;
    if (manualClock) platform::Clock::installManual(traceStart.value_or(platform::Clock::nowSeconds()));

    // A file-size limit makes a write fail (EFBIG), handled as a full disk, instead of killing the run.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        platform::DataDirectory::install(platform::DataDirectory::resolve(flags.dataDir));
        app::StoreCheck::atStart();
        platform::Configuration::load(platform::Configuration::resolve(flags.config));
    } catch (const app::StoreCheck::Held& error) {
        // The stop ended the start's wait for the store: the run was stopped, not refused.
        if (stopRequested()) return stoppedDuringStart();
        return environmentFailure(error.what());
    } catch (const std::exception& error) {
        return environmentFailure(error.what());
    }

    std::shared_ptr<sim::ScriptedTag> tag;
    if (flags.tag) {
        try {
            tag = std::make_shared<sim::ScriptedTag>(sim::TagScriptReader::readFile(*flags.tag));
        } catch (const std::exception& error) {
            return environmentFailure(error.what());
        }
    }
    std::unique_ptr<app::CommandInput> input;
    if (flags.commands) {
        try {
            input = std::make_unique<app::CommandInput>(*flags.commands);
        } catch (const std::exception& error) {
            return environmentFailure(error.what());
        }
    }

    app::RunProgress progress(flags.progress || ::isatty(STDERR_FILENO) == 1);
    progress.setReplay(replay.get());
    app::RunDriver::Sources sources;
    sources.input = input.get();
    sources.replay = replay.get();
    if (tag) sources.tagDone = [tag] { return tag->isLogComplete(); };
    if (flags.speed) sources.pace = pace(*flags.speed);
    // On the real clock the web UI gets its addresses from the root controller's first injection.
    if (!manualClock) sources.webUIServed = [] { return app::MainViewController::onTickCounter() >= 1; };
    app::RunDriver driver(sources, &progress);
    handOver(driver);
    // A reader that went away ends the run as termination does; any other failed write ends it
    // the same way, and the run then says why and exits 1.
    std::mutex outputMutex;
    std::optional<std::string> outputError;
    platform::JsonLineOutput::shared().setClosedHandler([&](const std::optional<std::string>& error) {
        if (error) {
            std::lock_guard lock(outputMutex);
            outputError = error;
        }
        driver.stop();
    });

    setUpPhone();
    auto delegate = std::make_shared<app::AppDelegate>();
    auto& application = platform::Application::sharedApplication();
    application.setDelegate(delegate);
    application.launch(platform::LaunchOptions{});
    driver.settle();
    if (tag) platform::InMemoryTransport::add(tag);
    // Becoming active built the root controller, whose web view now loads the web UI: the page
    // has loaded once it speaks.
    const auto controller = delegate->viewController;
    if (controller && controller->webView) controller->webView->finishLoad();
    if (input)
        input->start([controller](const std::string& line) {
            if (controller && controller->commandQueue) controller->commandQueue->handleLine(line);
        });
    // The commands that waited at the start come before the first fix.
    driver.settle([&input] { return !input || input->backlogHandled(); });
    if (replay && !driver.stopRequested()) {
        // As on the phone, nothing is recorded for nobody: say so, or the run reads as a drive
        // that made no trip.
        if (!app::SettingsManager::sharedInstance().userId())
            std::fprintf(stderr, "corvane: no user is logged in, so the replay records nothing: log in first with web-UI "
                                 "commands (--commands, as the scripts of config/templates/ do), or run the whole road "
                                 "on the trace with scripts/run --trace %s\n",
                         flags.replay->c_str());
        // The drive begins with the phone in a pocket: the application goes to the background,
        // where relaunch monitoring takes over, as after any login on the phone.
        application.enterBackground();
        driver.settle();
        replay->start();
    }

    const auto outcome = driver.run();
    // What termination started gets a moment to finish; the phone gives no more.
    app::RunDriver::terminate();
    // What failed for now is kept for a later run: counted beside what is still to send, so a run
    // that delivered nothing never reads as one that delivered all. Counted once termination's
    // own records are made and answered, so the counts are the store's at the end.
    const double end = platform::Clock::nowMillis();
    const auto left = app::Outbox::pending(end).total();
    const auto waiting = app::Outbox::text(app::Outbox::waiting(end));
    switch (outcome) {
        case app::RunDriver::Outcome::finished: progress.finish("run over", left, waiting); break;
        case app::RunDriver::Outcome::stopped: progress.finish("stopped", left, waiting); break;
        case app::RunDriver::Outcome::gaveUp: progress.finish("gave up waiting", left, waiting); break;
    }
    int status = 0;
    if (outcome == app::RunDriver::Outcome::gaveUp) {
        std::fprintf(stderr, "corvane: gave up waiting: %s\n", driver.leftOver().c_str());
        status = gaveUpExit;
    }
    {
        std::lock_guard lock(outputMutex);
        if (outputError) {
            std::fprintf(stderr, "corvane: cannot write standard output: %s\n", outputError->c_str());
            status = environmentExit;
        }
    }
    if (platform::JsonLineOutput::shared().droppedAtStop())
        std::fprintf(stderr, "corvane: standard output was not being read at the stop: what was left to write is dropped\n");
    if (const auto refused = tools::EncryptedEntityTransmitter::refusedCount(); refused > 0)
        std::fprintf(stderr, "corvane: %zu tag log record%s refused by the back end: not sent again\n", refused,
                     refused == 1 ? "" : "s");
    if (const auto givenUp = tools::EncryptedEntityTransmitter::givenUpCount(); givenUp > 0)
        std::fprintf(stderr, "corvane: %zu tag log record%s given up after their last attempt: not sent again\n", givenUp,
                     givenUp == 1 ? "" : "s");
    if (!waiting.empty())
        std::fprintf(stderr, "corvane: %s: a later run sends them\n", app::RunProgress::waitingText(waiting).c_str());
    for (const auto& line : app::StoreCheck::notMarkedLines()) std::fprintf(stderr, "corvane: %s\n", line.c_str());
    if (const auto lost = app::StoreCheck::notStoredText(); !lost.empty()) std::fprintf(stderr, "corvane: %s\n", lost.c_str());
    if (app::StoreCheck::anythingLost()) status = notStoredExit;
    // Ends as the phone ends a terminated application: what is stored is committed, and the
    // process-wide objects are not torn down one by one while worker threads may still use them.
    std::fflush(nullptr);
    std::_Exit(status);
}
