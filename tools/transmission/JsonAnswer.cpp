/*
 * Gives a body's byte count for logs, keeping absent apart from empty.
 */
#include "tools/transmission/JsonAnswer.h"

namespace tools {

std::string JsonAnswer::sizeText(const std::optional<std::string>& body) {
    if (!body) return "no body";
    return std::to_string(body->size()) + " bytes";
}

}  // namespace tools
