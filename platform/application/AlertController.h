#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/application/ViewController.h"

namespace platform {

struct AlertAction {
    enum class Style { defaultStyle, cancel, destructive };
    std::string title;
    Style style = Style::defaultStyle;
    std::function<void(const AlertAction&)> handler;  // may be empty
};

// An alert shown by presenting it on a view controller; the user's tap is a test's tap().
class AlertController : public ViewController {
public:
    enum class Style { actionSheet, alert };

    static std::shared_ptr<AlertController> make(std::string title, std::string message, Style style);

    void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
    const std::vector<AlertAction>& actions() const { return actions_; }
    const std::string& message() const { return message_; }
    Style preferredStyle() const { return style_; }

    // The user taps the action of that title: the alert goes away, then its handler runs. False
    // when no action has the title or the alert is not shown.
    bool tap(const std::string& actionTitle);

private:
    std::string message_;
    Style style_ = Style::alert;
    std::vector<AlertAction> actions_;
};

}  // namespace platform
