#pragma once
#include <stdexcept>
#include <string>

namespace tools {

// A failure of the SQLite file: it cannot be opened, a statement fails, a transaction is refused.
// The text is SQLite's own message.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tools
