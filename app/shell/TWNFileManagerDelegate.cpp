/*
 * Keeps a text log in a configurable folder and file below the documents directory. A write
 * resolves the folder, creates it if needed, and passes it on to the step that creates or extends
 * the file. The mutex protects just the two configured names; file operations run outside it, so
 * concurrent writers are not serialised here.
 */
#include "app/shell/TWNFileManagerDelegate.h"

#include <unistd.h>

#include <system_error>

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Log files are the user's own: owner-only.
constexpr unsigned logFileMode = 0600;

std::shared_ptr<platform::ConsoleLogger> fileHelperLog() { return platform::Console::logger("App"); }

// Also false for a path that does not exist, which the closing check of writeLogToFileCustomDir
// relies on.
bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

// Returns a copy made under the lock, so the caller never holds a reference to text that a setter
// on another thread may replace.
std::optional<std::string> TWNFileManagerDelegate::FileNameWithFormat() const {
    std::lock_guard lock(mutex_);
    return fileNameWithFormat_;
}

void TWNFileManagerDelegate::setFileNameWithFormat(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    fileNameWithFormat_ = std::move(value);
}

std::optional<std::string> TWNFileManagerDelegate::DirectoryName() const {
    std::lock_guard lock(mutex_);
    return directoryName_;
}

void TWNFileManagerDelegate::setDirectoryName(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    directoryName_ = std::move(value);
}

// Takes no lock itself, because DirectoryName() locks the non-recursive mutex. The name has to be
// relative: joining an absolute path with `/` discards the documents part.
std::string TWNFileManagerDelegate::getDirectoryPath() const {
    auto documents = platform::FileManager::documentsDirectory();
    auto name = DirectoryName();
    return (name ? documents / *name : documents).string();
}

// The folder is resolved once, so a DirectoryName change halfway cannot split the check and the
// write between two folders.
void TWNFileManagerDelegate::writeFileInCustomeDirectory(const std::string& text) {
    const fs::path folder = getDirectoryPath();
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        if (auto error = platform::FileManager::createDirectory(folder, false)) {
            fileHelperLog()->info("Create directory error: {}", *error);
            return;
        }
        writeLogToFileCustomDir(text, folder.string());
        return;
    }
    if (!writable(folder)) {
        fileHelperLog()->info("{}", "not writable");
        return;
    }
    writeLogToFileCustomDir(text, folder.string());
}

void TWNFileManagerDelegate::writeLogToFileCustomDir(const std::string& text, const std::string& folderPath) {
    auto name = FileNameWithFormat();
    if (!name || name->empty()) {
        // The folder itself would be the file.
        fileHelperLog()->info("{}", "No log file name set: nothing written");
        return;
    }
    const fs::path file = fs::path(folderPath) / *name;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (auto error = platform::FileManager::writeAtomically(file, text, logFileMode)) fileHelperLog()->info("{}", *error);
    } else if (writable(file)) {
        if (auto error = platform::FileManager::append(file, text + "\n", logFileMode)) fileHelperLog()->info("{}", *error);
    }
    // Runs after either branch: it reports an existing file that was skipped as unwritable, and
    // also a new file that could not be created.
    if (!writable(file)) fileHelperLog()->info("{}", "Not Writable");
}

bool TWNFileManagerDelegate::isFileEmpty(const std::optional<std::string>& path) const {
    if (!path) return true;
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    // On failure file_size returns the largest value of its type, not zero, so the error code has
    // to be tested as well.
    return ec || size == 0;
}

// Replaces the content with nothing instead of deleting the file. An absent path is ignored and a
// failed write is not reported.
void TWNFileManagerDelegate::clearFile(const std::optional<std::string>& path) {
    if (path) (void)platform::FileManager::writeAtomically(*path, "", logFileMode);
}

// An absent result means the folder could not be opened; an empty list means it holds nothing.
// Names come in no particular order and include subfolders.
std::optional<std::vector<std::string>> TWNFileManagerDelegate::listAllFilesInDirectory(const std::string& folderPath) const {
    fileHelperLog()->info("filePath {}/{}", folderPath, FileNameWithFormat().value_or(""));
    std::error_code ec;
    fs::directory_iterator entries(folderPath, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.path().filename().string());
    return names;
}

bool TWNFileManagerDelegate::deleteFile(const std::string& folderPath, const std::string& fileName) {
    const fs::path file = fs::path(folderPath) / fileName;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and can be deleted; the removal likewise takes the link and not its target.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        fileHelperLog()->info("{}", "File does not exists.");
        return false;
    }
    // remove returns false without an error code when the entry vanished after the check above,
    // hence the "not removed" text.
    if (!fs::remove(file, ec) || ec) {
        fileHelperLog()->info("Delete file error: {}", ec ? ec.message() : std::string("not removed"));
        return false;
    }
    fileHelperLog()->info("{}", "Deleted");
    return true;
}

// Absent both for a missing path and for a read that gives nothing; the path is logged in either
// case, before the size.
std::optional<std::string> TWNFileManagerDelegate::readContentFromFile(const std::optional<std::string>& path) const {
    std::optional<std::string> content;
    if (path) content = platform::FileManager::read(*path);
    fileHelperLog()->info("path is {}", path.value_or(""));
    // The size, not the text: a file's content does not belong in the console.
    if (content) fileHelperLog()->info(" content of file is {} bytes long", content->size());
    return content;
}

}  // namespace app
