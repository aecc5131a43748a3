#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// File operations of the application's folders. Each answers an error text on failure
// (empty optional on success) instead of throwing. Every write reaches its folder through
// OpenFolder: below the data directory no link is followed on the way, and a link met is named.
class FileManager {
public:
    using Error = std::optional<std::string>;

    static std::filesystem::path documentsDirectory();
    static std::filesystem::path libraryDirectory();
    static std::filesystem::path cachesDirectory();

    static bool fileExists(const std::filesystem::path& path);
    static bool isDirectory(const std::filesystem::path& path);
    // New folders are made 0700; an existing folder is no error.
    static Error createDirectory(const std::filesystem::path& path, bool withIntermediates = true);
    // Temporary files of atomic writes are named <file> + this + six random characters.
    static constexpr const char* temporarySuffix = ".tmp-";

    // Writes the whole file through a fresh temporary file in the same folder (mkstemp), fsync,
    // rename, then syncs the folder. `mode` applies to the new file.
    static Error writeAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);
    // Test switch: off, atomic writes skip both syncs (still write, rename and fail as before).
    // Fuzz targets that write thousands of small files a second turn it off; the product never does.
    static void setSyncsForTests(bool on);
    // Appends to the file, creating it (with `mode`) when missing: O_APPEND, so concurrent writers keep every line.
    // A symbolic link in the file's place is refused, never followed.
    static Error append(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);
    // The descriptor append() writes through (O_APPEND, O_CLOEXEC), for a writer that keeps it
    // open; -1 with `error` set on failure. `create`: made with `mode` when missing.
    static int openForAppend(const std::filesystem::path& path, unsigned mode, bool create, std::string& error);
    static std::optional<std::string> read(const std::filesystem::path& path);
    // Removes a file or a folder with everything in it; a missing path is not an error, a link
    // in place of a folder on the way is.
    static Error removeItem(const std::filesystem::path& path);
    static std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& path);
};

}  // namespace platform
