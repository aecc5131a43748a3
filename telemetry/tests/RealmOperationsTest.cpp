/*
 * Runs the diagnostics operations against real files and a local HTTP server: zipping and
 * uploading the log folder and the database, copying the store, and wiping it. The Diagnostics
 * fixture first points the configured upload host and copy path at the test's own server and data
 * directory. An upload takes its file name from the stored "userEmail"; without a usable address
 * the archive is still made but not sent. Answers arrive through the main run loop, so a test has
 * to turn that loop before it can see a result. The wipe and permission tests then look at the
 * files on disk.
 */
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/application/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/SharedLockProbe.h"
#include "sim/LoopbackServer.h"
#include "telemetry/model/PackageUtils.h"
#include "telemetry/model/RealmOperations.h"
#include "telemetry/tests/StoreFixture.h"
#include "tools/database/Database.h"
#include "tools/transmission/HttpClient.h"
#include <nlohmann/json.hpp>

namespace telemetry {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;

// Entries of a zip archive held in memory, by name.
std::map<std::string, std::string> unzip(const std::string& bytes, const fs::path& scratch) {
    // The archive is opened by path below, so the bytes have to be in a file first. The scratch
    // file is left in place for the environment's data directory to hold.
    platform::FileManager::writeAtomically(scratch, bytes);
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << "a standard zip archive";
    // EXPECT_NE records the failure but goes on, and ASSERT_NE cannot be used in a function that
    // returns a value. Without this return the calls below would receive a null archive.
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // Sized from the entry's uncompressed length. If the entry cannot be opened, it still
        // appears under its name, filled with NUL bytes, so a comparison with the expected text
        // fails.
        std::string content(static_cast<std::size_t>(stat.size), '\0');
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(file, content.data(), stat.size);
            zip_fclose(file);
        }
        entries[stat.name] = content;
    }
    zip_close(archive);
    return entries;
}

class Diagnostics : public StoreFixture {
protected:
    sim::LoopbackServer server;
    platform::RunLoop& loop = platform::RunLoop::main();
    fs::path documents = platform::FileManager::documentsDirectory();

    void SetUp() override {
        // Takes the present settings, changes two entries and loads the whole set again, so the
        // other settings stay as they were.
        auto settings = platform::Configuration::shared().raw();
        // Only the server's base address is configured. The operations add the path themselves,
        // and the requests arrive at /push.php.
        settings["diagnostics"]["uploadHost"] = server.url("");
        settings["diagnostics"]["databaseCopyPath"] = (env.dataDirectory() / "copy.sqlite").string();
        platform::Configuration::loadJson(settings);
        tools::HttpClient::setDefaultTimeouts(sim::LoopbackServer::answerConnectTimeout, sim::LoopbackServer::answerTotalTimeout);
    }

    void writeLog(const std::string& relative, const std::string& text) {
        // The relative name may contain a subfolder, which is why the parent directories are
        // created before the write.
        auto path = documents / "Logs" / relative;
        fs::create_directories(path.parent_path());
        platform::FileManager::writeAtomically(path, text);
    }

    // Turns the main loop for up to five seconds until one request has arrived and its answer has
    // been logged; waiting for the request alone could return before the client has handled the
    // answer. The returned reference points into uploads_, so it holds until the next call
    // replaces that vector. With no request or no "file" field it refers to an empty static field,
    // and the caller's checks fail instead of reading through null.
    const sim::ReceivedRequest::FormField& awaitUpload() {
        EXPECT_TRUE(loop.runUntil([&] { return server.requestCount() == 1 && service->logged("Telemetry send database response"); },
                                  std::chrono::seconds(5)));
        uploads_ = server.requests();
        static const sim::ReceivedRequest::FormField none;
        if (uploads_.empty() || uploads_[0].field("file") == nullptr) return none;
        return *uploads_[0].field("file");
    }

private:
    std::vector<sim::ReceivedRequest> uploads_;
};

