/*
 * Tallies trips, uploads and web UI events from notifications and output lines, and turns the
 * tallies into text on standard error. The constructor hooks the observers up whether or not
 * progress is shown, so the counters stay usable without any printing. update() and finish() both
 * build their line from countsText() and hand it to write(). Store failures take a separate path:
 * tellFirst() prints them at once, shown or not, and remembers the wording to avoid repeats.
 * Callbacks may come on any thread, so counters are atomic and compound state has its own mutex.
 */
#include "app/entry/RunProgress.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/entry/StoreCheck.h"
#include "platform/foundation/Notification.h"
#include "platform/location/GpxReplay.h"
#include "platform/webview/JsonLineOutput.h"
#include "telemetry/core/Intents.h"
#include "tools/database/Database.h"
#include "tools/entities/EncryptedEntityTransmitter.h"

namespace app {

RunProgress::RunProgress(bool shown) : shown_(shown), terminal_(::isatty(STDERR_FILENO) == 1) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, telemetry::ACTION_TRIP_START, [this](const platform::Notification&) {
        std::lock_guard lock(tripMutex_);
        ++started_;
        tripOpen_ = true;
    });
    // A trip that stopped without its start being told (its row refused before it could start)
    // began all the same: started and stopped count the same trips.
    center.addObserver(this, telemetry::ACTION_TRIP_STOP, [this](const platform::Notification&) {
        // The lock makes testing the flag and moving both counters one step. A start followed by a
        // stop gives 1 and 1, and so does a stop alone.
        std::lock_guard lock(tripMutex_);
        if (!tripOpen_) ++started_;
        ++stopped_;
        tripOpen_ = false;
    });
    // No lock here: these two counters depend on no other state, so the atomic increment is
    // enough.
    center.addObserver(this, telemetry::ACTION_TRIP_TRANSMITTED, [this](const platform::Notification&) { ++uploaded_; });
    center.addObserver(this, telemetry::ACTION_TRIP_TRANSMISSION_FAILURE, [this](const platform::Notification&) { ++failed_; });
    // The store tells the first row of each table that it could not keep, and the first read of
    // each that the damaged file refused; the rest are counted for the closing line.
    center.addObserver(this, tools::Database::writeFailedNotification,
                       [this](const platform::Notification& note) { tellFirst(note, false); });
    center.addObserver(this, tools::Database::readFailedNotification,
                       [this](const platform::Notification& note) { tellFirst(note, true); });
    platform::JsonLineOutput::shared().setObserver([this](const nlohmann::json& line) {
        // An event is a result on the listener whose message names its action.
        const auto message = line.find("message");
        // Lines of another shape are skipped uncounted. Only {"message": {"Action": "X"}} with a
        // string action adds one to the total and one to X.
        if (message == line.end() || !message->is_object()) return;
        const auto action = message->find("Action");
        if (action == message->end() || !action->is_string()) return;
        ++events_;
        std::lock_guard lock(eventsMutex_);
        ++eventsByName_[action->get<std::string>()];
    });
    observing_ = true;
}

RunProgress::~RunProgress() {
    if (!observing_) return;
    // Both registrations hold `this`, so they have to go before the members they write to.
    platform::JsonLineOutput::shared().setObserver(nullptr);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Gives for example "300/1200 fixes replayed, trips: 2 started, 1 stopped, 1 uploaded; 45 events
// to the web UI". Each counter is loaded on its own, so during a run the figures may be from
// slightly different moments.
std::string RunProgress::countsText() const {
    std::string text;
    if (replay_) text += fmt::format("{}/{} fixes replayed, ", replay_->delivered(), replay_->total());
    text += fmt::format("trips: {} started, {} stopped, {} uploaded", started_.load(), stopped_.load(), uploaded_.load());
    if (failed_ > 0) text += fmt::format(", {} failed uploads", failed_.load());
    text += fmt::format("; {} events to the web UI", events_.load());
    return text;
}

void RunProgress::update() {
    if (!shown_ || !replay_ || finished_) return;
    const std::size_t delivered = replay_->delivered();
    if (delivered < lastShown_ + every) return;
    // Rounded down to a multiple of `every`, so a jump does not shift later lines: at 257
    // delivered this becomes 200 and the next line is due at 300, not 357.
    lastShown_ = delivered - delivered % every;
    write("corvane: " + countsText(), false);
}

std::string RunProgress::waitingText(const std::string& waiting) {
    // Singular needs a single item that starts with "1 ": "1 trip" waits, while "14 trips" and "1
    // trip, 1 tag row" wait.
    const bool one = waiting.find(", ") == std::string::npos && waiting.rfind("1 ", 0) == 0;
    return waiting + (one ? " waits" : " wait") + " for a later attempt";
}

void RunProgress::finish(const std::string& outcome, int64_t stillToSend, const std::string& waiting) {
    if (finished_) return;
    // Set before the test of shown_, and read by update() too, so no progress line can follow the
    // closing one.
    finished_ = true;
    if (!shown_) return;
    std::string byName;
    {
        // Held only while the names are joined, since events may still arrive on other threads.
        std::lock_guard lock(eventsMutex_);
        for (const auto& [name, count] : eventsByName_) byName += fmt::format("{}{} {}", byName.empty() ? "" : ", ", name, count);
    }
    std::string line = "corvane: " + outcome + ": " + countsText();
    if (!byName.empty()) line += " (" + byName + ")";
    line += fmt::format("; {} still to send", stillToSend);
    if (!waiting.empty()) line += "; " + waitingText(waiting);
    if (const auto refused = tools::EncryptedEntityTransmitter::refusedCount(); refused > 0)
        line += fmt::format("; {} tag log records refused by the back end", refused);
    if (const auto givenUp = tools::EncryptedEntityTransmitter::givenUpCount(); givenUp > 0)
        line += fmt::format("; {} tag log records given up after their last attempt", givenUp);
    if (auto lost = StoreCheck::notStoredText(); !lost.empty()) line += "; " + lost;
    write(line, true);
}

void RunProgress::tellFirst(const platform::Notification& note, bool read) {
    const auto text = [&](const char* key) {
        const auto found = note.userInfo.find(key);
        return found != note.userInfo.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string table = text("kind");
    const std::string kept = text("kept");
    std::string what;
    // Tested first, so a failed mark is worded as such whatever the table or the `read` flag.
    if (kept == "store" || kept == "receiver")
        what = "could not mark " + StoreCheck::words(table) + " " + text("said");
    else if (table == "schema_version")
        what = read ? "could not read the database's schema versions" : "could not bring the database's schema up to date";
    else
        what = std::string(read ? "could not read " : text("change") == "removed" ? "could not remove " : "could not store ") +
               StoreCheck::words(table);
    {
        // Tables of the same words (a record and its list entry) are told once.
        std::lock_guard lock(toldMutex_);
        // The key is the wording alone: the same failure with another file or error text is not
        // told again, while a read and a write of one table are told separately.
        if (!told_.insert(what).second) return;
    }
    // What its source still holds is no loss: the line says who keeps it.
    const std::string after = kept == "source" ? " (" + text("said") + ")" : "";
    std::fprintf(stderr, "corvane: %s in %s: %s%s\n", what.c_str(), text("file").c_str(), text("error").c_str(), after.c_str());
    std::fflush(stderr);
}

void RunProgress::write(const std::string& line, bool final) {
    if (terminal_) {
        // One line rewritten in place; the closing one stays.
        std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), final ? "\n" : "");
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

}  // namespace app
