// corvane-backend: the loopback back end as a process of its own, for the whole-road run.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/foundation/Console.h"
#include "sim/backend/Backend.h"

namespace {

// Printed by --help below the options. Whoever drives this process reads the formats here, so a
// change to the printed lines, the paths or the summary keys has to be made in this text too.
const char* const outputText = R"(
Standard output: the first line is the port number alone (the back end listens on 127.0.0.1 only);
then one line per request as it is answered: "<endpoint> <status> <what>", where the endpoint is
trips, tripStatus, records, debugInfo, tagData, enrolment or unknown ("control" for the control
paths), and a refused request says why after "refused:"; "fault ended: listening again" when a
refusal's time is up. Tokens, keys and enrolment codes are never written.

Paths (every host of the application's configuration is http://127.0.0.1:<port>):
  POST /1.0/pellicor, /gamify/strandelApi/sendTrip   trip collector (multipart form)
  POST /gamify/api/getTripStatus                     trip-status service
  POST /2.0/j6                                       encrypted records (App-Token)
  POST /1.0/j6                                       tag data rows of the tethering collector
  POST /1.0/debug                                    debug-info records
  GET  /activation/corvane-beta/<code>               enrolment
Control, never failed and never counted:
  POST /sim/fault    {"kind": "error"|"slow"|"refuse"|"none", "status": 500, "delayMs": 5000,
                      "endpoint": "trips", "requests": 3, "seconds": 10} (a refusal needs "seconds");
                     "latencyMs": 300 sets how late every answer leaves (a far network, no fault),
                     with or without a "kind"; it stays until set again
  POST /sim/recover
  GET  /sim/summary  the summary below

The summary (--summary, rewritten after every request and at the end) is one JSON object:
"port", "fault", "latencyMs", "counts" (per endpoint: received, accepted, refused, faulted, duplicates),
"trips" (each with its decoded "trip", its events in order, and "extraData"), "records" (each
decrypted "document" with "userId" and "timestamp"), "debugInfos", "tagData" and "refusals".

With --report, a few lines for a person follow at termination: trips with their events counted by
code, records decrypted, and how many requests came again or were refused.

Runs until SIGINT or SIGTERM, then exits 0; a usage error exits 2, a start-up failure 1.)";

// Written beside the target, then renamed over it: a reader never sees half a file.
bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
    // The ".tmp" file lies in the target's own directory because a rename replaces a file in one
    // step only within one file system.
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        // Buffered text may fail only when it is written out, for example on a full disk. Flushing
        // before the test catches that while the old target is still untouched; the stream is then
        // closed by the end of the block, before the rename.
        out.flush();
        if (!out) return false;
    }
    // With an error_code the rename reports failure instead of throwing, so callers have only the
    // bool to look at.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