TEST_F(Diagnostics, BodyIsTheFileBetweenFixedBoundaryLinesWithEachParameterAfterIt) {
    RealmOperations operations;
    // The explicit length is needed because the text contains a NUL, at which a plain string
    // literal would end. The 30 characters written out and the literal's closing NUL make 31. The
    // data also contains the boundary line itself, to show that nothing is escaped or cut.
    const std::string data("PK\0\r\n--myRandomBoundary12345\r\n", 31);  // the bytes go in unchanged, whatever they hold
    auto [request, body] = operations.urlRequestWithComponents("https://example.invalid/push.php", {}, data, "a@b-Logs-data");
    EXPECT_EQ(body, "\r\n--myRandomBoundary12345\r\n"
                    "Content-Disposition: form-data; name=\"file\"; filename=\"a@b-Logs-data\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" +
                        data + "\r\n--myRandomBoundary12345--\r\n");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://example.invalid/push.php");
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data;boundary=myRandomBoundary12345");
    EXPECT_EQ(request.timeout, 60.0);
    EXPECT_EQ(request.headers.size(), 1u) << "no length or other header is set here";

    // Parameters follow the file part in the order given, each opened by a boundary line of its
    // own. The closing boundary, with two more hyphens, comes once at the very end.
    auto withFields = operations.urlRequestWithComponents("https://example.invalid/push.php", {{"k1", "v1"}, {"k2", "v2"}}, "D", "N").second;
    EXPECT_EQ(withFields, "\r\n--myRandomBoundary12345\r\n"
                          "Content-Disposition: form-data; name=\"file\"; filename=\"N\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\n"
                          "D"
                          "\r\n--myRandomBoundary12345\r\nContent-Disposition: form-data; name=\"k1\"\r\n\r\nv1"
                          "\r\n--myRandomBoundary12345\r\nContent-Disposition: form-data; name=\"k2\"\r\n\r\nv2"
                          "\r\n--myRandomBoundary12345--\r\n");
}

