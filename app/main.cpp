#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>

#include <CLI/CLI.hpp>

#include "app/shell/AppDelegate.h"
#include "platform/application/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/RunLoop.h"

namespace {

// What the command line asks for.
struct EntryOptions {
    bool version = false;
};

constexpr int usageExit = 2;
constexpr int environmentExit = 1;

// SIGINT and SIGTERM end the run as the phone's termination does: the delegate hears of it on the
// main loop, then the loop stops. The signals are blocked in every thread and taken by one
// waiting thread, so nothing runs inside a signal handler.
void watchTermination() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        if (sigwait(&signals, &received) != 0) return;
        platform::RunLoop::main().post([] {
            platform::Application::sharedApplication().terminate();
            platform::RunLoop::main().stop();
        });
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"corvane: motor-insurance telematics"};
    EntryOptions options;
    cli.add_flag("--version", options.version, "Print the version and exit");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return cli.exit(help);
    } catch (const CLI::ParseError& error) {
        cli.exit(error);
        return usageExit;
    }
    if (options.version) {
        std::printf("corvane %s\n", platform::Bundle::version().c_str());
        return 0;
    }

    // The main loop belongs to this thread: it must be the first to ask for it.
    auto& loop = platform::RunLoop::main();
    try {
        platform::DataDirectory::install(platform::DataDirectory::resolve());
        platform::Configuration::load(platform::Configuration::resolve());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvane: %s\n", error.what());
        return environmentExit;
    }
    watchTermination();

    auto delegate = std::make_shared<app::AppDelegate>();
    auto& application = platform::Application::sharedApplication();
    application.setDelegate(delegate);
    application.launch(platform::LaunchOptions{});
    loop.run();
    return 0;
}
