/*
 * Holds what the application puts into a mail and lets a test play the user: one process-wide flag
 * answers canSendMail(), and finish() passes the outcome to the delegate.
 */
#include "platform/application/MailComposeViewController.h"

#include <atomic>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::atomic<bool> mailAccountConfigured{true};
const bool mailComposerResetRegistered = [] {
    SingletonResets::add("platform.MailComposeViewController", [] { MailComposeViewController::resetForTests(); });
    return true;
}();
}  // namespace

bool MailComposeViewController::canSendMail() {
    (void)mailComposerResetRegistered;
    return mailAccountConfigured.load();
}

void MailComposeViewController::setCanSendMailForTests(bool can) { mailAccountConfigured = can; }

void MailComposeViewController::resetForTests() { mailAccountConfigured = true; }

// Locking the weak delegate keeps it alive through the call; when it is already gone, the result
// is dropped silently.
void MailComposeViewController::finish(MailComposeResult result, std::optional<std::string> error) {
    if (auto listener = delegate_.lock()) listener->mailComposeController(*this, result, error);
}

}  // namespace platform
