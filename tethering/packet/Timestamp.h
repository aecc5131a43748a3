#pragma once
#include <cstdint>
#include <string>

#include "tools/serialization/Serializable.h"

namespace tethering {

// Device time of the tag: whole seconds since 2000-01-01 00:00:00 UTC. Held as seconds relative
// to 2001-01-01 00:00:00 UTC and read on three scales; all arithmetic is UTC.
class Timestamp : public tools::Serializable {
public:
    // The tag epoch relative to 2001-01-01 (the year 2000 has 366 days).
    static constexpr double SECONDS_FROM_1ST_GEN_2000 = -31622400.0;

    // The tag epoch, 2000-01-01 00:00:00 UTC.
    Timestamp() = default;
    // Seconds since 1970-01-01 00:00:00 UTC.
    explicit Timestamp(int64_t time);

    // Whole seconds since 2001-01-01, cut toward zero.
    virtual int64_t getTime() const;
    // Milliseconds since 1970-01-01, cut toward zero.
    virtual int64_t getMilliTime() const;
    // Seconds since 2001-01-01.
    virtual void setTime(int64_t time);
    // Seconds since 2000-01-01, as the tag counts them.
    virtual void setTimeSecFrom1Gen2000(int64_t timeSecFrom1Gen2000);
    // "Timestamp [timestamp=2000-01-01 00:00:00 +0000]"
    virtual std::string toString() const;

protected:
    void listFields(Fields& fields) const override;

private:
    double time_ = SECONDS_FROM_1ST_GEN_2000;  // seconds relative to 2001-01-01 00:00:00 UTC
};

}  // namespace tethering
