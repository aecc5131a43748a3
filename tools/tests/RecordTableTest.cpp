/*
 * Checks how a record type finds and updates its rows by column name, on a table of three rows.
 * The fixture creates the table and fills it through the record type itself, so each test starts
 * from the same rows. Found rows are compared by their id, and a refused column name has to
 * surface as std::invalid_argument.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/database/RecordClass.h"

using tools::Database;
using tools::RecordTable;
using tools::SqlValue;

namespace {

enum class Kind { text, optionalText };

// A small stored type: two labelled rows, one without a note, and a third that shares the
// first one's label.
class RecordTableTest : public ::testing::Test {
protected:
    // The members are built in declared order before this body runs, so the environment stands
    // before the database opens and type is ready for the inserts. Each list gives id, label and
    // note in column order; nullptr stores a NULL.
    RecordTableTest() : db(Database::defaultPath()) {
        db.execute("CREATE TABLE \"tag\" (\"id\" TEXT PRIMARY KEY, \"label\" TEXT NOT NULL, \"note\" TEXT)");
        type.insertRow(db, {std::string("A"), std::string("red"), std::string("first")});
        type.insertRow(db, {std::string("B"), std::string("blue"), nullptr});
        type.insertRow(db, {std::string("C"), std::string("red"), std::string("third")});
    }

    std::optional<std::string> idOf(const std::optional<tools::SqlRow>& row) {
        if (!row) return std::nullopt;
        return row->text(0);
    }

    platform::TestEnvironment env;
    Database db;
    tools::RecordClass<Kind> type{"Tag", "tag", {{"label", Kind::text}, {"note", Kind::optionalText}}};
};


TEST_F(RecordTableTest, FindByMatchesNullOnlyWhenAskedTo) {
    struct Case {
        const char* what;
        const char* column;
        SqlValue value;
        RecordTable::NullMatch nulls;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"a null asked for by equality finds nothing", "note", nullptr, RecordTable::NullMatch::nothing, std::nullopt},
        {"a null asked for as null finds the row without one", "note", nullptr, RecordTable::NullMatch::nullColumn,
         "B"},
        {"a text finds its row either way", "note", std::string("third"), RecordTable::NullMatch::nullColumn, "C"},
        {"the first row in store order wins", "label", std::string("red"), RecordTable::NullMatch::nothing, "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(idOf(type.findRowBy(db, c.column, c.value, c.nulls)), c.found) << c.what;
}

TEST_F(RecordTableTest, ANameThatIsNoColumnIsRefused) {
    // None of these is the plain name of a column: an unknown word, an SQL expression, a name
    // already in quotes and an empty text.
    const char* names[] = {"colour", "label = label OR 1", "\"label\"", ""};
    for (const char* name : names) {
        EXPECT_THROW(type.findRowBy(db, name, std::string("red"), RecordTable::NullMatch::nothing),
                     std::invalid_argument)
            << name;
        EXPECT_THROW(type.updateRow(db, "A", name, std::string("x")), std::invalid_argument) << name;
    }
    // Unlike the names above, id is a real column, yet changing it is refused too. The row still
    // answering to A shows that nothing was written.
    EXPECT_THROW(type.updateRow(db, "A", "id", std::string("Z")), std::invalid_argument) << "the key is not changed";
    EXPECT_EQ(idOf(type.findRow(db, "A")), "A");
}

}  // namespace
