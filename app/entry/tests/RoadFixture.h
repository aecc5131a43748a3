#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/CorvaneProcess.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/backend/Backend.h"

namespace app::testing {

// The whole road in a test: the loopback back end in this process, and the application's
// executable run against it with this run's configuration and web-UI command scripts, written from
// the shipped templates as scripts/run writes them. Every act shares one data directory, so what a
// user did persists from one act to the next.
class RoadFixture : public ::testing::Test {
protected:
    // What one run of the application left: its exit status, every line it sent to the web UI and
    // its standard error.
    struct Act {
        int status = -1;
        std::vector<nlohmann::json> output;
        std::string errors;

        // The events on the web UI's listener, by their "Action", in order.
        std::vector<std::string> eventNames() const;
        int count(const std::string& action) const;
    };

    platform::TestEnvironment env;
    const std::filesystem::path folder = env.dataDirectory();
    // The phone's data directory; a test may move to another one between acts.
    std::filesystem::path dataDirectory = folder / "phone";
    // Values of this run; tests look for them where they must not be.
    const std::string appToken = uniqueText("app-token");
    const std::string userToken = uniqueText("user-token");
    sim::Backend backend{backendOptions(appToken)};

    RoadFixture();

    static std::filesystem::path source(const std::string& relative);
    static std::string uniqueText(const std::string& lead);

    // Writes `template` with this run's values in place of its placeholders.
    std::filesystem::path fill(const std::string& templateFile, const std::string& name,
                               const std::vector<std::string>& extraLines = {});
    // One run of the application with the run's data directory and configuration; `wrapper`
    // runs it (CorvaneProcess::Options::wrapper).
    Act run(std::vector<std::string> arguments, const std::string& name, std::vector<std::string> wrapper = {});
    // The arguments every run starts with, then `arguments`.
    std::vector<std::string> withEnvironment(std::vector<std::string> arguments) const;
    // Act 1's arguments; `trace`: the drive replayed (none: the city ride).
    std::vector<std::string> driveArguments(const std::vector<std::string>& extraCommands = {},
                                            const std::optional<std::filesystem::path>& trace = std::nullopt);
    // Act 1: the phone-only user logs in and the city ride is replayed.
    Act phoneUserDrives(const std::vector<std::string>& extraCommands = {});
    // Act 2: the user logs out, the tag user logs in, and the tag of `tagScript` is served.
    Act tagUserConnects(const std::filesystem::path& tagScript, const std::vector<std::string>& extraCommands = {});

    std::filesystem::path configFile;

private:
    static sim::Backend::Options backendOptions(const std::string& token);
};

}  // namespace app::testing
