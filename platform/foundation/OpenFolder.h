#pragma once
#include <filesystem>
#include <string>

namespace platform {

// A folder opened for the files written into it, held as a descriptor so that what is written
// lands in the folder that was checked. Below the data directory every step is opened from the
// data directory down without following a link (the data directory itself may be one, the
// user's choice): a link planted in place of a folder would carry the user's logs and stores
// anywhere. A folder elsewhere is opened as named.
class OpenFolder {
public:
    // `make`: missing folders on the way are made 0700. Never throws: a failure leaves the folder
    // unopened with error() naming the step that failed.
    static OpenFolder open(const std::filesystem::path& folder, bool make);
    // The same walk below an explicit root (the data directory while it is being installed).
    static OpenFolder below(const std::filesystem::path& root, const std::filesystem::path& relative, bool make);

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // "cannot create directory …: …", or "… is a symbolic link: not followed".
    const std::string& error() const { return error_; }
    bool metLink() const { return metLink_; }

private:
    OpenFolder() = default;
    static OpenFolder walk(const std::filesystem::path& start, const std::filesystem::path& relative, bool noFollow, bool make);

    int fd_ = -1;
    std::filesystem::path path_;
    std::string error_;
    bool metLink_ = false;
};

}  // namespace platform
