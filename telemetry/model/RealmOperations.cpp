/*
 * Packs logs or a database copy into a zip archive and posts it, and also copies or deletes the
 * database file. Both send operations follow one path: writeArchive() builds the zip in the
 * documents folder, uploadArchive() reads it back into memory and chooses the name, and upload()
 * builds the form and hands it to the HTTP client. sendDatabaseFile() and dumping() share
 * copyStoreInto(), for which each first creates an empty private file. The object holds only
 * constants set at construction; what changes lives in files, user defaults and configuration.
 * Local failures go to the debug log, while upload progress and the answer go to the recording
 * service.
 */
#include "telemetry/model/RealmOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/OpenFolder.h"
#include "platform/foundation/UserDefaults.h"
#include "telemetry/model/PackageUtils.h"
#include "telemetry/service/RecordingService.h"
#include "tools/database/Database.h"
#include "tools/database/FirstOpen.h"
#include "tools/extensions/NumberText.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/JsonAnswer.h"

namespace telemetry {

namespace {

const char* const uploadFunction = "upload(_:fileURL:fileName:)";

void realmOperationsLog(const std::string& text) { platform::Console::logger("Telemetry")->debug("{}", text); }

// Without a running recording service the line is dropped. Progress and answer lines carry the
// same function label.
void print(const std::string& text) {
    if (auto service = RecordingService::shared()) service->print(text, uploadFunction);
}

// A key that is absent, set to an empty text or fails to read gives "" in each case, so callers
// need to test only for empty().
std::string configured(const std::string& key) {
    try {
        return platform::Configuration::shared().optionalString(key).value_or("");
    } catch (const std::exception& e) {
        realmOperationsLog(std::string("No configuration for ") + key + ": " + e.what());
        return "";
    }
}

// Only these reach the multipart header: no quote, line break or path separator can.
bool allowedInName(char c) {
    // The cast matters: std::isalnum() is undefined for a negative value, which a plain char
    // holding a UTF-8 byte can have.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '@' || c == '.' || c == '_' || c == '+' || c == '-';
}

// A zip archive with no entries: libzip writes no file for it, the format still has one.
const std::string emptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Replaces the archive at `zipPath` and answers whether every entry went in and the file was
// written. One entry that cannot be added fails the whole archive, though the loops still go
// through the rest.
bool writeArchive(const std::filesystem::path& zipPath, const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                  const std::vector<std::string>& folders) {
    std::error_code ec;
    std::filesystem::remove(zipPath, ec);
    // With nothing to add, the 4 + 18 = 22 bytes of emptyArchive are written directly.
    // writeAtomically() answers an error or nothing, hence the negation.
    if (files.empty() && folders.empty())
        return !platform::FileManager::writeAtomically(zipPath, emptyArchive, 0600).has_value();
    // The archive holds the store or the logs: owner-only from its first byte, whatever the umask.
    const auto folder = platform::OpenFolder::open(zipPath.parent_path(), false);
    if (!folder.isOpen()) {
        realmOperationsLog(folder.error());
        return false;
    }
    // O_EXCL makes this fail if something still stands at the path after the removal above, and
    // O_NOFOLLOW refuses a symbolic link, so the file that libzip opens next was created here with
    // mode 0600.
    int fd = ::openat(folder.fd(), zipPath.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    int error = 0;
    // ZIP_TRUNCATE makes libzip ignore the contents of the empty placeholder instead of reading it
    // as an archive.
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    bool ok = true;
    for (const auto& folder : folders)
        if (zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8) < 0) ok = false;
    for (const auto& [path, name] : files) {
        // Start 0 and length -1 mean the whole file. libzip reads it only in zip_close(), so the
        // source files must stay in place until writeArchive() returns.
        zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
        if (source == nullptr) {
            ok = false;
            continue;
        }
        // On success the archive owns the source; on failure it is still ours and must be freed.
        // ZIP_FL_OVERWRITE lets a later file with the same entry name replace the earlier one,
        // where the call would otherwise fail.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            ok = false;
        }
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    // A failed zip_close() leaves the archive open, so it still has to be discarded to release it.
    // After a successful one, the chmod settles the mode of whatever file libzip left at the path.
    if (zip_close(archive) == 0) return ::chmod(zipPath.c_str(), 0600) == 0;
    zip_discard(archive);
    return false;
}

// Copies the store into `target`, an empty owner-only file made by the caller, through SQLite:
// the copy holds what the write-ahead log holds too, and the store file is never opened by us
// while a connection may hold its locks (closing any descriptor of it would drop them). A
// failure removes `target`. Answers the error, if any.
std::optional<std::string> copyStoreInto(const std::filesystem::path& target) {
    // VACUUM INTO accepts an existing file only when it is empty, which is why callers create the
    // target and write nothing to it.
    try {
        // Into the empty file, which keeps its mode.
        tools::Database::current().execute("VACUUM INTO ?", {target.string()});
        return std::nullopt;
    } catch (const std::exception& e) {
        std::error_code ec;
        std::filesystem::remove(target, ec);
        return std::string(e.what());
    }
}

// Without an answer the text is the transport error; otherwise it is the status, with the size
// added if there is a body. A 204 without a body gives "status 204".
std::string describe(const tools::HttpResponse& response) {
    if (!response.received) return "failure: " + response.error;
    std::string text = "status " + std::to_string(response.statusCode);
    // The answer's size only: its text never reaches a log line.
    if (response.body) text += " (" + tools::JsonAnswer::sizeText(response.body) + ")";
    return text;
}

std::string uploadUrl() {
    auto host = configured("diagnostics.uploadHost");
    // The path brings its own slash, so the host is configured without a trailing one.
    return host.empty() ? "" : host + "/push.php";
}

}  // namespace

// The configuration is read once, here; a later change to the host reaches only objects
// constructed afterwards.
RealmOperations::RealmOperations() : UPLOAD_URL(uploadUrl()) {}

std::filesystem::path RealmOperations::documentsPath() { return platform::FileManager::documentsDirectory(); }

std::filesystem::path RealmOperations::databasePath() { return tools::Database::defaultPath(); }

std::optional<std::string> RealmOperations::uploadName(const std::string& suffix) {
    auto email = platform::UserDefaults::standard().stringForKey("userEmail");
    if (!email) return std::nullopt;
    std::string name;
    // For "a.b/c@d" and the suffix "-realm-data", the filter drops the slash, giving "a.bc@d", and
    // the result is "a-bc@d-realm-data". The empty test comes before the suffix is added, since
    // afterwards the name could not be empty.
    std::copy_if(email->begin(), email->end(), std::back_inserter(name), allowedInName);
    if (name.empty()) return std::nullopt;
    name += suffix;
    std::replace(name.begin(), name.end(), '.', '-');
    return name;
}

bool RealmOperations::zipFolder(const std::filesystem::path& zipPath, const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    std::vector<std::string> folders;
    std::error_code ec;
    // An error while opening or advancing the walk sets `ec` and ends the loop; the check below
    // then returns before writeArchive() touches an existing archive.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        // Both tests follow symbolic links but the walk does not descend into linked folders, so a
        // link to a folder becomes an empty folder entry.
        if (it->is_directory(ec))
            folders.push_back(name);
        else if (it->is_regular_file(ec))
            files.emplace_back(it->path(), name);
    }
    if (ec) return false;
    // Directory order is unspecified; sorting gives the same entry order for the same tree and
    // puts a parent such as "a" before "a/b".
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return writeArchive(zipPath, files, folders);
}

