#pragma once
#include <optional>

namespace tools {

// The common shape of the shared enumerations: cases numbered from 0, one raw value per case.
// Each enumeration declares `caseCount(E)` and `rawValue(E)` beside itself; these templates
// find them by argument-dependent lookup.
template <typename E>
concept RawEnumeration = requires(E e) {
    caseCount(e);
    rawValue(e);
};

// The case of a number handed over by another deliverable, or nothing outside the range.
template <RawEnumeration E>
std::optional<E> fromCaseNumber(long long number) {
    if (number < 0 || number >= caseCount(E{})) return std::nullopt;
    return static_cast<E>(number);
}

// The first case, in case order, whose raw value equals `raw` exactly; nothing otherwise.
template <RawEnumeration E, typename R>
std::optional<E> fromRawValue(const R& raw) {
    for (int i = 0; i < caseCount(E{}); ++i)
        if (rawValue(static_cast<E>(i)) == raw) return static_cast<E>(i);
    return std::nullopt;
}

// The case number.
template <RawEnumeration E>
constexpr int hashValue(E e) {
    return static_cast<int>(e);
}

// Number to raw value, the form in which other deliverables ask for a case's text.
template <RawEnumeration E>
auto rawValueOfCase(long long number) -> std::optional<decltype(rawValue(E{}))> {
    auto found = fromCaseNumber<E>(number);
    if (!found) return std::nullopt;
    return rawValue(*found);
}

}  // namespace tools
