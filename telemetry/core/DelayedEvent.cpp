/*
 * Pairs an event code, kept both raw and as the enum, with a time that is either given or taken
 * from a speed sample.
 */
#include "telemetry/core/DelayedEvent.h"

#include <utility>

namespace telemetry {

DelayedEvent::DelayedEvent(EventCode eventCode, platform::Date utcDate)
    : codeValue(EventCodes::rawValue(eventCode)), eventCode(eventCode), utcDate(utcDate) {}

// The stamp is in milliseconds, so 5000 gives second 5; a null sample gives 0. utcDate is declared
// before speedHistory, so it reads the parameter before the move empties it.
DelayedEvent::DelayedEvent(EventCode eventCode, std::shared_ptr<SpeedHistory> speedHistory)
    : codeValue(EventCodes::rawValue(eventCode)),
      eventCode(eventCode),
      utcDate(platform::Date{speedHistory ? speedHistory->tstamp / 1000.0 : 0.0}),
      speedHistory(std::move(speedHistory)) {}

}  // namespace telemetry
