#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "sim/backend/Endpoint.h"

namespace sim {

// How the loopback back end fails for a while. It ends after `requests` requests met it, after
// `duration` of real time, or when the back end is told to recover, whichever comes first; a
// recovery also answers at once what a slow fault holds.
struct Fault {
    enum class Kind {
        none,
        error,   // answers `status` instead of serving
        slow,    // serves, then holds the answer for `delay`
        refuse,  // stops listening: connections are refused
    };

    Kind kind = Kind::none;
    int status = 500;
    std::chrono::milliseconds delay{5000};
    // Only requests to this endpoint meet it; every endpoint when absent. A refusal meets all.
    std::optional<Endpoint> endpoint;
    // Counted for error and slow faults only: a refused connection never reaches the back end.
    std::optional<int> requests;
    // Real time, for runs driven by a script; tests end a fault by request count or recover().
    std::optional<std::chrono::milliseconds> duration;

    static Fault error(int status = 500) {
        Fault fault;
        fault.kind = Kind::error;
        fault.status = status;
        return fault;
    }
    static Fault slow(std::chrono::milliseconds delay) {
        Fault fault;
        fault.kind = Kind::slow;
        fault.delay = delay;
        return fault;
    }
    static Fault refuse() {
        Fault fault;
        fault.kind = Kind::refuse;
        return fault;
    }

    // "error 500 on trips for 3 requests", for lines and the summary.
    std::string describe() const;
};

const char* faultKindName(Fault::Kind kind);
std::optional<Fault::Kind> faultKindNamed(const std::string& name);

}  // namespace sim