bool RealmOperations::zipFiles(const std::filesystem::path& zipPath, const std::vector<std::filesystem::path>& paths) {
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    for (const auto& path : paths) {
        // One missing file refuses the whole request before writeArchive() removes the previous
        // archive.
        if (!platform::FileManager::fileExists(path)) return false;
        files.emplace_back(path, path.filename().string());
    }
    return writeArchive(zipPath, files, {});
}

std::pair<tools::HttpRequest, std::string> RealmOperations::urlRequestWithComponents(const std::string& urlString,
                                                                                     const std::map<std::string, std::string>& parameters,
                                                                                     const std::string& fileData,
                                                                                     const std::string& fileName) {
    auto request = tools::HttpRequest::make("POST", urlString);
    request.timeout = uploadTimeout;
    request.setHeader("Content-Type", std::string("multipart/form-data;boundary=") + boundary);

    const std::string crlf = "\r\n";
    std::string body;
    body.reserve(fileData.size() + 256);
    // Delimiters are "--" plus the boundary named in the header, and the last one has "--" after
    // it too. The line break before a delimiter belongs to the delimiter, so the file's bytes
    // arrive unchanged, without an added line end.
    body += crlf + "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"" + crlf;
    body += "Content-Type: application/octet-stream" + crlf + crlf;
    body += fileData;
    for (const auto& [key, value] : parameters) {
        body += crlf + "--" + boundary + crlf;
        body += "Content-Disposition: form-data; name=\"" + key + "\"" + crlf + crlf;
        body += value;
    }
    body += crlf + "--" + boundary + "--" + crlf;
    return {std::move(request), std::move(body)};
}

