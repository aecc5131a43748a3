/*
 * Stores named byte strings as base64 text in one JSON file. Each read or change of an item takes
 * the lock and loads the whole file afresh through readItems(); a change then rewrites it whole
 * through writeItems(). A read error ends a change before the write, which is what keeps an
 * unusable file untouched. The migrating calls look in the store first and only then move a plain
 * value over from the user defaults.
 */
#include "platform/security/SecureStore.h"

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/UserDefaults.h"

namespace platform {

using nlohmann::json;

namespace {

// One lock for every read-modify-write of the file.
std::mutex secureStoreMutex;

const char* const b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with padding: three bytes make four characters of six bits each, and a rest of one or two
// bytes is filled up with '='. The single byte 0x4D gives v = 0x4D0000, whose top two groups are
// 19 and 16, so the result is "TQ==".
std::string encode(const SecureStore::Bytes& in) {
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for an input of fewer than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += b64[(v >> s) & 63];
    }
    if (i < in.size()) {
        uint32_t v = in[i] << 16;
        if (i + 1 < in.size()) v |= in[i + 1] << 8;
        out += b64[(v >> 18) & 63];
        out += b64[(v >> 12) & 63];
        out += i + 1 < in.size() ? b64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. "TQ==" brings 19 and
// 16, so acc is 1232 with 12 bits; shifted right by 4 that is 0x4D, and the four padding bits left
// over are dropped. A character outside the alphabet makes the whole text invalid.
std::optional<SecureStore::Bytes> decode(const std::string& in) {
    SecureStore::Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const char* p = c == '\0' ? nullptr : std::char_traits<char>::find(b64, 64, c);
        if (p == nullptr) return std::nullopt;
        // Bytes already emitted stay in acc and are pushed out at the top; unsigned overflow is
        // defined, and the 0xFF mask below picks only the new byte.
        acc = (acc << 6) | static_cast<uint32_t>(p - b64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// When error is set, items is still empty and must not be written back.
struct Items {
    json items = json::object();  // name -> base64 text
    SecureStore::Error error;     // the file exists but cannot be used
};

// Removes temporary files a killed write left beside the store: one can hold a token that
// would otherwise outlive a logout. Done once per store file; the caller holds the lock.
void sweepLeftovers(const std::filesystem::path& path) {
    static std::filesystem::path swept;
    if (swept == path) return;
    // Noted before the loop, so a file that cannot be removed is reported once and not at every
    // access. Another data directory gives another path and a new sweep.
    swept = path;
    const std::string prefix = path.filename().string() + FileManager::temporarySuffix;
    for (const auto& entry : FileManager::contentsOfDirectory(path.parent_path())) {
        // A starts-with test: only temporaries of this store are removed, not those of its
        // neighbours.
        if (entry.filename().string().rfind(prefix, 0) != 0) continue;
        std::error_code ec;
        std::filesystem::remove(entry, ec);
        if (ec) Console::logger("platform")->error("secure store: cannot remove {}: {}", entry.string(), ec.message());
    }
}

// Caller holds the lock.
Items readItems() {
    Items result;
    auto path = DataDirectory::keychain();
    sweepLeftovers(path);
    // No file yet is an empty store without error, so the first setData() can create it.
    if (!FileManager::fileExists(path)) return result;
    auto text = FileManager::read(path);
    if (!text) {
        result.error = "secure store: cannot read " + path.string();
        return result;
    }
    // A failed parse becomes a discarded value, so the check below handles bad JSON and a wrong
    // shape alike.
    json parsed = JsonReader::read(*text).value.value_or(json::value_t::discarded);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("items") || !parsed["items"].is_object()) {
        result.error = "secure store: " + path.string() + " is not a store file";
        return result;
    }
    // Entries whose value is not text are left out, and so are absent from the next write.
    for (auto it = parsed["items"].begin(); it != parsed["items"].end(); ++it)
        if (it.value().is_string()) result.items[it.key()] = it.value();
    return result;
}

SecureStore::Error writeItems(const json& items) {
    auto path = DataDirectory::keychain();
    if (!FileManager::isDirectory(path.parent_path())) {
        if (auto error = FileManager::createDirectory(path.parent_path())) return error;
        std::error_code ec;
        // Done before the file is written: if the folder cannot be made private, no item reaches
        // it in this call.
        std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
        if (ec) return "secure store: cannot make " + path.parent_path().string() + " private: " + ec.message();
    }
    json file = {{"version", 1}, {"items", items}};
    return FileManager::writeAtomically(path, file.dump(), 0600);
}

void report(const std::string& error) { Console::logger("platform")->error("{}", error); }

}  // namespace

SecureStore& SecureStore::sharedInstance() {
    // The object has no state of its own, so a change of data directory needs no reset here.
    static SecureStore instance;
    return instance;
}

std::optional<SecureStore::Bytes> SecureStore::data(const std::string& name) const {
    std::lock_guard lock(secureStoreMutex);
    auto read = readItems();
    if (read.error) {
        report(*read.error);
        return std::nullopt;
    }
    if (!read.items.contains(name)) return std::nullopt;
    auto bytes = decode(read.items[name].get<std::string>());
    // The message names the item but not its content; the caller gets the same empty answer as for
    // an absent item.
    if (!bytes) report("secure store: item '" + name + "' is damaged");
    return bytes;
}

std::optional<std::string> SecureStore::string(const std::string& name) const {
    // data() takes the lock, which is not recursive, so it must not be held here.
    auto bytes = data(name);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool SecureStore::contains(const std::string& name) const {
    std::lock_guard lock(secureStoreMutex);
    auto read = readItems();
    // Unlike data(), a read error gives a silent false, and the base64 text is not checked.
    return !read.error && read.items.contains(name);
}

SecureStore::Error SecureStore::setData(const std::string& name, const Bytes& value) {
    // Held from the read to the write; otherwise two concurrent changes could each start from the
    // same items and the later write would lose the earlier one.
    std::lock_guard lock(secureStoreMutex);
    auto read = readItems();
    if (read.error) return read.error;
    read.items[name] = encode(value);
    return writeItems(read.items);
}

SecureStore::Error SecureStore::setString(const std::string& name, const std::string& value) {
    return setData(name, Bytes(value.begin(), value.end()));
}

SecureStore::Error SecureStore::remove(const std::string& name) {
    std::lock_guard lock(secureStoreMutex);
    auto read = readItems();
    if (read.error) return read.error;
    // Returning here spares a rewrite, and does not create a file just to remove nothing.
    if (!read.items.contains(name)) return std::nullopt;
    read.items.erase(name);
    return writeItems(read.items);
}

// Stores first and removes the plain value second, so an interruption between the two leaves two
// copies rather than none. If storing fails, the caller still gets the value, and the next call
// tries the move again.
std::optional<SecureStore::Bytes> SecureStore::moveIn(const std::string& name, std::optional<Bytes> plain,
                                                      UserDefaults& defaults) {
    if (!plain) return std::nullopt;
    if (auto error = setData(name, *plain)) {
        report("secure store: could not move '" + name + "' from the user defaults: " + *error);
        return plain;
    }
    defaults.removeObject(name);
    return plain;
}

std::optional<SecureStore::Bytes> SecureStore::dataMigrating(const std::string& name, UserDefaults& defaults) {
    // A stored item wins over a plain one. An unreadable store also gives nothing here, but
    // setData() then fails with the same read error, so the plain value is returned and kept.
    if (auto stored = data(name)) return stored;
    return moveIn(name, defaults.dataForKey(name), defaults);
}

std::optional<std::string> SecureStore::stringMigrating(const std::string& name, UserDefaults& defaults) {
    if (auto stored = string(name)) return stored;
    std::optional<Bytes> plain;
    if (auto text = defaults.stringForKey(name)) plain = Bytes(text->begin(), text->end());
    auto bytes = moveIn(name, std::move(plain), defaults);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

SecureStore::Error SecureStore::removeEverywhere(const std::string& name, UserDefaults& defaults) {
    auto error = remove(name);
    // Done even when the store reported an error, so the plain copy goes in either case; the
    // returned error speaks of the store only.
    if (defaults.hasKey(name)) defaults.removeObject(name);
    return error;
}

}  // namespace platform
