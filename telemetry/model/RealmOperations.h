#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/transmission/HttpRequest.h"

namespace telemetry {

// Diagnostics of the trip recorder: zips the day log folder or the database file and uploads the
// archive, named after the user's e-mail address, as a multipart form to the diagnostics
// endpoint; copies the database file to a configured place; wipes the database. No operation
// throws: failures are logged.
class RealmOperations {
public:
    static constexpr const char* boundary = "myRandomBoundary12345";
    static constexpr double uploadTimeout = 60.0;

    RealmOperations();
    virtual ~RealmOperations() = default;

    // The diagnostics endpoint: the configured "diagnostics.uploadHost" + "/push.php"; empty
    // when the configuration has no such host (the upload then fails and is logged).
    const std::string UPLOAD_URL;
    const std::string FILE_NAME = "/telemetry-realm.zip";
    const std::string LOG_FILE_NAME = "/Logs.zip";

    // Removes the database file with its -wal and -shm files, after closing every connection;
    // never on an installation from the store itself.
    virtual void wipe();
    // The multipart request for one file (form field "file") and the given plain fields; the
    // request carries the headers, the second member is the body.
    virtual std::pair<tools::HttpRequest, std::string> urlRequestWithComponents(const std::string& urlString,
                                                                                const std::map<std::string, std::string>& parameters,
                                                                                const std::string& fileData,
                                                                                const std::string& fileName);
    // Starts the upload of `data` to the diagnostics endpoint and returns; the answer is only logged.
    // `fileURL` is not used.
    virtual void upload(const std::string& data, const std::string& fileURL, const std::string& fileName);
    // Zips a copy of the database, taken through SQLite, into the documents folder and uploads it.
    virtual void sendDatabaseFile();
    // Copies the database, through SQLite, to a new owner-only file at the configured
    // "diagnostics.databaseCopyPath"; an existing file there is never overwritten.
    virtual void dumping();
    // Zips the documents' "Logs" folder into the documents folder and uploads it.
    virtual void sendLogFile();

    // The upload name for the stored e-mail address: the address reduced to letters, digits and
    // "@._+-", then `suffix`, then every "." made "-". None without a usable address.
    static std::optional<std::string> uploadName(const std::string& suffix);
    // A zip archive at `zipPath` of everything below `folder` (names relative to it).
    static bool zipFolder(const std::filesystem::path& zipPath, const std::filesystem::path& folder);
    // A zip archive at `zipPath` of these files (each under its own file name).
    static bool zipFiles(const std::filesystem::path& zipPath, const std::vector<std::filesystem::path>& files);

private:
    static std::filesystem::path documentsPath();
    static std::filesystem::path databasePath();
    void uploadArchive(const std::filesystem::path& zipPath, const std::string& suffix);
};

}  // namespace telemetry
