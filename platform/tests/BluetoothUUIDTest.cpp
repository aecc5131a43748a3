/*
 * Checks that UUIDs parsed from text compare by value whatever their case or short form, and that
 * malformed text is refused.
 */
#include <gtest/gtest.h>

#include "platform/bluetooth/BluetoothUUID.h"

using platform::BluetoothUUID;

TEST(BluetoothUUID, ComparesByValueAndWritesUpperCaseText) {
    struct Case {
        const char* what;
        const char* a;
        const char* b;
        const char* text;
    };
    const Case cases[] = {
        {"full forms differ only in case", "f000bb02-0451-4000-b000-000000000000", "F000BB02-0451-4000-B000-000000000000",
         "F000BB02-0451-4000-B000-000000000000"},
        {"a 16-bit short form is the base UUID's", "180a", "0000180A-0000-1000-8000-00805F9B34FB", "180A"},
        {"a 32-bit short form is the base UUID's", "1234abcd", "1234ABCD-0000-1000-8000-00805f9b34fb", "1234ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BluetoothUUID(c.a), BluetoothUUID(c.b)) << c.what;
        // The expected text keeps the short form: "180a" equals its 128-bit spelling yet prints as
        // "180A".
        EXPECT_EQ(BluetoothUUID(c.a).UUIDString(), c.text) << c.what;
        // Printing must lose nothing, so parsing the printed text has to give an equal UUID.
        EXPECT_EQ(BluetoothUUID(BluetoothUUID(c.a).UUIDString()), BluetoothUUID(c.a)) << c.what << ": text reads back";
    }
    EXPECT_NE(BluetoothUUID("F000BB02-0451-4000-B000-000000000000"), BluetoothUUID("F000BB04-0451-4000-B000-000000000000"));
}

TEST(BluetoothUUID, RefusesTextThatIsNotAUUID) {
    // Covers wrong lengths, non-hex digits, missing or replaced dashes and a leading space, which
    // is not trimmed.
    for (const char* text : {"", "180", "180G", "F000BB02045140000B000000000000000000", "F000BB02-0451-4000-B000-00000000000",
                             "F000BB02-0451-4000-B000_000000000000", "F000BB02-0451-4000-B000-00000000000Z", " 180A"}) {
        EXPECT_FALSE(BluetoothUUID::fromString(text).has_value()) << "'" << text << "'";
        // The same text fails in two ways: fromString returns an empty optional, while the
        // constructor throws.
        EXPECT_THROW(BluetoothUUID{std::string(text)}, std::invalid_argument) << "'" << text << "'";
    }
}