void RealmOperations::upload(const std::string& data, const std::string&, const std::string& fileName) {
    auto [request, body] = urlRequestWithComponents(UPLOAD_URL, {}, data, fileName);
    request.body = std::move(body);
    request.onUploadProgress = [](double fractionCompleted, int64_t totalUnitCount) {
        print("Telemetry send database progress " + tools::NumberText::format(fractionCompleted) + " / " +
              std::to_string(totalUnitCount));
    };
    // The callbacks capture nothing, so they do not depend on this object still existing when
    // progress or the answer arrives.
    tools::HttpClient::send(std::move(request), [](const tools::HttpResponse& response) {
        print("Telemetry send database response " + describe(response));
    });
}

void RealmOperations::uploadArchive(const std::filesystem::path& zipPath, const std::string& suffix) {
    auto data = platform::FileManager::read(zipPath);
    if (!data) {
        realmOperationsLog("- error during get nsdata from zip file" + std::string(" cannot read ") + zipPath.string());
        return;
    }
    auto name = uploadName(suffix);
    // Without a usable e-mail address there is no name for the upload, and nothing is sent.
    if (!name) return;
    upload(*data, zipPath.string(), *name);
}

void RealmOperations::sendLogFile() {
    try {
        // The constant starts with a slash, so it is joined as text: with the path operator / it
        // would count as absolute and replace the documents folder.
        const auto zipPath = documentsPath().string() + LOG_FILE_NAME;
        realmOperationsLog(zipPath);
        const auto logsPath = documentsPath() / "Logs";
        const bool exists = platform::FileManager::fileExists(logsPath);
        platform::Console::write(logsPath.string());
        platform::Console::write(exists ? "true" : "false");
        if (!exists) return;
        zipFolder(zipPath, logsPath);
        uploadArchive(zipPath, "-Logs-data");
    } catch (const std::exception& e) {
        realmOperationsLog(std::string("The log upload failed: ") + e.what());
    }
}

void RealmOperations::sendDatabaseFile() {
    try {
        const auto zipPath = documentsPath().string() + FILE_NAME;
        realmOperationsLog("Realm database Dest path " + zipPath);
        // The archive is made of a copy beside the store, under the store's own name.
        const auto store = databasePath();
        std::string copy = store.string() + ".copy-XXXXXX";
        // mkstemp() overwrites the six X characters in `copy` with the name it chose and creates
        // the file with owner-only access, so `copy` holds the real path from here on.
        const int fd = ::mkstemp(copy.data());
        if (fd < 0) {
            realmOperationsLog("Cannot copy the database: " + std::string(std::strerror(errno)));
            return;
        }
        ::close(fd);
        if (auto error = copyStoreInto(copy)) {
            realmOperationsLog("Cannot copy the database: " + *error);
            return;
        }
        writeArchive(zipPath, {{copy, store.filename().string()}}, {});
        std::error_code ec;
        // Only now may the copy go, because writeArchive() reads it while closing the archive. The
        // error_code form keeps a failed removal from stopping the upload.
        std::filesystem::remove(copy, ec);
        if (!platform::FileManager::fileExists(zipPath)) return;
        uploadArchive(zipPath, "-realm-data");
    } catch (const std::exception& e) {
        realmOperationsLog(std::string("The database upload failed: ") + e.what());
    }
}

void RealmOperations::dumping() {
    try {
        const auto source = databasePath();
        realmOperationsLog("Realm database path file://" + source.string());
        const auto destination = configured("diagnostics.databaseCopyPath");
        if (destination.empty()) {
            realmOperationsLog("No destination for the database copy: diagnostics.databaseCopyPath is not set");
            return;
        }
        // Never over an existing file, and owner-only from its first byte.
        const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            realmOperationsLog(std::strerror(errno));
            return;
        }
        ::close(fd);
        // On failure copyStoreInto() removes the destination; O_EXCL above guarantees that this is
        // the file just created and not an earlier copy.
        const auto error = copyStoreInto(destination);
        realmOperationsLog(error ? *error : "Coppied");
    } catch (const std::exception& e) {
        realmOperationsLog(std::string("The database copy failed: ") + e.what());
    }
}

void RealmOperations::wipe() {
    if (PackageUtils::isAppStoreDeployment()) return;
    realmOperationsLog("Deleting the TelemetryService database...");
    // A connection left open would write its log back into a removed or a new file when it closes.
    tools::Database::closeAll();
    const auto path = databasePath();
    // SQLite keeps its write-ahead log and shared-memory index under these suffixes. A file that
    // does not exist is no error for remove(), and a failure on one does not keep the others from
    // being tried.
    for (const auto& file : {path, std::filesystem::path(path.string() + "-wal"), std::filesystem::path(path.string() + "-shm")}) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    // The file made at the next open is made private and checked as a first open's is.
    tools::FirstOpen::forget(path);
}

}  // namespace telemetry
