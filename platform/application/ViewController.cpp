/*
 * Tracks which controller presents which, with a strong pointer down to the presented one and a
 * weak pointer back, so the pair forms no ownership cycle. Both are set in present() and cleared
 * in dismiss().
 */
#include "platform/application/ViewController.h"

#include "platform/foundation/Console.h"

namespace platform {

namespace {
std::shared_ptr<ConsoleLogger> viewLog() {
    static auto log = Console::logger("platform.view");
    return log;
}
}  // namespace

void ViewController::loadViewIfNeeded() {
    if (viewLoaded_) return;
    // Set before the call, so a viewDidLoad() that asks for the view again doesn't recurse.
    viewLoaded_ = true;
    viewDidLoad();
}

void ViewController::present(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion) {
    if (!controller) return;
    if (presented_) {
        viewLog()->warn("Attempt to present a view controller while another is presented: refused");
        return;
    }
    if (controller->isBeingShown()) {
        viewLog()->warn("Attempt to present a view controller that is already presented: refused");
        return;
    }
    // Both links are in place before the callbacks run, so viewDidLoad() and viewWillAppear() can
    // already see the presenter.
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    controller->loadViewIfNeeded();
    controller->viewWillAppear(animated);
    if (completion) completion();
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    if (!presented_) {
        if (auto presenter = presenting_.lock()) {
            presenter->dismiss(animated, std::move(completion));
            return;
        }
        if (completion) completion();
        return;
    }
    // This local keeps the controller alive until the completion has run, even if presented_ was
    // its last owner.
    auto shown = std::move(presented_);
    presented_.reset();
    shown->presenting_.reset();
    if (completion) completion();
}

}  // namespace platform
