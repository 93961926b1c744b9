#include "command_line.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const CommandLine command_line =
        parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (command_line.exit_status >= 0) {
        std::fputs(command_line.message.c_str(), command_line.exit_status == 0 ? stdout : stderr);
        return command_line.exit_status;
    }
    // TODO: open the window and the services and run the monitor.
    return 0;
}
