/*
 * Sends mail requests as JSON to EmailManager and inspects what it puts on the screen: a composer
 * with its fields and attachment, or an alert when no mail account is set up. A request names a
 * folder and a file; the manager joins them, decides whether the result is one of the
 * application's log files, and attaches it or logs why not. The composer appears either way, so
 * attachment tests check both it and the console. Later tests follow the closing of the composer
 * through to the status alert and the debug events, which a double records.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/EmailManager.h"
#include "app/tests/ManagerDoubles.h"
#include "platform/application/AlertController.h"
#include "platform/application/AlertView.h"
#include "platform/application/MailComposeViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MailComposer : public ::testing::Test {
protected:
    // The body runs after the members below are initialised, so the test environment already
    // exists when the documents directory is looked up.
    MailComposer() {
        fs::create_directories(logs());
        platform::FileManager::writeAtomically(logs() / "trip.pdf", "%PDF-1.4 trip");
        platform::FileManager::writeAtomically(logs() / "Logs", "day log");
        platform::FileManager::writeAtomically(logs() / "log.txt", "text log");
        // Differs from trip.pdf only in case, and therefore counts on a file system that keeps the
        // two names apart.
        platform::FileManager::writeAtomically(logs() / "trip.PDF", "upper");
        manager->viewVontroller = screen;
    }

    static fs::path logs() { return platform::FileManager::documentsDirectory() / "Logs"; }
    // Ends in a slash because the manager joins folder and file name as plain text.
    static std::string folderUrl() { return "file://" + logs().string() + "/"; }

    // Null when nothing is presented, and also when the screen shows something else, such as the
    // alert.
    std::shared_ptr<platform::MailComposeViewController> composer() const {
        return std::dynamic_pointer_cast<platform::MailComposeViewController>(screen->presentedViewController());
    }

    // A request sent by a manager of its own on a screen of its own; `shown` is the composer it presented.
    struct Sent {
        // The struct owns the manager and its presenter, so both live as long as the composer is
        // being examined.
        std::shared_ptr<EmailManager> mail = std::make_shared<EmailManager>();
        std::shared_ptr<platform::ViewController> presenter = std::make_shared<platform::ViewController>();
        std::shared_ptr<platform::MailComposeViewController> shown;
    };
    // A new presenter for each request means that a composer found there belongs to this request
    // and not to an earlier one.
    static Sent send(const json& request) {
        Sent sent;
        sent.mail->viewVontroller = sent.presenter;
        sent.mail->sendEmailAction(request);
        sent.shown = std::dynamic_pointer_cast<platform::MailComposeViewController>(sent.presenter->presentedViewController());
        return sent;
    }

    platform::TestEnvironment env;
    std::shared_ptr<testing::DebugInfoManagerDouble> debugInfo = testing::DebugInfoManagerDouble::installed();
    std::shared_ptr<platform::ViewController> screen = std::make_shared<platform::ViewController>();
    std::shared_ptr<EmailManager> manager = std::make_shared<EmailManager>();
};

// Needs no fixture, since the lookup is a static function of the text alone. It matches exactly:
// "PDF" and " pdf" find nothing, and "jpeg" is unknown although "jpg" is listed. Unknown
// extensions give an empty type, not an error.
TEST(MailMimeTypes, ExactExtensionsOnly) {
    struct Case {
        const char* extension;
        const char* type;
    };
    const Case cases[] = {
        {"csv", "text/csv"},   {"jpg", "image/jpeg"},   {"png", "image/png"},
        {"doc", "application/msword"}, {"ppt", "application/vnd.ms-powerpoint"}, {"html", "text/html"},
        {"pdf", "application/pdf"}, {"json", "text/json"}, {"zip", "application/zip"},
        {"PDF", ""},           {"txt", ""},             {"", ""},
        {"jpeg", ""},          {" pdf", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EmailManager::getMIMEType(c.extension), c.type) << c.extension;
}

TEST_F(MailComposer, AttachesTheNamedLogFile) {
    struct Case {
        const char* what;
        std::string directory;
        std::string filename;
        bool attached;
        std::string name;
        std::string type;
        std::string bytes;
    };
    // The attachment takes the part before the dot as its name and looks its type up from the
    // extension: "trip.pdf" becomes "trip" with application/pdf, and "log.txt" becomes "log" with
    // an empty type. An unknown type does not prevent attaching. Without the slash, folder and
    // name run together as "Logstrip.pdf", which does not exist.
    const Case cases[] = {
        {"a pdf under its first piece", folderUrl(), "trip.pdf", true, "trip", "application/pdf", "%PDF-1.4 trip"},
        {"no dot: whole name, no type", folderUrl(), "Logs", true, "Logs", "", "day log"},
        {"unknown extension", folderUrl(), "log.txt", true, "log", "", "text log"},
        {"upper-case extension", folderUrl(), "trip.PDF", true, "trip", "", "upper"},
        {"a plain absolute folder path", logs().string() + "/", "trip.pdf", true, "trip", "application/pdf", "%PDF-1.4 trip"},
        {"folder without its slash names another file", "file://" + logs().string(), "trip.pdf", false, "", "", ""},
        {"no directory", "", "trip.pdf", false, "", "", ""},
        {"no file name", folderUrl(), "", false, "", "", ""},
        {"missing file", folderUrl(), "none.pdf", false, "", "", ""},
    };
    for (const auto& c : cases) {
        json request{{"to", "support@example.com"}, {"subject", "Logs"}};
        // An empty text in the table stands for a field left out of the request, not for one sent
        // empty.
        if (!c.directory.empty()) request["directory"] = c.directory;
        if (!c.filename.empty()) request["filename"] = c.filename;
        const auto sent = send(request);
        const auto& shown = sent.shown;
        ASSERT_NE(shown, nullptr) << c.what;
        // A request whose file cannot be attached still opens the composer, just without an
        // attachment.
        if (!c.attached) {
            EXPECT_TRUE(shown->attachments().empty()) << c.what;
            continue;
        }
        ASSERT_EQ(shown->attachments().size(), 1u) << c.what;
        const auto& attachment = shown->attachments()[0];
        EXPECT_EQ(attachment.fileName, c.name) << c.what;
        EXPECT_EQ(attachment.mimeType, c.type) << c.what;
        EXPECT_EQ(std::string(attachment.data.begin(), attachment.data.end()), c.bytes) << c.what;
    }
}

// "My%20Trips/" has to be decoded once to reach the folder "My Trips". The row also shows that a
// folder below Logs is accepted as a source.
TEST_F(MailComposer, PercentEscapesOfTheFolderAreKeptUntilTheUrlIsRead) {
    fs::create_directories(logs() / "My Trips");
    platform::FileManager::writeAtomically(logs() / "My Trips" / "week.csv", "a,b");
    manager->sendEmailAction(json{{"directory", folderUrl() + "My%20Trips/"}, {"filename", "week.csv"}});
    ASSERT_NE(composer(), nullptr);
    ASSERT_EQ(composer()->attachments().size(), 1u);
    EXPECT_EQ(composer()->attachments()[0].mimeType, "text/csv");
}

TEST_F(MailComposer, EveryLogFileTheSystemWritesIsAttachedAndNothingElse) {
    const fs::path documents = platform::FileManager::documentsDirectory();
    // The ASSERT inside leaves only the lambda, so a failed write is reported while the test
    // itself goes on.
    const auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        ASSERT_FALSE(platform::FileManager::writeAtomically(file, text).has_value()) << file;
    };
    write(logs() / "17.December.2026.txt", "day log");
    write(logs() / "17.December.2026_QA.txt", "qa log");
    write(documents / "Log" / "Logs", "background location");
    write(documents / "telemetry-sdk.log", "recorder");
    // The files to be refused really exist and have content, so an empty attachment list cannot be
    // put down to a file that was not found.
    write(documents / "telemetry-realm.zip", "PK database copy");
    write(documents / "Logs.zip", "PK logs copy");
    write(documents / "notes.txt", "not a log");
    write(platform::DataDirectory::applicationSupport() / "default.sqlite", "SQLite format 3");
    write(platform::DataDirectory::preferences() / "Logs", "a log's name under Library");
    const std::string documentsUrl = "file://" + documents.string() + "/";
    struct Case {
        const char* what;
        std::string directory;
        std::string filename;
        const char* bytes;  // null: refused
    };
    // Three places qualify: files in Documents/Logs, the single file Documents/Log/Logs, and
    // Documents/telemetry-sdk.log. The name alone is not enough, as the "Logs" under Library
    // shows, and neither is the folder, as notes.txt shows. The path with "../" is turned down
    // although it leads to a file that is accepted when named directly.
    const Case cases[] = {
        {"a day log", folderUrl(), "17.December.2026.txt", "day log"},
        {"another writer's day log", folderUrl(), "17.December.2026_QA.txt", "qa log"},
        {"the background-location log", documentsUrl + "Log/", "Logs", "background location"},
        {"the same as a plain path", documents.string() + "/Log/", "Logs", "background location"},
        {"the recorder's log", documentsUrl, "telemetry-sdk.log", "recorder"},
        {"the recorder's log reached from a folder below", documentsUrl + "Log/", "../telemetry-sdk.log", nullptr},
        {"the database zip", documentsUrl, "telemetry-realm.zip", nullptr},
        {"the logs zip", documentsUrl, "Logs.zip", nullptr},
        {"another file of the documents", documentsUrl, "notes.txt", nullptr},
        {"the database", "file://" + platform::DataDirectory::applicationSupport().string() + "/", "default.sqlite", nullptr},
        {"a log's name under Library", "file://" + platform::DataDirectory::preferences().string() + "/", "Logs", nullptr},
        {"the documents folder", documentsUrl, ".", nullptr},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so a refusal logged for an earlier one cannot satisfy this
        // check.
        platform::Console::Capture console;
        const auto sent = send(json{{"directory", c.directory}, {"filename", c.filename}});
        const auto& shown = sent.shown;
        ASSERT_NE(shown, nullptr) << c.what;
        if (!c.bytes) {
            EXPECT_TRUE(shown->attachments().empty()) << c.what;
            EXPECT_TRUE(console.contains("is not attached")) << c.what;
            continue;
        }
        ASSERT_EQ(shown->attachments().size(), 1u) << c.what;
        const auto& data = shown->attachments()[0].data;
        EXPECT_EQ(std::string(data.begin(), data.end()), c.bytes) << c.what;
    }
}

// Each row expects its own reason in the console, which shows that the request failed on the
// intended rule and not by accident on another.
TEST_F(MailComposer, AttachmentsOutsideTheLogFoldersAreRefused) {
    const fs::path keychain = platform::DataDirectory::keychain();
    fs::create_directories(keychain);
    // A real file, so that the links made next have an existing target and are refused for being
    // links.
    platform::FileManager::writeAtomically(keychain / "items.json", "{\"USER_TOKEN\": \"secret\"}");
    fs::create_symlink(keychain / "items.json", logs() / "linked.json");
    fs::create_directories(logs() / "inner");
    fs::create_directory_symlink(keychain, logs() / "folder-link");
    const fs::path documents = platform::FileManager::documentsDirectory();
    fs::create_directories(documents / "Log");
    // This link and the next sit at the two exact paths outside Logs that are otherwise accepted,
    // so a permitted path does not excuse a link.
    fs::create_symlink(keychain / "items.json", documents / "Log" / "Logs");
    fs::create_symlink(keychain / "items.json", documents / "telemetry-sdk.log");
    struct Case {
        const char* what;
        std::string directory;
        std::string filename;
        const char* reason;
    };
    // Escapes are decoded before the path is judged, so "%2e%2e" is caught as "..", while "%zz" is
    // no valid escape and spoils the whole URL. A link counts wherever it stands in the path, as
    // the file itself or as a folder on the way to it. Relative paths and other schemes are
    // rejected as not being file URLs.
    const Case cases[] = {
        {"climbing out with ..", folderUrl() + "../", "Library/Keychain/items.json", "\"..\" is not allowed"},
        {"escaped dots climb too", folderUrl() + "%2e%2e/", "Library/Keychain/items.json", "\"..\" is not allowed"},
        {"an absolute path elsewhere", "file://" + keychain.string() + "/", "items.json", "not one of the application's log files"},
        {"a system file", "file:///etc/", "passwd", "not one of the application's log files"},
        {"a link in the log folder", folderUrl(), "linked.json", "symbolic link"},
        {"a file through a linked folder", folderUrl() + "folder-link/", "items.json", "symbolic link"},
        {"a link in place of the background-location log", "file://" + documents.string() + "/Log/", "Logs", "symbolic link"},
        {"a link in place of the recorder's log", "file://" + documents.string() + "/", "telemetry-sdk.log", "symbolic link"},
        {"the log folder itself", folderUrl(), ".", "not one of the application's log files"},
        {"another scheme", "https://example.com/", "trip.pdf", "not a file URL"},
        {"a relative path", "Logs/", "trip.pdf", "not a file URL"},
        {"a broken escape", folderUrl() + "%zz/", "trip.pdf", "not a file URL"},
    };
    for (const auto& c : cases) {
        platform::Console::Capture console;
        const auto sent = send(json{{"directory", c.directory}, {"filename", c.filename}});
        const auto& shown = sent.shown;
        ASSERT_NE(shown, nullptr) << c.what;
        EXPECT_TRUE(shown->attachments().empty()) << c.what;
        EXPECT_TRUE(console.contains(c.reason)) << c.what;
    }
}

TEST_F(MailComposer, FieldsAreTextOrEmptyAndTheBodyIsAlwaysEmpty) {
    manager->sendEmailAction(json{{"body", "ignored"}, {"subject", 7}});
    ASSERT_NE(composer(), nullptr);
    // With no "to" field the recipient list still has one entry, the empty text, and is not an
    // empty list.
    EXPECT_EQ(composer()->toRecipients(), std::vector<std::string>{""}) << "one recipient, the empty text";
    EXPECT_EQ(composer()->subject(), "") << "a subject that is not text stays empty";
    EXPECT_EQ(composer()->messageBody(), "");
    EXPECT_FALSE(composer()->messageBodyIsHTML());
    EXPECT_EQ(composer()->modalPresentationStyle, platform::ViewController::ModalPresentationStyle::formSheet);
    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"sendEmailAction"});

    // Goes out on a screen of its own, because the fixture's screen is still showing the first
    // composer.
    const auto again = send(json{{"to", "a@example.com"}, {"subject", "Trip"}});
    const auto& shown = again.shown;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toRecipients(), std::vector<std::string>{"a@example.com"});
    EXPECT_EQ(shown->subject(), "Trip");
}

// Without a mail account an alert takes the composer's place, yet the debug event is still sent,
// so that event means a request was handled and not that a composer opened.
TEST_F(MailComposer, NoMailAccountShowsTheAlertAndStillReports) {
    platform::MailComposeViewController::setCanSendMailForTests(false);
    manager->sendEmailAction(json{{"to", "a@example.com"}});
    // The cast gives null if a composer was presented, so the next line also rules that out.
    auto alert = std::dynamic_pointer_cast<platform::AlertController>(screen->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title, "Error Email");
    EXPECT_EQ(alert->message(), "Email client is not configured.");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, "Ok");
    // No composer was made, so the manager holds none.
    EXPECT_EQ(manager->objMailComposeController, nullptr);
    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"sendEmailAction"});
    EXPECT_TRUE(alert->tap("Ok"));
    // Tapping the only button takes the alert off the screen again.
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(MailComposer, NoPresenterStillReports) {
    // Leaves the manager with nowhere to present anything. The request then ends in a console
    // line, and the debug event is reported as usual.
    manager->viewVontroller.reset();
    platform::Console::Capture console;
    manager->sendEmailAction(json{{"to", "a@example.com"}});
    EXPECT_TRUE(console.contains("No view controller"));
    EXPECT_EQ(debugInfo->names(), std::vector<std::string>{"sendEmailAction"});
}

TEST_F(MailComposer, ResultIsShownThenTheComposerGoes) {
    struct Case {
        const char* what;
        platform::MailComposeResult result;
        std::optional<std::string> error;
        const char* message;
        bool reported;
    };
    // A failure joins the fixed text and the error, so without an error the message ends right
    // after the colon and space. The value 7 matches none of the four named results and gets the
    // same message as a cancelled mail. Only the two failures add a debug event.
    const Case cases[] = {
        {"cancelled", platform::MailComposeResult::cancelled, std::nullopt, "Mail cancelled", false},
        {"saved", platform::MailComposeResult::saved, std::nullopt, "Mail saved", false},
        {"sent", platform::MailComposeResult::sent, std::nullopt, "Mail sent successfully", false},
        {"failed", platform::MailComposeResult::failed, std::string("The network is down."),
         "Mail sent failure : The network is down.", true},
        {"failed without an error", platform::MailComposeResult::failed, std::nullopt, "Mail sent failure : ", true},
        {"an unknown result", static_cast<platform::MailComposeResult>(7), std::nullopt, "Mail cancelled", false},
    };
    for (const auto& c : cases) {
        // Shown alerts are kept in a shared list, so it is emptied for each row; the check for
        // exactly one alert depends on that.
        platform::AlertView::resetForTests();
        auto mail = std::make_shared<EmailManager>();
        auto presenter = std::make_shared<platform::ViewController>();
        mail->viewVontroller = presenter;
        // Installs a new double in place of the one before, so the names compared below come from
        // this row alone. It has to happen before the request, which already reports its first
        // event.
        auto events = testing::DebugInfoManagerDouble::installed();
        mail->sendEmailAction(json{{"to", "a@example.com"}});
        ASSERT_NE(mail->objMailComposeController, nullptr) << c.what;
        // Plays the part of the mail screen closing with the given result, which sets off the
        // manager's handling of it.
        mail->objMailComposeController->finish(c.result, c.error);

        auto alerts = platform::AlertView::shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0]->title(), "Mail status") << c.what;
        EXPECT_EQ(alerts[0]->message(), c.message) << c.what;
        EXPECT_EQ(alerts[0]->cancelButtonTitle(), "OK") << c.what;
        // The manager makes itself the delegate of the status alert.
        EXPECT_EQ(alerts[0]->delegate(), mail) << c.what;
        EXPECT_EQ(presenter->presentedViewController(), nullptr) << c.what << ": the composer is dismissed";

        std::vector<std::string> expected{"sendEmailAction"};
        if (c.reported) expected.push_back("mailSentFailure");
        EXPECT_EQ(events->names(), expected) << c.what;
        if (c.reported) {
            // Stops the test here if the event has no content, since the next line dereferences
            // it.
            ASSERT_TRUE(events->events.back().content.has_value()) << c.what;
            // The reported error is the full text shown in the alert, prefix included, and not
            // just the underlying error.
            EXPECT_EQ(*events->events.back().content, (tools::DebugInfo::Content{{"error", c.message}})) << c.what;
        }
    }
}

}  // namespace
}  // namespace app
