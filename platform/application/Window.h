#pragma once
#include <memory>

#include "platform/application/ViewController.h"

namespace platform {

// The application's window: it shows its root view controller once made key and visible.
class Window {
public:
    std::shared_ptr<ViewController> rootViewController;

    void makeKeyAndVisible() { visible_ = true; }
    bool isVisible() const { return visible_; }

private:
    bool visible_ = false;
};

}  // namespace platform
