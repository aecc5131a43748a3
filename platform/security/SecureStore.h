#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UserDefaults;

// The keychain's stand-in: named secret items in one 0600 JSON file in the 0700 folder
// DataDirectory::keychain() lives in. Values never reach a log line; failures are answered
// as an error text (empty optional on success), and an unreadable file is never overwritten.
class SecureStore {
public:
    using Bytes = std::vector<uint8_t>;
    using Error = std::optional<std::string>;

    static SecureStore& sharedInstance();

    // Nothing when the item is missing or the store cannot be read (then a console line says why).
    std::optional<Bytes> data(const std::string& name) const;
    std::optional<std::string> string(const std::string& name) const;
    bool contains(const std::string& name) const;

    Error setData(const std::string& name, const Bytes& value);
    Error setString(const std::string& name, const std::string& value);
    // A missing item is no error.
    Error remove(const std::string& name);

    // Reads an item; when there is none but `defaults` hold a value under the same key (left by
    // an older installation: data for dataMigrating, a text for stringMigrating), that value is
    // moved into the store and the plain key removed. If the move cannot be stored the plain
    // value stays where it was.
    std::optional<Bytes> dataMigrating(const std::string& name, UserDefaults& defaults);
    std::optional<std::string> stringMigrating(const std::string& name, UserDefaults& defaults);
    // Removes the item and any plain value under the same key.
    Error removeEverywhere(const std::string& name, UserDefaults& defaults);

private:
    SecureStore() = default;
    std::optional<Bytes> moveIn(const std::string& name, std::optional<Bytes> plain, UserDefaults& defaults);
};

}  // namespace platform