// Start-up has a fixed order: signals, options, back end, key and summary files, line handler,
// fault, and the port line last. A parent process that has read the port can therefore count on
// the files it asked for and on the fault being in place.
int main(int argc, char** argv) {
    // Signals are taken by sigwait below: blocked before any thread starts, so every thread inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A stop signal that arrives during start-up now stays pending until sigwait takes it.
    // Unblocked, its default action would end the process without the final summary.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CLI::App cli{"corvane-backend: the programme's back end on a free port of 127.0.0.1, for whole-road runs"};
    cli.footer(outputText);
    std::string publicKeyFile, summaryFile, appToken, faultKind, faultEndpoint;
    std::vector<std::string> enrolmentCodes;
    int faultStatus = 500;
    int faultDelayMs = 5000;
    int latencyMs = 0;
    // Optional, so that an option left out can be told from any number given; an unset value is
    // passed on unset to the fault.
    std::optional<int> faultRequests;
    std::optional<double> faultSeconds;
    bool quiet = false;
    cli.add_option("--public-key", publicKeyFile, "Write the public key made at start (PEM) to this file");
    cli.add_option("--summary", summaryFile, "Keep the JSON summary of what was received in this file");
    cli.add_option("--app-token", appToken,
                   "The App-Token record uploads must carry, also given by the enrolment (default: any token)");
    cli.add_option("--enrolment-code", enrolmentCodes, "An enrolment code taken; repeatable (default: every code)");
    cli.add_option("--fault", faultKind, "Fail from the start: error, slow or refuse")
        ->check(CLI::IsMember({"error", "slow", "refuse"}));
    cli.add_option("--fault-status", faultStatus, "The status an error fault answers (default 500)")->check(CLI::Range(100, 599));
    cli.add_option("--fault-delay-ms", faultDelayMs, "How long a slow fault holds each answer (default 5000)")
        ->check(CLI::NonNegativeNumber);
    cli.add_option("--fault-endpoint", faultEndpoint,
                   "Only this endpoint fails: trips, tripStatus, records, debugInfo, tagData or enrolment")
        ->check(CLI::IsMember({"trips", "tripStatus", "records", "debugInfo", "tagData", "enrolment"}));
    cli.add_option("--fault-requests", faultRequests, "The fault ends after this many requests met it (error, slow)")
        ->check(CLI::PositiveNumber);
    cli.add_option("--fault-seconds", faultSeconds, "The fault ends after this many seconds")->check(CLI::PositiveNumber);
    cli.add_option("--latency-ms", latencyMs, "Every answer leaves this late, as over a far network (default 0)")
        ->check(CLI::Range(0, 600000));
    cli.add_flag("--quiet", quiet, "No line per request on standard output (the port line stays)");
    bool report = false;
    cli.add_flag("--report", report, "On termination, say on standard output what was received, for a person");
    try {
        cli.parse(argc, argv);
        // The status and the delay have defaults, so their variables cannot show whether the
        // option was typed; cli.count can. "--fault-status 503" without --fault becomes a usage
        // error instead of having no effect.
        if (faultKind.empty() && (cli.count("--fault-status") || cli.count("--fault-delay-ms") || cli.count("--fault-endpoint") ||
                                  faultRequests || faultSeconds))
            throw CLI::ValidationError("--fault", "the fault options need --fault");
        // ValidationError is a kind of ParseError, so both throws end in the handler below and
        // exit with 2.
        if (faultKind == "refuse" && !faultSeconds)
            throw CLI::ValidationError("--fault", "refuse needs --fault-seconds: nothing can reach a refusing port to end it");
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is a ParseError as well, so its handler must stand before the general one;
        // otherwise --help would end as a usage error.
        std::cout << cli.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "corvane-backend: " << e.what() << "\nusage: corvane-backend [options]; --help lists them\n";
        return 2;
    }

    // Library lines would mix with the request lines on standard output.
    platform::Console::silence(true);

    // An optional lets the constructor run inside the try block while the object outlives it, and
    // lets the end of main choose when it is destroyed.
    std::optional<sim::Backend> backend;
    try {
        sim::Backend::Options options;
        options.appToken = appToken;
        options.latency = std::chrono::milliseconds(latencyMs);
        options.enrolmentCodes.insert(enrolmentCodes.begin(), enrolmentCodes.end());
        backend.emplace(std::move(options));
    } catch (const std::exception& e) {
        std::cerr << "corvane-backend: " << e.what() << "\n";
        return 1;
    }
    if (!publicKeyFile.empty() && !writeAtomically(publicKeyFile, backend->publicKeyPem())) {
        std::cerr << "corvane-backend: the public key could not be written to " << publicKeyFile << "\n";
        return 1;
    }
    // Two writers at once would share one ".tmp" file. The summary is also taken under the lock,
    // so an older one cannot replace a newer one.
    std::mutex summaryMutex;
    auto writeSummary = [&] {
        // Without --summary there is nothing to write, which counts as success, so the callers
        // need not test the option.
        if (summaryFile.empty()) return true;
        std::lock_guard lock(summaryMutex);
        return writeAtomically(summaryFile, backend->summary().dump(2) + "\n");
    };
    // A first summary before any request makes an unwritable path end the start with 1, instead of
    // showing up at the first request.
    if (!writeSummary()) {
        std::cerr << "corvane-backend: the summary could not be written to " << summaryFile << "\n";
        return 1;
    }
    // The handler refers to locals of main and is taken off before they go. --quiet drops the
    // printed line only; the summary is rewritten either way. A failed write is reported here and
    // does not stop the process.
    backend->onLine([&](const std::string& line) {
        if (!quiet) {
            // Text and line end go out in one call and are flushed at once: standard output into a
            // pipe is fully buffered, and a reader would wait for its lines.
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
        if (!writeSummary()) std::cerr << "corvane-backend: the summary could not be written to " << summaryFile << "\n";
    });

    if (!faultKind.empty()) {
        sim::Fault fault;
        // The dereference relies on the option's IsMember check, which lets only error, slow and
        // refuse through.
        fault.kind = *sim::faultKindNamed(faultKind);
        fault.status = faultStatus;
        fault.delay = std::chrono::milliseconds(faultDelayMs);
        if (!faultEndpoint.empty()) fault.endpoint = sim::endpointNamed(faultEndpoint);
        fault.requests = faultRequests;
        // Fractions of a second are kept to the nearest millisecond: 2.5 gives 2500 and 1.2346
        // gives 1235.
        if (faultSeconds) fault.duration = std::chrono::milliseconds(std::llround(*faultSeconds * 1000.0));
        backend->failWith(fault);
    }

    // Printed directly and not through the line handler, so it appears with --quiet too.
    std::printf("%d\n", backend->port());
    std::fflush(stdout);

    int signal = 0;
    // The main thread sleeps here until a stop signal comes. The shutdown then runs as ordinary
    // code, free to use stdio and locks, which a signal handler may not do.
    sigwait(&stopSignals, &signal);
    // Taken off before the report, so that requests still arriving add no lines to it.
    backend->onLine(nullptr);
    if (report) {
        std::fputs(backend->report().c_str(), stdout);
        std::fflush(stdout);
    }
    // The last summary is read through `backend`, so it must come before the reset. The result is
    // kept and reported once the back end is gone.
    const bool written = writeSummary();
    backend.reset();
    if (!written) {
        std::cerr << "corvane-backend: the summary could not be written to " << summaryFile << "\n";
        return 1;
    }
    return 0;
}
