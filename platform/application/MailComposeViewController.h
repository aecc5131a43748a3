#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/application/ViewController.h"

namespace platform {

class MailComposeViewController;

// How the user left the composer. Values the platform may add later arrive as other numbers.
enum class MailComposeResult : int { cancelled = 0, saved = 1, sent = 2, failed = 3 };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // `error` is the failure's localised description, when the platform gives one.
    virtual void mailComposeController(MailComposeViewController& controller, MailComposeResult result,
                                       const std::optional<std::string>& error) = 0;
};

// The mail composer. The device has a mail account unless a test says otherwise; the user's
// choice (send, save, cancel, or a failed send) is a test's finish().
class MailComposeViewController : public ViewController {
public:
    struct Attachment {
        std::vector<uint8_t> data;
        std::string mimeType;
        std::string fileName;
    };

    static bool canSendMail();
    static void setCanSendMailForTests(bool can);
    static void resetForTests();

    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    void setMessageBody(std::string body, bool isHTML) {
        body_ = std::move(body);
        bodyIsHTML_ = isHTML;
    }
    void setToRecipients(std::vector<std::string> recipients) { toRecipients_ = std::move(recipients); }
    void addAttachmentData(std::vector<uint8_t> data, std::string mimeType, std::string fileName) {
        attachments_.push_back(Attachment{std::move(data), std::move(mimeType), std::move(fileName)});
    }

    const std::string& subject() const { return subject_; }
    const std::string& messageBody() const { return body_; }
    bool messageBodyIsHTML() const { return bodyIsHTML_; }
    const std::vector<std::string>& toRecipients() const { return toRecipients_; }
    const std::vector<Attachment>& attachments() const { return attachments_; }
    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }

    // The user is done: the delegate hears the result (the composer stays shown until dismissed).
    void finish(MailComposeResult result, std::optional<std::string> error = std::nullopt);

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::string subject_;
    std::string body_;
    bool bodyIsHTML_ = false;
    std::vector<std::string> toRecipients_;
    std::vector<Attachment> attachments_;
};

}  // namespace platform
