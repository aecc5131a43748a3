#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app {

// The run's data at both ends of a run. At start: every folder of the data directory must take
// a new file, and the database must open (the store checks it and sets a damaged file aside by
// itself, carrying over what can still be read); a run that could store nothing is refused
// before it records. At the end: what the store could not keep or read during the run, in the
// words a user knows (trip events, raw positions, tag log records, diagnostics records).
class StoreCheck {
public:
    // The database's write lock is held by another program past the start's busy wait, or past
    // a stop's deadline.
    struct Held : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Throws std::runtime_error (Held for a held store) with one line naming the folder or file
    // that cannot be used.
    // A file set aside is told in one line on standard error.
    static void atStart();

    // What the rows of a table are to a user: "trip events", or "trip event" for one.
    static std::string words(const std::string& table, int64_t rows = 2);

    // "3 records not stored (2 trip events, 1 raw position); 40 reads refused by a damaged store
    // (raw positions 38, trips 2)"; empty when nothing was lost. For the closing lines, once the
    // run's last record is made: an accepted record's mark whose write failed counts from here on
    // only if the defaults file on disk still lacks it (a later write may have carried it there).
    static std::string notStoredText();
    // `unreadAtStart`: the tables a store set aside at the start could not be read to their end;
    // `removals`: rows that could not be removed (a trip delivered, its removal refused).
    static std::string notStoredText(const std::map<std::string, int64_t>& writes,
                                     const std::map<std::string, int64_t>& reads = {},
                                     const std::vector<std::string>& unreadAtStart = {},
                                     const std::map<std::string, int64_t>& removals = {});
    // "could not mark 1 tag log record as being sent: it stays stored and is taken again", one a
    // kind of status change the store refused on rows it kept: nothing lost, so no status 4. Then
    // "1 tag log record accepted by the back end could not be marked as sent: not sent again"
    // (its mark kept outside the store), or "...: may be sent once more" (the mark refused too);
    // the same for a diagnostics record whose removal the store refused: "1 diagnostics record
    // accepted by the back end could not be removed from the store (not sent again)".
    static std::vector<std::string> notMarkedLines();
    // Whether the store lost or could not read anything in this run, bookkeeping included, or a
    // store set aside at the start could not carry all it held still to send, or an accepted
    // record may be sent once more: the run then ends with status 4.
    static bool anythingLost();
    // The line telling of a file set aside at its first open (the store's report of it).
    static std::string setAsideText(const nlohmann::json& report);
};

}  // namespace app
