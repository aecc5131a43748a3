// What a full run keeps secret: no token or key in a log file, on standard error or in what goes
// to the web UI's output; the application token in the web UI's local storage; the secure store
// private.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadFixture.h"
#include "tools/extensions/Base64.h"

namespace app::testing {
namespace {

std::string secretsFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
}

class Secrets : public RoadFixture {};

TEST_F(Secrets, NoTokenOrKeyLeavesInALogAndTheTokenReachesTheWebUIsStorage) {
    // The day logs on, so that the drive writes log files too.
    const Act drive = phoneUserDrives(
        {R"({"callbackId": "logs-1", "service": "WebIntent", "action": "sendBroadcast", "arguments": [{"action": "SET_TELEMETRY_LOGS", "extras": {"enableLogs": true}}]})"});
    ASSERT_EQ(drive.status, 0);
    const Act connect = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_EQ(connect.status, 0);
    ASSERT_EQ(backend.trips().size(), 1u) << "the run went the whole road";
    ASSERT_FALSE(backend.records().empty());

    // The secure store: private, and holding the secrets this run made or was given.
    const auto keychain = dataDirectory / "Library" / "Keychain";
    const auto store = keychain / "items.json";
    EXPECT_EQ(modeOf(store), 0600u);
    EXPECT_EQ(modeOf(keychain), 0700u);
    const auto items = nlohmann::json::parse(secretsFileText(store), nullptr, false);
    ASSERT_TRUE(items.is_object() && items.contains("items")) << "the secure store reads";
    std::vector<std::string> secrets = {appToken, userToken, "5a17c0a1e2d3b4f5061728394a5b6c7d", "5A17C0A1E2D3B4F5061728394A5B6C7D"};
    std::vector<std::string> stored;
    for (auto it = items.at("items").begin(); it != items.at("items").end(); ++it) {
        // The server's public key is kept there too, and is no secret.
        if (it.key().find("publicKey") != std::string::npos) continue;
        const auto bytes = tools::Base64::decode(it.value().get<std::string>());
        ASSERT_TRUE(bytes.has_value()) << it.key();
        stored.emplace_back(bytes->begin(), bytes->end());
    }
    for (const char* secret : {"5a17c0a1e2d3b4f5061728394a5b6c7d"})
        EXPECT_NE(std::find(stored.begin(), stored.end(), secret), stored.end()) << "the tag key is in the secure store";
    EXPECT_NE(std::find(stored.begin(), stored.end(), userToken), stored.end()) << "the user token is in the secure store";
    for (const auto& value : stored)
        if (value.size() >= 8) secrets.push_back(value);  // the upload secret made at run time among them

    // Where they must not be: every file of the data directory but the stores that keep them by
    // design (secure store, the web UI's storage, the database), standard error and output.
    std::vector<std::pair<std::string, std::string>> places = {{"act 1 standard error", drive.errors},
                                                               {"act 2 standard error", connect.errors}};
    std::string output;
    for (const auto& line : drive.output) output += line.dump() + "\n";
    for (const auto& line : connect.output) output += line.dump() + "\n";
    places.emplace_back("standard output", output);
    std::size_t logFiles = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDirectory)) {
        if (!entry.is_regular_file()) continue;
        const auto& path = entry.path();
        const std::string name = path.filename().string();
        if (path == store || name == "LocalStorage.json" || name.find("default.sqlite") == 0) continue;
        if (path.string().find("/Documents/") != std::string::npos) ++logFiles;
        places.emplace_back(path.string(), secretsFileText(path));
    }
    EXPECT_GT(logFiles, 0u) << "the run wrote log files";
    for (const auto& [where, text] : places)
        for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in " << where;

    // The application token reaches the web UI's local storage, as the address injection writes it.
    const auto storage = nlohmann::json::parse(secretsFileText(dataDirectory / "Library" / "WebKit" / "LocalStorage.json"), nullptr, false);
    ASSERT_TRUE(storage.is_object());
    EXPECT_EQ(storage.value("app-token", ""), appToken);
    EXPECT_EQ(storage.value("BASE_URL_OVERRIDE", ""), backend.host() + "/gamify/api");
    EXPECT_EQ(modeOf(dataDirectory / "Library" / "WebKit" / "LocalStorage.json"), 0600u);

    // Every folder the runs made is the user's alone, whatever the umask would give.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDirectory))
        if (entry.is_directory() && !entry.is_symlink()) {
            EXPECT_EQ(modeOf(entry.path()), 0700u) << entry.path();
        }
}

}  // namespace
}  // namespace app::testing
