#pragma once
// Keys and signatures made by the minisign program itself (Debian's package), so that the
// verifier is checked against the real format rather than against our own idea of it.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace kelvo::testing {

inline bool have_minisign() {
    return ::access("/usr/bin/minisign", X_OK) == 0;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string base64(std::string_view in) {
    return image::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
}

// Runs minisign with the arguments (no shell), its output discarded; true on exit code 0.
inline bool run_minisign(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("minisign")};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(fileno(null), 1);
            ::dup2(fileno(null), 2);
        }
        ::execv("/usr/bin/minisign", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct MinisignKey {
    std::filesystem::path secret;
    std::string public_file;    // the two-line public-key file
    std::string public_base64;  // as the updater setting holds it

    // A new unencrypted key pair in dir (named by stem).
    static std::optional<MinisignKey> create(const std::filesystem::path& dir,
                                             const std::string& stem) {
        MinisignKey k;
        k.secret = dir / (stem + ".key");
        auto pub = dir / (stem + ".pub");
        if (!run_minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()}))
            return std::nullopt;
        k.public_file = slurp(pub);
        k.public_base64 = base64(k.public_file);
        return k;
    }

    // The signature file for file (prehashed unless legacy).
    std::optional<std::string> sign(const std::filesystem::path& file, bool legacy,
                                    const std::string& trusted_comment = "timestamp:1") const {
        auto sig = file.string() + ".minisig";
        std::vector<std::string> args{"-S", "-s", secret.string(), "-m", file.string(), "-x",
                                      sig,  "-t", trusted_comment};
        if (legacy) args.insert(args.begin() + 1, "-l");
        if (!run_minisign(args)) return std::nullopt;
        return slurp(sig);
    }
};

}  // namespace kelvo::testing
