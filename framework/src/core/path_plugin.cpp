// The path component: base folders by number and lexical path operations (POSIX paths; nothing
// here touches the disk except resolving the private temporary folder).
#include "core/path_plugin.hpp"

#include <unistd.h>

#include <vector>

#include "core/app_core.hpp"
#include "fw/args.hpp"

namespace fw::detail {

namespace fs = std::filesystem;

// Since the enum has a fixed underlying type, the cast accepts any number; one that is not listed,
// such as 0 or 11, matches no case and reaches the error below the switch. The temporary folder is
// the one case that can itself return an error.
base::Result<fs::path> base_directory(const PathResolver& paths, std::int64_t number) {
    switch (static_cast<BaseDirectory>(number)) {
        case BaseDirectory::AppData:
            return paths.app_data_dir();
        case BaseDirectory::AppLocalData:
            return paths.app_local_data_dir();
        case BaseDirectory::AppLog:
            return paths.app_log_dir();
        case BaseDirectory::Temp:
            return paths.temp_dir();
        case BaseDirectory::Document:
            return paths.document_dir();
        case BaseDirectory::Desktop:
            return paths.desktop_dir();
        case BaseDirectory::Download:
            return paths.download_dir();
        case BaseDirectory::Home:
            return paths.home_dir();
        case BaseDirectory::Picture:
            return paths.picture_dir();
        case BaseDirectory::Video:
            return paths.video_dir();
    }
    return base::err(fmt::format("unknown base folder {} (expected 1 to 10)", number));
}

// Works on the text alone: ".." removes the name before it even where that name is a symbolic link
// on disk. The parts are views into the argument, so no segment is copied until the result is
// built.
std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // After a trailing slash i equals the size; the segment is then empty and skipped, and i moves
    // past the end.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i, j - i);
        i = j + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // A ".." cancels a real name but not another kept "..", so "../../a/../b" gives
            // "../../b". At the root of an absolute path it is dropped: "/../a" gives "/a".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(seg);
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    if (absolute) out.push_back('/');
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    // A relative path whose names all cancel out, such as "a/..", becomes "." and not an empty
    // string.
    if (out.empty()) return std::string(".");
    return out;
}

namespace {

// Stops at one character, so "/" stays the root and does not become empty.
std::string_view strip_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

// "/a/b//" gives "b"; both the root and an empty path give "".
std::string base_name(std::string_view p) {
    p = strip_trailing_slashes(p);
    if (p == "/") return "";
    auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The parent is stripped again because slashes may be doubled: "/a//b" is cut to "/a/" and then to
// "/a". A bare name has the parent ".", and the root is its own parent.
std::string dir_name(std::string_view p) {
    if (p.empty()) return ".";
    p = strip_trailing_slashes(p);
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(strip_trailing_slashes(p.substr(0, slash)));
}

// Without the dot; "" for no extension, for "name." and for dot files such as ".bashrc".
std::string ext_name(std::string_view p) {
    // Only the last name is searched, so the dot in "conf.d/file" does not count. "a.tar.gz" gives
    // "gz".
    std::string name = base_name(p);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// A later part with a leading slash does not start over, unlike in resolve_paths(): "/a" and "/b"
// give "/a/b". With no parts, or only empty ones, the result is ".".
std::string join_paths(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return normalize_path(joined);
}

// Reads the parts from the right and stops at the first absolute one, since whatever stands before
// it has no effect: "/a", "/c", "d" grows from "d" to "/c/d" and never looks at "/a".
base::Result<std::string> resolve_paths(const std::vector<std::string>& parts) {
    std::string acc;
    bool absolute = false;
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        if (!acc.empty()) acc.insert(0, 1, '/');
        acc.insert(0, *it);
        absolute = it->front() == '/';
    }
    // No part was absolute, so the current folder goes in front; with nothing but empty parts it
    // is the whole answer.
    if (!absolute) {
        std::error_code ec;
        auto cwd = fs::current_path(ec);
        if (ec) return base::err("cannot read the current folder: " + ec.message());
        acc = acc.empty() ? cwd.string() : cwd.string() + "/" + acc;
    }
    return normalize_path(acc);
}

// Keeps no state between calls. invoke() returns true once the call has been answered, by a result
// or by a rejection, and false only for an operation it does not know. A failed arg_or_reject()
// counts as answered, so the code after it must not reply again.
class PathPlugin final : public Plugin {
  public:
    std::string name() const override { return "path"; }
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "resolve_directory") {
            auto dir = arg_or_reject<std::int32_t>(call, "directory");
            if (!dir) return true;
            auto sub = arg_or_reject<std::optional<std::string>>(call, "path");
            if (!sub) return true;
            auto folder = base_directory(app.path(), *dir);
            // The comma form sends the reply first and then returns true; the same form is used
            // below.
            if (!folder) return call.reject(folder.error()), true;
            if (!*sub || (*sub)->empty()) return call.resolve(folder->string()), true;
            if ((*sub)->front() == '/') {
                call.reject(
                    fmt::format("invalid args `path` for command `{}`: {} is absolute, "
                                "expected a path inside the folder",
                                call.command, **sub));
                return true;
            }
            call.resolve(normalize_path(folder->string() + "/" + **sub));
            return true;
        }
        if (op == "join" || op == "resolve") {
            auto parts = arg_or_reject<std::vector<std::string>>(call, "paths");
            if (!parts) return true;
            if (op == "join") return call.resolve(join_paths(*parts)), true;
            auto r = resolve_paths(*parts);
            if (!r) return call.reject(r.error()), true;
            call.resolve(*r);
            return true;
        }
        if (op == "basename" || op == "dirname" || op == "extname" || op == "normalize" ||
            op == "is_absolute") {
            auto path = arg_or_reject<std::string>(call, "path");
            if (!path) return true;
            if (op == "basename") {
                auto ext = arg_or_reject<std::optional<std::string>>(call, "ext");
                if (!ext) return true;
                std::string name = base_name(*path);
                // The ending is removed only from a longer name, so ".txt" with the ending ".txt"
                // stays whole. It is compared as plain text: "a.txt" with "txt" leaves "a.".
                if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() &&
                    name.compare(name.size() - (*ext)->size(), (*ext)->size(), **ext) == 0)
                    name.resize(name.size() - (*ext)->size());
                call.resolve(name);
            } else if (op == "dirname") {
                call.resolve(dir_name(*path));
            } else if (op == "extname") {
                call.resolve(ext_name(*path));
            } else if (op == "normalize") {
                call.resolve(normalize_path(*path));
            } else {
                // This branch is is_absolute, the one name left from the outer condition. An
                // operation added to that condition needs its own branch above, or it would be
                // answered here.
                call.resolve(!path->empty() && path->front() == '/');
            }
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() {
    return std::make_unique<PathPlugin>();
}

}  // namespace fw::detail
