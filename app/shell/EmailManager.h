#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/application/AlertView.h"
#include "platform/application/MailComposeViewController.h"
#include "platform/application/ViewController.h"

namespace app {

// Opens the mail composer for the web UI, prefilled with one recipient, a subject and
// optionally one of the application's log files attached, and tells the user how the
// mail ended. One manager serves one mail; it must live until the composer has reported.
class EmailManager : public platform::MailComposeViewControllerDelegate,
                     public platform::AlertViewDelegate,
                     public std::enable_shared_from_this<EmailManager> {
public:
    static std::shared_ptr<EmailManager> sharedInstance();

    std::shared_ptr<platform::ViewController> viewVontroller;
    std::shared_ptr<platform::MailComposeViewController> objMailComposeController;
    std::optional<std::string> emailSubject;
    std::optional<std::string> messageBody;
    std::optional<std::string> toRecipent;
    // The folder of the file to attach, as the beginning of a file URL (or an absolute path).
    std::optional<std::string> emailAttachmentDirectory;
    std::optional<std::string> emailFilename;
    std::optional<std::string> fileNameWithFormat;

    // The request's "to", "subject", "directory" and "filename", each optional text.
    void sendEmailAction(const nlohmann::json& emailDictionary);
    void emailMultiAttachAndSendLog(const std::string& documentsDirectory, const std::string& fileName);
    // Exact, case-sensitive; the empty text for an extension not in the table.
    static std::string getMIMEType(const std::string& fileExtension);
    void mailComposeController(platform::MailComposeViewController& controller, platform::MailComposeResult result,
                               const std::optional<std::string>& error) override;

    // The file a location names, when it is one of the application's log files: inside the log
    // folders ("Logs" and "Log" of the documents) or the recorder's log beside them; no "..", no
    // symbolic link on the way, a regular file at the end. Otherwise nothing, with the reason.
    static std::optional<std::filesystem::path> attachableFile(const std::string& location, std::string& refusal);
};

}  // namespace app
