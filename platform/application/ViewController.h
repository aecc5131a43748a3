#pragma once
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A screen of the application. Like the phone it shows one modal controller at a time: presenting
// while another is shown is refused with a console line, and dismissing acts on the controller
// this one presents (or, when it presents none, on this one as presented by its presenter).
// Its view loads the first time the controller is shown (as a window's root or presented):
// viewDidLoad() runs then, once, and viewWillAppear() each time it is shown.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    enum class ModalPresentationStyle { fullScreen, pageSheet, formSheet };

    virtual ~ViewController() = default;

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    void loadViewIfNeeded();
    bool isViewLoaded() const { return viewLoaded_; }

    // Completions run at once: the stand-in has no animation to wait for.
    void present(const std::shared_ptr<ViewController>& controller, bool animated,
                 std::function<void()> completion = nullptr);
    void dismiss(bool animated, std::function<void()> completion = nullptr);

    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    bool isBeingShown() const { return !presenting_.expired(); }

    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::fullScreen;
    std::string title;

private:
    bool viewLoaded_ = false;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};

}  // namespace platform
