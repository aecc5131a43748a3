#pragma once
#include <cstdint>
#include <string>

namespace tethering {

// A tag log record type kept in the schema (table "tethering_j6_log_entry", no key); nothing
// creates, stores or reads one.
class J6LogEntry {
public:
    enum class TransmitStatus { LOCAL, WAITING, SENT, FAILED };

    static constexpr const char* table = "tethering_j6_log_entry";

    int64_t seq = 0;
    std::string userId;
    std::string uid;
    double fetchTimestamp = 0.0;
    std::string version;
    std::string raw;
    bool flag = false;
    double sendTimestamp = 0.0;
};

}  // namespace tethering
