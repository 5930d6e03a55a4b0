#pragma once
// A private profile for an in-process test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into a temporary folder of its own for the profile's lifetime; the
// previous values come back, and the folder goes, when it ends.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace kelvo::fakes {

struct Profile {
    std::filesystem::path root;
    std::map<std::string, std::optional<std::string>> saved;

    // `name` tells the folders of different suites apart in /tmp.
    explicit Profile(const std::string& name) {
        namespace fs = std::filesystem;
        std::string tmpl = "/tmp/kelvo-" + name + "-XXXXXX";
        root = ::mkdtemp(tmpl.data());
        // The runtime folder must be the user's alone, as the session's is.
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        set("HOME", root.string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_RUNTIME_DIR", (root / "run").string());
    }
    ~Profile() {
        for (auto& [k, v] : saved) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Sets a variable for the profile's lifetime; the first value seen is the one restored.
    void set(const std::string& key, const std::string& value) {
        const char* old = std::getenv(key.c_str());
        saved.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(key.c_str(), value.c_str(), 1);
    }
    // Removes a variable for the profile's lifetime, the same way.
    void unset(const std::string& key) {
        const char* old = std::getenv(key.c_str());
        saved.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(key.c_str());
    }
};

}  // namespace kelvo::fakes
