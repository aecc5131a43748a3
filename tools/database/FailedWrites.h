#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tools {

// The process-wide account of what the store could not keep: rows not stored by the table they
// were for, and reads the damaged file refused by the table read. The first loss of a table posts
// Database::writeFailedNotification, the first refused read of one Database::readFailedNotification,
// each with userInfo {"kind": table, "file", "error"}. A connection decides what a failure lost and
// tells it here; everything else reads the account. Any thread.
class FailedWrites {
public:
    // Counts `rows` of `kind` as not stored; answers whether it was the first loss of that kind.
    static bool count(const std::string& kind, int64_t rows, const std::string& file, const std::string& error);
    // Counts one read of `table` that the damaged file refused; answers whether it was the first.
    static bool countRead(const std::string& table, const std::string& file, const std::string& error);

    // Rows not stored since the last reset, by table.
    static std::map<std::string, int64_t> byKind();
    // Refused reads since the last reset, by the table read.
    static std::map<std::string, int64_t> readsByTable();
    // Rows the calling thread has counted so far: taken before a change, it tells whether the
    // change's refusal was counted.
    static uint64_t onThisThread();
    static void reset();
};

}  // namespace tools
