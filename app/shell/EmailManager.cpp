/*
 * Opens a prefilled mail composer for the web UI and shows the user how the mail ended.
 * sendEmailAction copies the request into the manager's fields; emailMultiAttachAndSendLog reads
 * them back to fill the composer and asks attachableFile whether the named file may go along. A
 * refused or unreadable file costs only the attachment: the composer still opens and the reason
 * goes to the log. The composer gets a weak pointer to the manager as its delegate, so the outcome
 * reaches mailComposeController only while someone owns the manager.
 */
#include "app/shell/EmailManager.h"

#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "platform/application/AlertController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "telemetry/service/TelemetryFileLogger.h"

namespace app {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<platform::ConsoleLogger> mailLog() { return platform::Console::logger("App"); }

// Without a coordinator the event is dropped silently.
void reportMailEvent(const std::string& event, const std::optional<tools::DebugInfo::Content>& content) {
    if (auto coordinator = DebugInfoManagerInterface::shared()) coordinator->saveAndSend(event, nullptr, content);
}

// Minus one marks a character that is no hexadecimal digit, which filePathOf takes as a broken
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URL ("file://" or "file://localhost" then an absolute path, escapes
// decoded) or of a plain absolute path; nothing for anything else.
std::optional<std::string> filePathOf(const std::string& location) {
    constexpr std::string_view scheme = "file://";
    if (location.rfind(scheme, 0) != 0) {
        // A plain path is taken literally: a "%20" in it stays three characters, and "?" or "#"
        // belongs to the name.
        if (!location.empty() && location.front() == '/') return location;
        return std::nullopt;
    }
    std::string rest = location.substr(scheme.size());
    // Only the host name goes, its slash stays: "localhost/a" becomes "/a". Any other host leaves
    // text without a leading slash, which the next check refuses.
    if (rest.rfind("localhost/", 0) == 0) rest.erase(0, std::string("localhost").size());
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        // Tested before decoding, so a raw "?" or "#" ends the path while "%3F" or "%23" puts that
        // character into the name.
        if (c == '?' || c == '#') break;
        if (c == '%') {
            // An escape needs two more characters: in "/%4" the "%" is at 1 and the size is 3, so
            // 1 + 2 >= 3 refuses it.
            if (i + 2 >= rest.size()) return std::nullopt;
            int high = hexValue(rest[i + 1]);
            int low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%4A" gives 4 * 16 + 10 = 74, the letter J. A decoded zero byte is refused because
            // it would end the path early wherever it is used as a C string.
            c = static_cast<char>(high * 16 + low);
            if (c == '\0') return std::nullopt;
            i += 2;
        }
        path.push_back(c);
    }
    return path;
}

// Holds at least one piece even for an empty name, so the caller may use front() and back()
// unchecked. "a.b.csv" gives "a", "b" and "csv"; a name without a dot is both first and last
// piece.
std::vector<std::string> splitAtDots(const std::string& name) {
    std::vector<std::string> pieces{""};
    for (char c : name) {
        if (c == '.') pieces.emplace_back();
        else pieces.back().push_back(c);
    }
    return pieces;
}

}  // namespace

std::shared_ptr<EmailManager> EmailManager::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<EmailManager> instance;
    std::call_once(once, [] { instance = std::make_shared<EmailManager>(); });
    return instance;
}

void EmailManager::sendEmailAction(const nlohmann::json& emailDictionary) {
    // The shared instance serves one request after another, so what the last one left must go
    // first; a key missing from this request then counts as empty. The body is not among the keys
    // read below and stays empty.
    messageBody = "";
    toRecipent = "";
    emailSubject = "";
    emailFilename = "";
    emailAttachmentDirectory = "";
    const std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"to", &toRecipent}, {"subject", &emailSubject}, {"directory", &emailAttachmentDirectory}, {"filename", &emailFilename}};
    for (const auto& [key, property] : fields) {
        // A request that is not an object supplies no fields, yet the composer still opens, blank.
        if (!emailDictionary.is_object()) break;
        auto found = emailDictionary.find(key);
        if (found == emailDictionary.end()) continue;
        if (found->is_string()) *property = found->get<std::string>();
        else mailLog()->info("The mail request's \"{}\" is not text: ignored", key);
    }
    emailMultiAttachAndSendLog(emailAttachmentDirectory.value_or(""), emailFilename.value_or(""));
    reportMailEvent("sendEmailAction", std::nullopt);
}

void EmailManager::emailMultiAttachAndSendLog(const std::string& documentsDirectory, const std::string& fileName) {
    // Checked before a composer is built; on a device without a mail account the user gets only
    // the alert.
    if (!platform::MailComposeViewController::canSendMail()) {
        auto alert = platform::AlertController::make("Error Email", "Email client is not configured.",
                                                     platform::AlertController::Style::alert);
        alert->addAction(platform::AlertAction{"Ok", platform::AlertAction::Style::defaultStyle, nullptr});
        if (viewVontroller) viewVontroller->present(alert, true);
        else mailLog()->info("{}", "No view controller to show the mail alert on");
        return;
    }
    objMailComposeController = std::make_shared<platform::MailComposeViewController>();
    auto& composer = *objMailComposeController;
    // weak_from_this() yields a usable pointer only if a shared_ptr owns the manager, as
    // sharedInstance() ensures.
    composer.setMailComposeDelegate(weak_from_this());
    composer.setSubject(emailSubject.value_or(""));
    composer.setMessageBody(messageBody.value_or(""), false);
    composer.setToRecipients({toRecipent.value_or("")});
    composer.modalPresentationStyle = platform::ViewController::ModalPresentationStyle::formSheet;

    if (!documentsDirectory.empty() && !fileName.empty()) {
        const auto pieces = splitAtDots(fileName);
        // No separator is added: the folder text ends with its own slash.
        std::string refusal;
        // The check runs on the joined text, so a ".." in either half is caught. On refusal the
        // reason is in refusal and the file is never read.
        auto file = attachableFile(documentsDirectory + fileName, refusal);
        auto data = file ? platform::FileManager::read(*file) : std::nullopt;
        if (!file) {
            mailLog()->info("The mail attachment {} is not attached: {}", fileName, refusal);
        } else if (!data) {
            mailLog()->info("The mail attachment {} is not attached: it cannot be read", fileName);
        } else {
            // The type comes from the last piece and the name from the first: "a.b.csv" goes out
            // as "text/csv" under "a".
            composer.addAttachmentData(std::vector<uint8_t>(data->begin(), data->end()), getMIMEType(pieces.back()),
                                       pieces.front());
        }
    }
    if (viewVontroller) viewVontroller->present(objMailComposeController, true);
    else mailLog()->info("{}", "No view controller to present the mail composer on");
}

