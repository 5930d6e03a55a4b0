#pragma once
// The process's own command line as the kernel keeps it (/proc/self/cmdline), the program path
// first: what a restart, a forwarded start or an update's relaunch passes on.
#include <fstream>
#include <string>
#include <vector>

namespace base {

inline std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// The arguments after the program path.
inline std::vector<std::string> own_arguments() {
    auto args = own_command_line();
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace base
