/*
 * Turns a text file into log records line by line, and gives up on the whole file at the first
 * line at fault.
 */
#include "sim/tag/TagScript.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace sim {

std::vector<std::vector<uint8_t>> TagScript::readLogRecords(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    std::vector<std::vector<uint8_t>> records;
    std::string line;
    // Counts blank and comment lines too, so the number in a message is the line in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string digits;
        for (char c : line)
            if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
        if (digits.empty() || digits[0] == '#') continue;
        auto fail = [&](const std::string& why) { return std::runtime_error(path.string() + ":" + std::to_string(number) + ": " + why); };
        if (digits.size() % 2 != 0) throw fail("odd number of hexadecimal digits");
        std::vector<uint8_t> record;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(digits[i])) || !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
                throw fail("not hexadecimal");
            // Both characters were checked above, so stoi finds two digits and cannot throw.
            record.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        // The digits are neither none nor odd in number here, so there is a first byte.
        if (record[0] != 0x55) throw fail("a log record starts with 55");
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace sim
