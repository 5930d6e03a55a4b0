#pragma once
// The registry stand-in: where a setup program records what it installed, and where the
// installer front end looks it up. Two hives of small key files, system-wide first, then the
// user's own:
//
//   machine: /etc/kelvo/registry              (test builds: $KELVO_REGISTRY_MACHINE_ROOT)
//   user:    $XDG_CONFIG_HOME/kelvo/registry  (~/.config when XDG_CONFIG_HOME is not set)
//
// A key "SOFTWARE\kelvoscreenshot\KelvoAI截图" is the file
// <hive>/SOFTWARE/kelvoscreenshot/KelvoAI截图.key, a JSON object of its values by name (the
// key's default value has the empty name), each {"type": <type name>, "data": <data>}:
//
//   {"InstallLocation": {"type": "REG_SZ", "data": "/opt/KelvoAI截图"},
//    "": {"type": "REG_MULTI_SZ", "data": ["first", "second"]}}
//
// Key and value names are matched exactly (letter case included), as file names are here.
// Nothing here writes keys: that is the setup program's part.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::platform::registry {

enum class Hive { local_machine, current_user };

struct Roots {
    std::filesystem::path local_machine;
    std::filesystem::path current_user;
    const std::filesystem::path& of(Hive hive) const {
        return hive == Hive::local_machine ? local_machine : current_user;
    }
};

// The two hive folders of this machine and user.
Roots default_roots();

// The key file of a key path (components separated by "\"); none for a path that cannot name
// a file below the hive (an empty component, "." or "..", or a "/" in a component).
[[nodiscard]] std::optional<std::filesystem::path> key_file(const std::filesystem::path& hive,
                                                            std::string_view key);

// The text of a string value: REG_SZ and REG_EXPAND_SZ as stored (no expansion), REG_MULTI_SZ
// with its strings joined by line feeds; trailing NUL characters removed. None when the key file
// is missing or unreadable, is not a JSON object (UTF-8), lacks the value, or the value has
// another type.
[[nodiscard]] std::optional<std::string> read_string(const Roots& roots, Hive hive,
                                                     std::string_view key,
                                                     std::string_view value_name);

}  // namespace kelvo::platform::registry
