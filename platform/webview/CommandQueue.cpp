/*
 * Takes command lines from any thread and runs them as plug-in calls on the main run loop.
 * handleLine() reads and checks a line, then posts it; execute() later looks the service up and
 * calls its plug-in. The service map is shared between threads under the mutex, which is not held
 * while plug-in code runs.
 */
#include "platform/webview/CommandQueue.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
std::shared_ptr<ConsoleLogger> commandQueueLog() { return Console::logger("platform.webview"); }
}  // namespace

CommandQueue::CommandQueue(std::shared_ptr<CommandDelegate> delegate, std::shared_ptr<WebView> webView)
    : delegate_(std::move(delegate)), webView_(std::move(webView)) {}

void CommandQueue::registerPlugin(const std::string& service, std::shared_ptr<Plugin> plugin) {
    if (!plugin) return;
    // Both are set before pluginInitialize(), so the plug-in can already use them there.
    plugin->commandDelegate = delegate_;
    plugin->webView = webView_;
    {
        std::lock_guard lock(mutex_);
        plugins_[service] = plugin;
    }
    // Called after the lock is released: the mutex is not recursive, so a plug-in registering
    // another one from here would otherwise deadlock.
    plugin->pluginInitialize();
}

bool CommandQueue::handleLine(const std::string& line) {
    // Nesting is counted by the reader's own structure: brackets inside texts do not count, and
    // a line deeper than the bound is refused before its value is copied or walked.
    auto parsed = JsonReader::read(line);
    if (parsed.refusal == JsonReader::Refusal::tooDeep) {
        commandQueueLog()->warn("{}", "Refused a web UI line: nested too deeply");
        return false;
    }
    // Stays as it is when the line has no value; fromJson() overwrites it with its own reason.
    std::string refusal = "not JSON";
    auto command = parsed.value ? InvokedUrlCommand::fromJson(*parsed.value, refusal) : std::nullopt;
    if (!command) {
        commandQueueLog()->warn("Refused a web UI line: {}", refusal);
        return false;
    }
    RunLoop::main().post([weak = weak_from_this(), command = std::move(*command)] {
        if (auto self = weak.lock()) self->execute(command);
    });
    return true;
}

void CommandQueue::execute(const InvokedUrlCommand& command) {
    // This copy of the pointer keeps the plug-in alive through the call, even if its service is
    // registered anew meanwhile.
    std::shared_ptr<Plugin> plugin;
    {
        std::lock_guard lock(mutex_);
        auto found = plugins_.find(command.className);
        if (found != plugins_.end()) plugin = found->second;
    }
    if (!plugin) {
        commandQueueLog()->warn("Refused a web UI command: no plug-in \"{}\"", command.className);
        return;
    }
    try {
        if (!plugin->execute(command))
            commandQueueLog()->warn("Refused a web UI command: \"{}\" has no action \"{}\"", command.className, command.methodName);
    } catch (const std::exception& error) {
        commandQueueLog()->error("The web UI command {}.{} failed: {}", command.className, command.methodName, error.what());
    }
}

}  // namespace platform