std::string EmailManager::getMIMEType(const std::string& fileExtension) {
    static const std::pair<const char*, const char*> types[] = {
        {"csv", "text/csv"},           {"jpg", "image/jpeg"}, {"png", "image/png"},        {"doc", "application/msword"},
        {"ppt", "application/vnd.ms-powerpoint"}, {"html", "text/html"}, {"pdf", "application/pdf"},
        {"json", "text/json"},         {"zip", "application/zip"},
    };
    for (const auto& [extension, type] : types)
        if (fileExtension == extension) return type;
    return "";
}

void EmailManager::mailComposeController(platform::MailComposeViewController&, platform::MailComposeResult result,
                                         const std::optional<std::string>& error) {
    std::string message = "Mail cancelled";
    switch (result) {
        case platform::MailComposeResult::cancelled: message = "Mail cancelled"; break;
        case platform::MailComposeResult::saved: message = "Mail saved"; break;
        case platform::MailComposeResult::sent: message = "Mail sent successfully"; break;
        case platform::MailComposeResult::failed:
            message = "Mail sent failure : " + error.value_or("");
            // The reported text is the one the user sees, prefix included; without an error text
            // it ends after the colon.
            reportMailEvent("mailSentFailure", tools::DebugInfo::Content{{"error", message}});
            break;
    }
    platform::AlertView::make("Mail status", message, weak_from_this(), std::string("OK"))->show();
    // Runs for every result, since the composer stays on screen until its presenter dismisses it.
    if (viewVontroller) viewVontroller->dismiss(true);
}

// Works on the decoded path, so "%2e%2e" is seen as "..". refusal is written only when nothing is
// returned.
std::optional<fs::path> EmailManager::attachableFile(const std::string& location, std::string& refusal) {
    auto path = filePathOf(location);
    if (!path) {
        refusal = "not a file URL";
        return std::nullopt;
    }
    const fs::path asked(*path);
    // Must come before the normalisation below, which would fold "Logs/../x" into "x" and hide the
    // step upwards.
    for (const auto& part : asked) {
        if (part == "..") {
            refusal = "\"..\" is not allowed";
            return std::nullopt;
        }
    }
    // Drops "." steps and doubled slashes, so that differently written forms of one path compare
    // equal below. The comparisons are on text only and do not consult the disk.
    const fs::path normal = asked.lexically_normal();
    const fs::path documents = platform::FileManager::documentsDirectory();
    // The log files the system writes: the day logs ("Logs"), the background-location log
    // ("Log") and the recorder's own file. The zips beside them copy the database: never.
    const fs::path recorderLog = documents / telemetry::TelemetryFileLogger::fileName;
    std::error_code ec;
    if (normal == recorderLog) {
        if (fs::is_symlink(fs::symlink_status(normal, ec))) {
            refusal = "a symbolic link is not followed";
            return std::nullopt;
        }
        if (!fs::is_regular_file(fs::symlink_status(normal, ec))) {
            refusal = "no such file";
            return std::nullopt;
        }
        return normal;
    }
    for (const char* folder : {"Logs", "Log"}) {
        const fs::path root = documents / folder;
        const fs::path inside = normal.lexically_relative(root);
        // Compares whole path components: seen from "Log", "Logs/a.csv" is "../Logs/a.csv" and is
        // passed over, where a plain prefix test would match. The folder itself gives "." and is
        // passed over too.
        if (inside.empty() || inside == "." || *inside.begin() == "..") continue;
        // Each step from the log folder down must be a real folder or, at the end, a real file:
        // a link could lead anywhere, the secure store included.
        fs::path walk = root;
        if (fs::is_symlink(fs::symlink_status(walk, ec))) {
            refusal = "the log folder is a link";
            return std::nullopt;
        }
        // symlink_status follows links in all but the last component, so each level needs its own
        // look: for "Logs/a/b.csv" these are "Logs", "Logs/a" and "Logs/a/b.csv".
        for (const auto& part : inside) {
            walk /= part;
            if (fs::is_symlink(fs::symlink_status(walk, ec))) {
                refusal = "a symbolic link is not followed";
                return std::nullopt;
            }
        }
        // A missing file or a failed query is not a regular file either, so ec needs no separate
        // test.
        if (!fs::is_regular_file(fs::symlink_status(walk, ec))) {
            refusal = "no such file";
            return std::nullopt;
        }
        return walk;
    }
    refusal = "it is not one of the application's log files";
    return std::nullopt;
}

}  // namespace app
