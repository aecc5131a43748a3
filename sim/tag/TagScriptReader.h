#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/tag/TagScript.h"

namespace sim {

// A tag script that cannot be used; the text starts with "<file>:<line>: ".
class TagScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a scripted tag from its JSON file. Every member is optional (a missing one keeps the
// TagScript default); an unknown member is refused, so a misspelt one does not pass unseen, and
// members whose name starts with "_" are comments:
//   {
//     "macDigits": "12345678",                     8 hexadecimal digits: advertised as "KVR12345678"
//     "key": "000102030405060708090A0B0C0D0E0F",   the 16-byte access key, in hexadecimal
//     "challenge": "0A0B0C0D",                     4 bytes
//     "accessGranted": 0, "accessRefused": 1,      verdict bytes
//     "version": {"product": 1, "transport": 2, "application": 3, "label": 46, "number": 4, "bank": 0},
//     "areaLogSize": 1048576, "sentAcked": 0,
//     "chunkBytes": 200,                           log bytes per chunk
//     "slices": [20],                              notification sizes, in turn
//     "logRecords": ["55 61 12 10 27 00 00 26 00 01 02 34", "5521 0276"],
//     "frameFaults": [{"frame": 5, "kind": "truncate"}, {"frame": 9, "kind": "corrupt"}]
//   }
// Hexadecimal texts may hold blanks. A frame fault sends a broken copy of the tag's n-th frame
// (from 1) before the frame itself: "truncate" its first half, "corrupt" with one byte changed.
class TagScriptReader {
public:
    static constexpr std::size_t maxFileSize = 16u << 20;
    static constexpr int maxDepth = 16;

    // Throws TagScriptError naming the file and, where the fault lies in the text, the line.
    static TagScript readFile(const std::filesystem::path& path);
    // `name` is the file name used in messages.
    static TagScript parse(std::string_view text, const std::string& name);
};

}  // namespace sim
