#pragma once
#include <cstdint>
#include <string>

#include "tools/database/SqlValue.h"

namespace SQLite {
class Statement;
}

namespace tools {

// The parameters of one run of a prepared statement, bound in place from the caller's values
// (1-based), with no list of values in between. Texts are not copied: they must outlive the run.
// Database::executeBound hands one to the caller's binding step; a value SQLite refuses makes
// the run fail with DatabaseError.
class SqlBinder {
public:
    explicit SqlBinder(SQLite::Statement& statement) : statement_(statement) {}

    void null(int index);
    void integer(int index, int64_t value);
    void real(int index, double value);
    void text(int index, const std::string& value);
    void text(int index, std::string&& value) = delete;  // would be gone before the run: use value()
    // A value that may go away before the run: its text is copied.
    void value(int index, const SqlValue& value);

    // Calls made so far.
    int bound() const { return bound_; }

private:
    SQLite::Statement& statement_;
    int bound_ = 0;
};

}  // namespace tools
