/*
 * Builds an alert and plays the user's choice: tap() finds the action by exact title, takes the
 * alert down through the inherited dismiss() and then runs the handler.
 */
#include "platform/application/AlertController.h"

namespace platform {

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message, Style style) {
    auto alert = std::make_shared<AlertController>();
    alert->title = std::move(title);
    alert->message_ = std::move(message);
    alert->style_ = style;
    return alert;
}

bool AlertController::tap(const std::string& actionTitle) {
    if (!isBeingShown()) return false;
    // When two actions share a title, the one added first is taken.
    for (const auto& action : actions_) {
        if (action.title != actionTitle) continue;
        auto keep = shared_from_this();  // the presenter drops its reference while dismissing
        dismiss(true);
        if (action.handler) action.handler(action);
        return true;
    }
    return false;
}

}  // namespace platform
