/*
 * Escapes the reason and builds the whole text in the constructor, so what() only hands out a
 * stored pointer.
 */
#include "app/debuginfo/PellicorExceptions.h"

namespace app {

PellicorExceptions::PellicorExceptions(Case errorCase, std::string reason) : case_(errorCase), reason_(std::move(reason)) {
    description_ = "DebugInfoManager(reason: \"";
    for (char c : reason_) {
        // A reason of say "hi" comes out as say \"hi\".
        if (c == '"' || c == '\\') description_ += '\\';
        if (c == '\n') {
            description_ += "\\n";
            continue;
        }
        description_ += c;
    }
    description_ += "\")";
}

}  // namespace app
