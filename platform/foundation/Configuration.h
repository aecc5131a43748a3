#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// A missing, unreadable or malformed configuration; the text names the file or the key.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The deployment settings: back-end hosts, application tokens, crash-reporter and push keys,
// the client and stage of this build. Read once at start-up.
class Configuration {
public:
    // --config, else $CORVANE_CONFIG, else <data-dir>/config.json when present, else the shipped default.json.
    static std::filesystem::path resolve(const std::optional<std::string>& fromCommandLine = std::nullopt);
    // A configuration holds a few keys: a larger file is refused unread.
    static constexpr std::size_t maxFileBytes = 1u << 20;

    // Reads and checks a file; throws ConfigurationError.
    static void load(const std::filesystem::path& path);
    static void loadJson(const nlohmann::json& settings);
    // The loaded configuration; loads the resolved file on first use.
    static const Configuration& shared();
    static void resetForTests();

    // A text at a dotted key ("hosts.beta"); throws ConfigurationError naming the key when it is
    // missing or not a text.
    std::string string(const std::string& key) const;
    std::optional<std::string> optionalString(const std::string& key) const;
    const nlohmann::json& raw() const { return *settings_; }
    // A number no other configuration of this process has had: what is derived from one
    // configuration is kept by it.
    uint64_t serial() const { return serial_; }

    std::string client() const { return string("client"); }
    std::string stage() const { return string("stage"); }

private:
    explicit Configuration(const nlohmann::json& settings);
    static void check(const nlohmann::json& settings);
    const nlohmann::json* find(const std::string& key) const;

    std::shared_ptr<const nlohmann::json> settings_;  // never null
    uint64_t serial_;
};

}  // namespace platform
