#pragma once
#include <stdexcept>
#include <string>

namespace tools {

// A failure of the SQLite file: it cannot be opened, a statement fails, a transaction is refused.
// The text is SQLite's own message.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // `keyTaken`: a row with the same primary key is stored already.
    DatabaseError(const std::string& what, bool keyTaken) : std::runtime_error(what), keyTaken_(keyTaken) {}
    // `code`: SQLite's extended result code.
    DatabaseError(const std::string& what, bool keyTaken, int code)
        : std::runtime_error(what), keyTaken_(keyTaken), code_(code) {}

    bool primaryKeyTaken() const { return keyTaken_; }
    // SQLite's extended result code; 0 when the failure did not come from SQLite.
    int code() const { return code_; }

private:
    bool keyTaken_ = false;
    int code_ = 0;
};

}  // namespace tools