TEST_F(Diagnostics, UploadNameKeepsOnlySafeCharactersOfTheAddressAndHyphensItsPoints) {
    // An absent email means that no address is stored, and an absent name means that there is
    // nothing to upload under.
    struct Case {
        const char* what;
        std::optional<std::string> email;
        std::optional<std::string> name;
    };
    // In "../j\xC3\xBCrg/@x.ch" the two leading points become "--", the slashes and both bytes of
    // the non-ASCII letter go, and "jrg@x-ch" remains. An address reduced to nothing must give no
    // name at all, not the bare suffix "-Logs-data".
    const Case cases[] = {
        {"points become hyphens, in the suffix too", "first.last+tag@mail.example.com", "first-last+tag@mail-example-com-Logs-data"},
        {"a quote and line breaks cannot reach the multipart header", "x\"\r\nContent-Type: text/html;@a.b", "xContent-Typetexthtml@a-b-Logs-data"},
        {"path separators and non-ASCII letters are dropped", "../j\xC3\xBCrg/@x.ch", "--jrg@x-ch-Logs-data"},
        {"an address with nothing usable is no address", "\"<>\"", std::nullopt},
        {"an empty address is no address", "", std::nullopt},
        {"no stored address", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A stored empty address and a missing one are different states of the defaults, so the
        // missing one needs the key removed.
        if (c.email)
            platform::UserDefaults::standard().setString("userEmail", *c.email);
        else
            platform::UserDefaults::standard().removeObject("userEmail");
        EXPECT_EQ(RealmOperations::uploadName("-Logs-data"), c.name) << c.what;
    }
}

TEST_F(Diagnostics, LogFolderIsZippedAndUploadedToTheEndpointUnderTheUsersName) {
    writeLog("17.December.2026.txt", "[2026-12-17 5:00:00 AM] first line\n");
    writeLog("older/16.December.2026.txt", "older line\n");
    platform::UserDefaults::standard().setString("userEmail", "driver.one@example.com");

    RealmOperations().sendLogFile();
    const auto& file = awaitUpload();
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/push.php");
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data;boundary=myRandomBoundary12345");
    EXPECT_EQ(file.fileName, "driver-one@example-com-Logs-data");
    EXPECT_EQ(file.contentType, "application/octet-stream");
    // Rebuilds the body from the received content and name to learn its full length, which is more
    // than the archive's because of the boundary lines and part headers. The request's address is
    // not part of the body, so it can be empty here.
    const auto sentBody = RealmOperations().urlRequestWithComponents("", {}, file.content, file.fileName).second;
    EXPECT_TRUE(service->logged("Telemetry send database progress 1.0 / " + std::to_string(sentBody.size())))
        << "the whole body reported as sent";

    auto entries = unzip(file.content, env.dataDirectory() / "received.zip");
    // Entry names are relative to the Logs folder: they have no "Logs/" in front, but a subfolder
    // such as "older/" is kept.
    EXPECT_EQ(entries["17.December.2026.txt"], "[2026-12-17 5:00:00 AM] first line\n");
    EXPECT_EQ(entries["older/16.December.2026.txt"], "older line\n");
    EXPECT_EQ(platform::FileManager::read(documents / "Logs.zip"), file.content) << "the archive stays in the documents folder";
}

TEST_F(Diagnostics, WithoutAnAddressTheLogArchiveIsMadeButNotSent) {
    writeLog("a.txt", "a\n");
    // No address is stored yet. The archive is made all the same, so its presence says nothing
    // about whether it was sent.
    RealmOperations().sendLogFile();
    EXPECT_TRUE(fs::exists(documents / "Logs.zip"));

    // The next launch knows the address: only its upload reaches the endpoint.
    platform::UserDefaults::standard().setString("userEmail", "later@example.com");
    RealmOperations().sendLogFile();
    EXPECT_EQ(awaitUpload().fileName, "later@example-com-Logs-data");
    // Runs what is still queued on the loop, so that a late send from the first call would raise
    // the count above 1.
    loop.runPending();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(Diagnostics, WithoutALogFolderNothingIsZippedOrSent) {
    // With a usable address stored, the missing folder is the only reason left for not making an
    // archive.
    platform::UserDefaults::standard().setString("userEmail", "a@b.c");
    platform::Console::Capture console;
    RealmOperations().sendLogFile();
    EXPECT_TRUE(console.contains((documents / "Logs").string()));
    EXPECT_TRUE(console.contains("false"));
    EXPECT_FALSE(fs::exists(documents / "Logs.zip"));
}

TEST_F(Diagnostics, DatabaseArchiveHoldsTheWholeStoreEvenWhatIsStillInTheWriteAheadLog) {
    // The new row may still be only in the write-ahead log, so an archive of the main file alone
    // could lack it.
    auto tripId = storedTrip();
    platform::UserDefaults::standard().setString("userEmail", "a.b@c.d");
    RealmOperations().sendDatabaseFile();
    const auto& file = awaitUpload();
    EXPECT_EQ(file.fileName, "a-b@c-d-realm-data");

    auto entries = unzip(file.content, env.dataDirectory() / "received.zip");
    ASSERT_EQ(entries.count("default.sqlite"), 1u);
    auto copy = env.dataDirectory() / "received.sqlite";
    platform::FileManager::writeAtomically(copy, entries["default.sqlite"]);
    // Opens the received file on its own, without side files beside it, so the trip must be inside
    // the main database file.
    tools::Database received(copy);
    EXPECT_TRUE(received.queryOne("SELECT 1 FROM " + Trip().typeClass().table + " WHERE id = ?", {tripId}).has_value());
}

// The archive and the copy are taken through SQLite: opening and closing the store file ourselves
// would drop the lock the open connection holds on it, and copy a log another program may reset.
TEST_F(Diagnostics, TheArchiveAndTheCopyLeaveTheOpenConnectionsLockHeldAndNoCopyBehind) {
    storedTrip();
    const auto store = tools::Database::defaultPath();
    // The lock has to be held before the operations run, or finding it held afterwards would prove
    // nothing.
    ASSERT_TRUE(platform::testing::sqliteSharedLockHeld(store)) << "held by the open connection to begin with";
    RealmOperations().sendDatabaseFile();  // no user address: the archive is made, not sent
    ASSERT_TRUE(fs::exists(documents / "telemetry-realm.zip"));
    EXPECT_TRUE(platform::testing::sqliteSharedLockHeld(store)) << "after the archive";
    RealmOperations().dumping();
    ASSERT_TRUE(fs::exists(env.dataDirectory() / "copy.sqlite"));
    EXPECT_TRUE(platform::testing::sqliteSharedLockHeld(store)) << "after the copy";
    // Searches the store's own directory, where a leftover temporary copy would carry ".copy-" in
    // its name.
    for (const auto& entry : fs::directory_iterator(store.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".copy-"), std::string::npos) << "the archive's copy is removed: " << entry.path();
}

TEST_F(Diagnostics, AFailedUploadIsOnlyLogged) {
    auto settings = platform::Configuration::shared().raw();
    // A port on which nothing listens, so the connection is refused and the failure path runs
    // without the real endpoint.
    settings["diagnostics"]["uploadHost"] = "http://127.0.0.1:" + std::to_string(sim::LoopbackServer::closedPort());
    platform::Configuration::loadJson(settings);
    RealmOperations operations;
    operations.upload("bytes", "ignored", "name");
    ASSERT_TRUE(loop.runUntil([&] { return service->logged("Telemetry send database response failure"); }, std::chrono::seconds(5)));
    // The failure must be the last line logged, under the name of the upload function, with
    // nothing reported after it.
    EXPECT_EQ(service->lines.back().functionName, "upload(_:fileURL:fileName:)");
}

TEST_F(Diagnostics, CopyGoesToTheConfiguredPathAndNeverOverwrites) {
    storedTrip();
    auto destination = env.dataDirectory() / "copy.sqlite";
    platform::Console::Capture console;
    RealmOperations().dumping();
    EXPECT_TRUE(console.contains("Coppied"));
    EXPECT_TRUE(fs::exists(destination));

    // Drops the first run's message; otherwise it would satisfy the next search even though the
    // second run copies nothing.
    console.clear();
    platform::FileManager::writeAtomically(destination, "kept");
    RealmOperations().dumping();
    EXPECT_FALSE(console.contains("Coppied"));
    EXPECT_EQ(platform::FileManager::read(destination), "kept");
}

TEST_F(Diagnostics, WipeRemovesTheStoreWithItsSideFilesExceptOnStoreInstallations) {
    struct Case {
        const char* what;
        std::optional<fs::path> receipt;
        bool storeInstallation;
    };
    // Only an exact "sandboxReceipt" marks a test build. "SandboxReceipt" differs in its first
    // letter and is therefore treated as a store installation, whose data must survive. The two
    // cases that do wipe come first, so each starts from a store made by storedTrip.
    const Case cases[] = {
        {"no receipt: a build from no store", std::nullopt, false},
        {"a sandbox receipt: a development or test build", "/app/StoreKit/sandboxReceipt", false},
        {"a store receipt", "/app/StoreKit/receipt", true},
        {"letter case counts", "/app/StoreKit/SandboxReceipt", true},
    };
    const auto database = tools::Database::defaultPath();
    for (const auto& c : cases) {
        platform::Bundle::setAppStoreReceiptURL(c.receipt);
        EXPECT_EQ(PackageUtils::isAppStoreDeployment(), c.storeInstallation) << c.what;

        auto before = storedTrip();
        // A connection held on another thread must be closed by the wipe too.
        std::shared_ptr<tools::Database> elsewhere;
        // The other thread opens a connection of its own, and the shared handle keeps it alive
        // after that thread has ended. The wipe must therefore reach connections beyond the
        // calling thread's.
        std::thread([&] { elsewhere = tools::Database::currentHandle(); }).join();
        // The side file must exist beforehand, or its absence after the wipe would show nothing.
        ASSERT_TRUE(fs::exists(database.string() + "-wal")) << c.what;

        RealmOperations().wipe();
        if (c.storeInstallation) {
            EXPECT_TRUE(Record::find<Trip>(before).has_value()) << c.what;
            continue;
        }
        EXPECT_FALSE(fs::exists(database)) << c.what;
        EXPECT_FALSE(fs::exists(database.string() + "-wal")) << c.what;
        EXPECT_FALSE(fs::exists(database.string() + "-shm")) << c.what;
        // A connection left open could still answer queries on the deleted file, so an exception
        // is what shows that the wipe closed it.
        EXPECT_THROW(elsewhere->query("SELECT 1"), tools::DatabaseError) << c.what;
        elsewhere.reset();
        EXPECT_FALSE(fs::exists(database)) << "closing late writes nothing back: " << c.what;

        // The umask belongs to the whole process, so the earlier value is kept and put back once
        // the store has been made again.
        const mode_t previous = ::umask(022);  // a usual umask: group and others may read what it allows
        auto after = storedTrip();
        ::umask(previous);
        EXPECT_TRUE(Record::find<Trip>(after).has_value()) << "the store opens afresh: " << c.what;
        struct stat made{};
        ASSERT_EQ(::stat(database.c_str(), &made), 0) << c.what;
        EXPECT_EQ(made.st_mode & 0777, 0600u) << "the file made again is private: " << c.what;
        // The trip from before the wipe must be missing from the new store, which shows that the
        // file was created anew and not restored.
        EXPECT_FALSE(Record::find<Trip>(before).has_value()) << c.what;
    }
}

TEST_F(Diagnostics, TheStoreItsSideFilesArchivesAndCopyAreOwnerOnly) {
    // With this mask a file created with the common mode 0666 would end up as 0644, readable by
    // others. A result of 0600 therefore has to come from the code that creates the files.
    const mode_t previous = ::umask(022);  // a usual umask: group and others may read what it allows
    storedTrip();
    writeLog("day.txt", "a line");
    RealmOperations().sendDatabaseFile();  // no user address: the archives are made, not sent
    RealmOperations().sendLogFile();
    RealmOperations().dumping();
    ::umask(previous);

    const auto store = platform::DataDirectory::database();
    auto with = [&](const char* suffix) {
        auto path = store;
        // Appends to the file name itself, without a path separator, giving the "-wal" and "-shm"
        // names that SQLite uses beside the database.
        path += suffix;
        return path;
    };
    for (const auto& path : {store, with("-wal"), with("-shm"), documents / "telemetry-realm.zip", documents / "Logs.zip",
                             env.dataDirectory() / "copy.sqlite"}) {
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // st_mode also holds the file type, so the mask keeps just the nine permission bits for
        // the comparison.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
}

}  // namespace
}  // namespace telemetry
