/*
 * Runs the application's executable against a back end living in the test's own process and
 * collects what the run left behind. Building the fixture fills the configuration template with
 * this run's host, tokens and public key. Each act then fills a command script the same way, puts
 * the data directory and configuration in front of its own arguments and runs the process to its
 * end. Standard output comes back as parsed JSON lines, from which the event names are read. The
 * scripts have fixed names in one folder, so repeating an act overwrites its script.
 */
#include "app/entry/tests/RoadFixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "tools/transmission/HttpClient.h"

namespace app::testing {

namespace {

std::string readRoadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a value that itself contains the placeholder
    // is not replaced again. `from` must not be empty: an empty string is found at every position
    // and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::vector<std::string> RoadFixture::Act::eventNames() const {
    std::vector<std::string> names;
    for (const auto& line : output) {
        const auto message = line.find("message");
        // On a line that is no JSON object `find` gives `end()`, so such lines are passed over
        // like those without an action. An "Action" that is no string makes `get` throw.
        if (message == line.end() || !message->is_object() || !message->contains("Action")) continue;
        names.push_back((*message)["Action"].get<std::string>());
    }
    return names;
}

int RoadFixture::Act::count(const std::string& action) const {
    int found = 0;
    for (const auto& name : eventNames()) found += name == action ? 1 : 0;
    return found;
}

RoadFixture::RoadFixture() {
    // The test's own requests to the back end (none but for checks) keep short waits.
    tools::HttpClient::setDefaultTimeouts(5.0, 30.0);
    // Done in the body, once all members are built: `fill` reads the folder, both tokens and the
    // back end's host and key.
    configFile = fill("config/templates/run-config.json", "config.json");
}

std::filesystem::path RoadFixture::source(const std::string& relative) { return std::filesystem::path(CORVANE_SOURCE_DIR) / relative; }

std::string RoadFixture::uniqueText(const std::string& lead) {
    std::random_device random;
    return fmt::format("{}-{:08x}{:08x}", lead, random(), random());
}

sim::Backend::Options RoadFixture::backendOptions(const std::string& token) {
    sim::Backend::Options options;
    options.appToken = token;
    return options;
}

std::filesystem::path RoadFixture::fill(const std::string& templateFile, const std::string& name,
                                        const std::vector<std::string>& extraLines) {
    std::string text = readRoadFile(source(templateFile));
    // The key as the text of a JSON string.
    std::string key = nlohmann::json(backend.publicKeyPem()).dump();
    // `dump()` escapes the key's line breaks and puts quotes round the whole. The first and last
    // characters are those quotes, and only what stands between them replaces the placeholder.
    key = key.substr(1, key.size() - 2);
    replaceAll(text, "@HOST@", backend.host());
    replaceAll(text, "@APP_TOKEN@", appToken);
    replaceAll(text, "@USER_TOKEN@", userToken);
    replaceAll(text, "@PUBLIC_KEY@", key);
    for (const auto& line : extraLines) text += line + "\n";
    const auto path = folder / name;
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before its path is handed to a process.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

std::vector<std::string> RoadFixture::withEnvironment(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--data-dir", dataDirectory.string(), "--config", configFile.string()});
    return arguments;
}

RoadFixture::Act RoadFixture::run(std::vector<std::string> arguments, const std::string& name, std::vector<std::string> wrapper) {
    CorvaneProcess process({withEnvironment(std::move(arguments)), folder / (name + ".err"), false, std::nullopt, std::move(wrapper)});
    Act act;
    std::vector<std::string> lines;
    act.status = process.finish(lines);
    for (const auto& line : lines) {
        // Parsed with exceptions off: a line that is no JSON fails the test and is left out, while
        // the lines after it are still collected.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_discarded()) {
            ADD_FAILURE() << name << ": a line of standard output is no JSON: " << line;
            continue;
        }
        act.output.push_back(std::move(parsed));
    }
    act.errors = process.errorText();
    return act;
}

std::vector<std::string> RoadFixture::driveArguments(const std::vector<std::string>& extraCommands,
                                                     const std::optional<std::filesystem::path>& trace) {
    const auto commands = fill("config/templates/phone-user.jsonl", "phone-user.jsonl", extraCommands);
    return {"--commands", commands.string(), "--replay", trace.value_or(source("sim/traces/city-ride.gpx")).string(), "--progress"};
}

RoadFixture::Act RoadFixture::phoneUserDrives(const std::vector<std::string>& extraCommands) {
    return run(driveArguments(extraCommands), "act1");
}

RoadFixture::Act RoadFixture::tagUserConnects(const std::filesystem::path& tagScript, const std::vector<std::string>& extraCommands) {
    const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl", extraCommands);
    return run({"--commands", commands.string(), "--tag", tagScript.string(), "--progress"}, "act2");
}

}  // namespace app::testing
