/*
 * Gives fault kinds their names, finds a kind by its name, and words a whole fault as one line.
 */
#include "sim/backend/Fault.h"

namespace sim {

const char* faultKindName(Fault::Kind kind) {
    switch (kind) {
        case Fault::Kind::none: return "none";
        case Fault::Kind::error: return "error";
        case Fault::Kind::slow: return "slow";
        case Fault::Kind::refuse: return "refuse";
    }
    return "none";
}

std::optional<Fault::Kind> faultKindNamed(const std::string& name) {
    // This list is separate from the switch above: a kind missing here is never found by name,
    // even if it has one.
    for (Fault::Kind kind : {Fault::Kind::none, Fault::Kind::error, Fault::Kind::slow, Fault::Kind::refuse})
        if (name == faultKindName(kind)) return kind;
    return std::nullopt;
}

std::string Fault::describe() const {
    std::string text = faultKindName(kind);
    if (kind == Kind::none) return text;
    if (kind == Kind::error) text += " " + std::to_string(status);
    if (kind == Kind::slow) text += " " + std::to_string(delay.count()) + " ms";
    // A refusal leaves out endpoint and request count, which do not limit it: with a duration of
    // 2000 it reads "refuse for 2000 ms".
    if (endpoint && kind != Kind::refuse) text += std::string(" on ") + endpointName(*endpoint);
    if (requests && kind != Kind::refuse)
        text += " for " + std::to_string(*requests) + (*requests == 1 ? " request" : " requests");
    if (duration) text += " for " + std::to_string(duration->count()) + " ms";
    return text;
}

}  // namespace sim
