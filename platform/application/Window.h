#pragma once
#include <memory>

#include "platform/application/ViewController.h"

namespace platform {

// The application's window: it shows its root view controller once made key and visible, loading
// the controller's view first.
class Window {
public:
    std::shared_ptr<ViewController> rootViewController;

    void makeKeyAndVisible() {
        visible_ = true;
        if (!rootViewController) return;
        rootViewController->loadViewIfNeeded();
        rootViewController->viewWillAppear(false);
    }
    bool isVisible() const { return visible_; }

private:
    bool visible_ = false;
};

}  // namespace platform
