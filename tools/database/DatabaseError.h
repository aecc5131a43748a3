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

    bool primaryKeyTaken() const { return keyTaken_; }

private:
    bool keyTaken_ = false;
};

}  // namespace tools
