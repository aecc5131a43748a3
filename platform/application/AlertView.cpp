/*
 * Keeps two process-wide lists of alert views behind one mutex: those shown since the last reset
 * and those still visible. show() adds a view to both, and a click takes it off the visible list
 * before the delegate hears of it. The lists share ownership, so a shown view outlives its
 * caller's pointer.
 */
#include "platform/application/AlertView.h"

#include <algorithm>

#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex alertViewMutex;
std::vector<std::shared_ptr<AlertView>> alertViewsShown;
std::vector<std::shared_ptr<AlertView>> alertViewsVisible;
const bool alertViewResetRegistered = [] {
    SingletonResets::add("platform.AlertView", [] { AlertView::resetForTests(); });
    return true;
}();
}  // namespace

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    (void)alertViewResetRegistered;
    auto view = std::make_shared<AlertView>();
    view->title_ = std::move(title);
    view->message_ = std::move(message);
    view->delegate_ = std::move(delegate);
    view->cancelButtonTitle_ = std::move(cancelButtonTitle);
    view->otherButtonTitles_ = std::move(otherButtonTitles);
    return view;
}

void AlertView::show() {
    std::lock_guard lock(alertViewMutex);
    alertViewsShown.push_back(shared_from_this());
    alertViewsVisible.push_back(shared_from_this());
}

void AlertView::clickButtonAtIndex(long index) {
    // Keeps the view alive through the delegate call, even if the delegate resets the lists.
    auto self = shared_from_this();
    {
        // The lock ends before the delegate is called: the mutex is not recursive, and a delegate
        // may show another alert.
        std::lock_guard lock(alertViewMutex);
        std::erase(alertViewsVisible, self);
    }
    // An expired delegate hears nothing, but the view has still gone.
    if (auto listener = delegate_.lock()) listener->alertViewClickedButtonAtIndex(*this, index);
}

std::vector<std::shared_ptr<AlertView>> AlertView::shownAlerts() {
    std::lock_guard lock(alertViewMutex);
    return alertViewsShown;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    std::lock_guard lock(alertViewMutex);
    return alertViewsVisible;
}

void AlertView::resetForTests() {
    std::lock_guard lock(alertViewMutex);
    alertViewsShown.clear();
    alertViewsVisible.clear();
}

}  // namespace platform
