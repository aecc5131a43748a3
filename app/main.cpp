#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/foundation/Bundle.h"

int main(int argc, char** argv) {
    CLI::App cli{"corvane: motor-insurance telematics"};
    bool version = false;
    cli.add_flag("--version", version, "Print the version and exit");
    CLI11_PARSE(cli, argc, argv);
    std::printf("corvane %s\n", platform::Bundle::version().c_str());
    return 0;
}
