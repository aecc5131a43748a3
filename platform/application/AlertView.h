#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView&, long) {}
};

// The legacy alert view: shown over everything by show(); tests read what was shown and tap a
// button (the cancel button is index 0, the other buttons follow).
class AlertView : public std::enable_shared_from_this<AlertView> {
public:
    static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});

    void show();
    // Taps the button: the view goes away, then the delegate hears of it.
    void clickButtonAtIndex(long index);

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& cancelButtonTitle() const { return cancelButtonTitle_; }
    const std::vector<std::string>& otherButtonTitles() const { return otherButtonTitles_; }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }

    // Every alert view shown since the last reset, oldest first, and those still on screen.
    static std::vector<std::shared_ptr<AlertView>> shownAlerts();
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static void resetForTests();

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::optional<std::string> cancelButtonTitle_;
    std::vector<std::string> otherButtonTitles_;
};

}  // namespace platform
