#include "platform/foundation/Configuration.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JsonReader.h"
#include <nlohmann/json.hpp>

namespace platform {

using nlohmann::json;

namespace {
std::mutex configurationMutex;

// shared() hands out a reference, and a worker thread (an HTTP transfer reading its time-outs) may
// still read the configuration it was given while a test replaces it or the process exits: the
// current one is never destroyed, and a replaced one is kept while a few later ones come. The
// product loads one configuration per process.
struct LoadedConfigurations {
    std::unique_ptr<Configuration> current;
    std::deque<std::unique_ptr<Configuration>> replaced;
};
constexpr std::size_t replacedKept = 64;

LoadedConfigurations& loaded() {  // guarded by configurationMutex
    static auto* kept = new LoadedConfigurations();
    return *kept;
}

std::atomic<uint64_t> configurationSerials{0};

void retireCurrent() {  // under configurationMutex
    auto& state = loaded();
    if (!state.current) return;
    state.replaced.push_back(std::move(state.current));
    if (state.replaced.size() > replacedKept) state.replaced.pop_front();
}

// Keys every configuration must hold as texts.
const char* const requiredTexts[] = {"client", "stage", "crashReporterKey", "pushKey"};
// Keys that must be objects whose members are all texts.
const char* const requiredTables[] = {"hosts", "appTokens"};
}  // namespace

std::filesystem::path Configuration::resolve(const std::optional<std::string>& fromCommandLine) {
    if (fromCommandLine && !fromCommandLine->empty()) return *fromCommandLine;
    if (const char* env = std::getenv("CORVANE_CONFIG"); env != nullptr && *env != '\0') return env;
    auto inData = DataDirectory::root() / "config.json";
    if (FileManager::fileExists(inData)) return inData;
    if (auto shipped = Bundle::pathForResource("default", "json")) return *shipped;
    throw ConfigurationError("configuration: no config.json in the data directory and no shipped default.json");
}

void Configuration::check(const json& settings) {
    if (!settings.is_object()) throw ConfigurationError("configuration: the top level must be an object");
    for (const char* key : requiredTexts) {
        if (!settings.contains(key)) throw ConfigurationError(std::string("configuration: missing key '") + key + "'");
        if (!settings[key].is_string())
            throw ConfigurationError(std::string("configuration: key '") + key + "' must be a text");
    }
    for (const char* key : requiredTables) {
        if (!settings.contains(key)) throw ConfigurationError(std::string("configuration: missing key '") + key + "'");
        if (!settings[key].is_object())
            throw ConfigurationError(std::string("configuration: key '") + key + "' must be an object");
        for (auto it = settings[key].begin(); it != settings[key].end(); ++it)
            if (!it.value().is_string())
                throw ConfigurationError(std::string("configuration: key '") + key + "." + it.key() + "' must be a text");
    }
}

namespace {
// Line and column (both from 1) of the byte at `position` (counted from 1, as the reader does).
std::string lineAndColumn(const std::string& text, std::size_t position) {
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = std::min(position > 0 ? position - 1 : 0, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The file, or nothing when it cannot be opened. Reads at most one chunk past the cap, so a huge
// file (or an endless one) is refused without being read whole.
std::optional<std::string> readCapped(const std::filesystem::path& path, bool& tooLarge) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > Configuration::maxFileBytes) {
            tooLarge = true;
            return std::nullopt;
        }
    }
    if (in.bad()) return std::nullopt;
    return text;
}
}  // namespace

void Configuration::load(const std::filesystem::path& path) {
    bool tooLarge = false;
    auto text = readCapped(path, tooLarge);
    if (tooLarge) throw ConfigurationError("configuration: " + path.string() + " is larger than 1 MiB");
    if (!text) throw ConfigurationError("configuration: cannot read " + path.string());
    auto read = JsonReader::read(*text);
    switch (read.refusal) {
    case JsonReader::Refusal::none:
        break;
    case JsonReader::Refusal::syntax:
        // Where only: the reader's own message quotes the text near the error, which can be a token.
        throw ConfigurationError("configuration: " + path.string() + " is not valid JSON: syntax error at " +
                                 lineAndColumn(*text, read.errorByte));
    case JsonReader::Refusal::numberOutOfRange:
        throw ConfigurationError("configuration: " + path.string() + " is not valid JSON: a number is out of range");
    case JsonReader::Refusal::tooDeep:
        throw ConfigurationError("configuration: " + path.string() + " is nested deeper than " +
                                 std::to_string(JsonReader::maxDepth) + " levels");
    }
    const json& settings = *read.value;
    try {
        loadJson(settings);
    } catch (const ConfigurationError& e) {
        // The check names the key; the file is named here.
        const std::string what = e.what();
        const std::string lead = "configuration: ";
        throw ConfigurationError(lead + path.string() + ": " + (what.rfind(lead, 0) == 0 ? what.substr(lead.size()) : what));
    }
}

void Configuration::loadJson(const json& settings) {
    check(settings);
    std::unique_ptr<Configuration> made(new Configuration(settings));
    std::lock_guard lock(configurationMutex);
    retireCurrent();
    loaded().current = std::move(made);
}

const Configuration& Configuration::shared() {
    {
        std::lock_guard lock(configurationMutex);
        if (loaded().current) return *loaded().current;
    }
    load(resolve());
    std::lock_guard lock(configurationMutex);
    return *loaded().current;
}

void Configuration::resetForTests() {
    std::lock_guard lock(configurationMutex);
    retireCurrent();
}

const json* Configuration::find(const std::string& key) const {
    const json* node = settings_.get();
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = key.find('.', start);
        std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!node->is_object() || !node->contains(part)) return nullptr;
        node = &(*node)[part];
        if (dot == std::string::npos) return node;
        start = dot + 1;
    }
}

std::string Configuration::string(const std::string& key) const {
    const json* node = find(key);
    if (node == nullptr) throw ConfigurationError("configuration: missing key '" + key + "'");
    if (!node->is_string()) throw ConfigurationError("configuration: key '" + key + "' must be a text");
    return node->get<std::string>();
}

std::optional<std::string> Configuration::optionalString(const std::string& key) const {
    const json* node = find(key);
    if (node == nullptr || !node->is_string()) return std::nullopt;
    return node->get<std::string>();
}

Configuration::Configuration(const nlohmann::json& settings)
    : settings_(std::make_shared<const nlohmann::json>(settings)), serial_(++configurationSerials) {}

}  // namespace platform
