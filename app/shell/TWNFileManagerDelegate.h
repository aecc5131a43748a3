#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Plain text logs in a folder of their own inside the application's documents: appends to one
// file, creating the folder and the file on first use, and offers test, clear, read, list and
// delete. Failures end in a console line or a false or absent answer, never in an exception.
class TWNFileManagerDelegate {
public:
    std::optional<std::string> FileNameWithFormat() const;
    void setFileNameWithFormat(std::optional<std::string> value);
    std::optional<std::string> DirectoryName() const;
    void setDirectoryName(std::optional<std::string> value);

    // The documents directory, with DirectoryName below it when set.
    std::string getDirectoryPath() const;
    void writeFileInCustomeDirectory(const std::string& text);
    // `folderPath` is the folder: the file is FileNameWithFormat inside it. A new file gets the
    // text as it is; an existing one gets the text and a line feed appended.
    void writeLogToFileCustomDir(const std::string& text, const std::string& folderPath);
    // True for a missing path, a missing file and a file of zero bytes.
    bool isFileEmpty(const std::optional<std::string>& path) const;
    void clearFile(const std::optional<std::string>& path);
    std::optional<std::vector<std::string>> listAllFilesInDirectory(const std::string& folderPath) const;
    bool deleteFile(const std::string& folderPath, const std::string& fileName);
    std::optional<std::string> readContentFromFile(const std::optional<std::string>& path) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> fileNameWithFormat_;
    std::optional<std::string> directoryName_;
};

}  // namespace app
