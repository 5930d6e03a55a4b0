/*
 * Reads registry-style string values from JSON files, one file per key. default_roots chooses the
 * folder of each hive, key_file turns a backslash-separated key into a path below such a folder,
 * and read_string loads that file and picks one named value out of it. A missing file, malformed
 * JSON, an unknown type and a bad key all give nullopt, so callers can't tell them apart. Files
 * are read anew on each call; nothing is cached.
 */
#include "platform/registry.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"

namespace kelvo::platform::registry {

namespace {

namespace fs = std::filesystem;

// Key files are a few lines; anything much larger is not one of ours.
constexpr std::uint64_t kMaxKeyFile = 1u << 20;
// The parser reports the file's outer object at depth 0, a value's "type" and "data" at depth 2
// and the elements of a "data" array at depth 3, so valid files stay within this limit.
constexpr int kMaxDepth = 4;

// Removes NULs at the end only; one inside the text stays.
std::string without_trailing_nuls(std::string text) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

Roots default_roots() {
    Roots roots;
    roots.local_machine = "/etc/kelvo/registry";
#if KELVO_TEST_HOOKS
    if (const char* root = std::getenv("KELVO_REGISTRY_MACHINE_ROOT"); root && *root)
        roots.local_machine = root;
#endif
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead. With neither, current_user
    // stays empty, and key_file answers an empty hive with nullopt.
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
        xdg && *xdg && fs::path(xdg).is_absolute())
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = fs::path(home) / ".config";
    if (!config.empty()) roots.current_user = config / "kelvo" / "registry";
    return roots;
}

// Maps "Software\Kelvo" to <hive>/Software/Kelvo.key: every part but the last is a folder. A part
// that is empty, "." or "..", or holds "/" or NUL rejects the whole key, which keeps the path
// below the hive. A leading, doubled or trailing backslash makes an empty part and is rejected
// too.
std::optional<fs::path> key_file(const fs::path& hive, std::string_view key) {
    if (hive.empty() || key.empty()) return std::nullopt;
    fs::path file = hive;
    while (true) {
        const auto end = key.find('\\');
        const std::string_view part = key.substr(0, end);
        if (part.empty() || part == "." || part == ".." ||
            part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (end == std::string_view::npos) {
            file /= std::string(part) + ".key";
            return file;
        }
        file /= std::string(part);
        key.remove_prefix(end + 1);
    }
}

std::optional<std::string> read_string(const Roots& roots, Hive hive, std::string_view key,
                                       std::string_view value_name) {
    const auto file = key_file(roots.of(hive), key);
    if (!file) return std::nullopt;
    auto bytes = read_regular_file(*file, kMaxKeyFile);
    if (!bytes) return std::nullopt;
    // A key file nests two levels; anything deeper is not one (and is not built).
    const auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        return depth <= kMaxDepth;
    };
    // With exceptions turned off, malformed text yields a discarded value, which the is_object
    // test below turns into nullopt.
    const auto values = nlohmann::json::parse(bytes->begin(), bytes->end(), shallow, false);
    if (!values.is_object()) return std::nullopt;
    const auto it = values.find(std::string(value_name));
    if (it == values.end() || !it->is_object()) return std::nullopt;
    const auto type = it->find("type");
    const auto data = it->find("data");
    if (type == it->end() || data == it->end() || !type->is_string()) return std::nullopt;
    const std::string& name = type->get_ref<const std::string&>();
    // REG_EXPAND_SZ text is returned as stored, with its variables not expanded.
    if ((name == "REG_SZ" || name == "REG_EXPAND_SZ") && data->is_string())
        return without_trailing_nuls(data->get<std::string>());
    if (name == "REG_MULTI_SZ" && data->is_array()) {
        std::string joined;
        for (std::size_t i = 0; i < data->size(); ++i) {
            // One element that is not a string rejects the whole list, so the caller never gets a
            // shortened one. ["a","b"] becomes "a\nb", and an empty list becomes an empty string,
            // not nullopt.
            if (!(*data)[i].is_string()) return std::nullopt;
            if (i > 0) joined += '\n';
            joined += (*data)[i].get<std::string>();
        }
        return without_trailing_nuls(std::move(joined));
    }
    return std::nullopt;
}

}  // namespace kelvo::platform::registry
