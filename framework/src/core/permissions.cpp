/*
 * Decides which operations a window may call and which files and addresses those calls may touch,
 * by matching text against glob patterns. make_permission_set() turns the program's permissions
 * into two parts: AccessControl, which looks up an operation and a window label and hands back the
 * scopes of the matching grants, and PathScope, which judges file paths. Folder anchors such as
 * $HOME are expanded once, when these objects are built. Paths must have their symbolic links
 * resolved before they are matched, because the expanded anchors are resolved too. Denials are
 * tested before grants, with one exception for look-only patterns. Files and folders can still be
 * granted later, so PathScope guards its lists with a lock.
 */
#include "core/permissions.hpp"

#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"

namespace fw::detail {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "fw::permissions";
// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Consumes pattern and text from the front and succeeds only when both end together, so a pattern
// must cover the whole text. With segments set, "?" and a single "*" do not match a slash.
bool match_from(std::string_view p, std::string_view t, bool segments) {
    while (!p.empty()) {
        char c = p.front();
        if (c == '*') {
            std::size_t stars = 1;
            while (stars < p.size() && p[stars] == '*') ++stars;
            // Without segments one star already crosses slashes; with them it takes two or more.
            const bool crosses = !segments || stars >= 2;
            std::string_view rest = p.substr(stars);
            // Tries each length for the star, from nothing up to the whole remaining text, and
            // matches the rest of the pattern after it.
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (match_from(rest, t.substr(i), segments)) return true;
                if (i < t.size() && !crosses && t[i] == '/') return false;
            }
            return false;
        }
        if (t.empty()) return false;
        if (c == '?') {
            if (segments && t.front() == '/') return false;
            p.remove_prefix(1);
            t.remove_prefix(1);
            continue;
        }
        // A backslash makes the next character literal, which is what glob_escape() relies on. One
        // at the very end of the pattern stands for itself.
        if (c == '\\' && p.size() > 1) {
            c = p[1];
            p.remove_prefix(2);
        } else {
            p.remove_prefix(1);
        }
        if (t.front() != c) return false;
        t.remove_prefix(1);
    }
    return t.empty();
}

// Iterating a path yields the root as "/" and a trailing slash as an empty part; both are dropped.
// "." and ".." stay in the list for resolve_path() to handle.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || s == "/") continue;
        out.push_back(std::move(s));
    }
    return out;
}

// The parts carry no root, so an empty list means the root folder itself.
std::string join_parts(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

// Asking for TEMP may create the private temporary folder, and it is the one known name that can
// fail here.
base::Result<fs::path> anchor_folder(std::string_view name, const PathResolver& paths) {
    if (name == "APPDATA") return paths.app_data_dir();
    if (name == "APPLOCALDATA") return paths.app_local_data_dir();
    if (name == "APPLOG") return paths.app_log_dir();
    if (name == "TEMP") return paths.temp_dir();
    if (name == "HOME") return paths.home_dir();
    if (name == "DOCUMENT") return paths.document_dir();
    if (name == "DESKTOP") return paths.desktop_dir();
    if (name == "DOWNLOAD") return paths.download_dir();
    if (name == "PICTURE") return paths.picture_dir();
    if (name == "VIDEO") return paths.video_dir();
    return base::err(fmt::format("unknown folder anchor ${}", name));
}

// Anything that starts with neither "$" nor "/" is taken for an address pattern.
bool is_path_pattern(std::string_view p) {
    return !p.empty() && (p[0] == '$' || p[0] == '/');
}

// Anchored path patterns are expanded; address patterns stay as written.
std::vector<std::string> expand_all(const std::vector<std::string>& patterns,
                                    const PathResolver& paths) {
    std::vector<std::string> out;
    for (const auto& p : patterns) {
        if (!is_path_pattern(p) || p[0] == '/') {
            out.push_back(p);
            continue;
        }
        auto e = expand_anchors(p, paths);
        if (!e) {
            base::log::error(kTarget, "scope pattern {} left out: {}", p, e.error());
            continue;
        }
        out.push_back(std::move(*e));
    }
    return out;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text, bool segments) {
    for (const auto& p : patterns)
        if (glob_match(p, text, segments)) return true;
    return false;
}

// The part of a path pattern before its first wildcard, cut back to whole components and
// unescaped: "/a/.native/**" -> "/a/.native", "/a/b*" -> "/a".
std::string literal_root(std::string_view pattern) {
    std::string out;
    bool cut = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*' || c == '?') {
            cut = true;
            break;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            out += pattern[++i];
            continue;
        }
        out += c;
    }
    // A wildcard inside a name makes that name incomplete, so it is cut off. Without any slash,
    // rfind() gives npos, adding 1 wraps to 0 and the whole text goes, which the last line turns
    // into "/".
    if (cut && !out.empty() && out.back() != '/') out.erase(out.rfind('/') + 1);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? "/" : out;
}

// Two passes, so that a denial in any scope beats an allowance in every other, whatever their
// order. An empty list of scopes allows nothing.
bool scopes_allow(const std::vector<GrantScope>& scopes, std::string_view text, bool segments) {
    for (const auto& s : scopes)
        if (any_match(s.deny, text, segments)) return false;
    for (const auto& s : scopes)
        if (any_match(s.allow, text, segments)) return true;
    return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, bool segments) {
    return match_from(pattern, text, segments);
}

// Without this a folder whose name contains "*" would act as a wildcard once it is put into a
// pattern.
std::string glob_escape(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '*' || c == '?' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Walks the path name by name, replacing links as it meets them. Names that do not exist are kept
// as written, so the path of a file yet to be created can be resolved too. With follow_last off, a
// link in the last place stays itself.
base::Result<fs::path> resolve_path(const fs::path& path, bool follow_last) {
    if (!path.is_absolute())
        return base::err(fmt::format("{} is not an absolute path", path.string()));
    auto list = components(path);
    std::deque<std::string> todo(list.begin(), list.end());
    // The result so far, free of links, "." and "..". Removing its last name for ".." therefore
    // gives the real parent: if /a/l links to /x/y, then "/a/l/.." becomes "/x".
    std::vector<std::string> parts;
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        const bool last = todo.empty();
        if (!last || follow_last) {
            std::string candidate = join_parts(parts);
            if (candidate.size() > 1) candidate += '/';
            candidate += c;
            struct stat st {};
            // A failing lstat(), for a missing name for instance, is treated as "not a link".
            if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                // Ends loops such as a link to itself: 40 links are followed and the next one is
                // an error.
                if (++links > kMaxLinks)
                    return base::err(
                        fmt::format("{}: too many levels of symbolic links", path.string()));
                std::error_code ec;
                fs::path target = fs::read_symlink(candidate, ec);
                if (ec)
                    return base::err(
                        fmt::format("cannot read the link {}: {}", candidate, ec.message()));
                // An absolute target starts again from the root. A relative one continues from the
                // link's own folder, which is what parts holds, as the link's name was not added.
                if (target.is_absolute()) parts.clear();
                auto more = components(target);
                // The target's names go before the remaining ones, since they may be links
                // themselves and must be walked first.
                todo.insert(todo.begin(), more.begin(), more.end());
                continue;
            }
        }
        parts.push_back(std::move(c));
    }
    return fs::path(join_parts(parts));
}

base::Result<std::string> expand_anchors(std::string_view pattern, const PathResolver& paths) {
    if (pattern.empty() || pattern.front() != '$') return std::string(pattern);
    auto slash = pattern.find('/');
    std::string_view name =
        pattern.substr(1, slash == std::string_view::npos ? pattern.npos : slash - 1);
    std::string_view rest = slash == std::string_view::npos ? "" : pattern.substr(slash);
    auto folder = anchor_folder(name, paths);
    if (!folder) return base::err(folder.error());
    // When the home folder is unknown its path is empty, and folders built on it come out
    // relative, such as ".config/name". Neither may become a pattern.
    if (folder->empty() || !folder->is_absolute())
        return base::err(fmt::format("the folder of ${} is unknown", name));
    // Tested paths are free of links, so the anchor must be as well; if /home were a link, an
    // unresolved pattern would not match the files below it.
    auto resolved = resolve_path(*folder);
    if (!resolved) return base::err(resolved.error());
    std::string base = resolved->string();
    // "/" + "/**" must not become "//**".
    if (base == "/" && !rest.empty()) base.clear();
    // Only the folder is escaped; the wildcards in the rest keep their meaning.
    return glob_escape(base) + std::string(rest);
}

// ---- PathScope ----------------------------------------------------------------------------

PathScope::PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                     const PathResolver& paths, const std::vector<std::string>& look_only)
    : allow_(expand_all(allow, paths)),
      deny_(expand_all(deny, paths)),
      look_only_(expand_all(look_only, paths)) {
    // Taken from the expanded patterns, for holds_denied().
    for (const auto& p : deny_) denied_roots_.push_back(literal_root(p));
}

bool PathScope::allows(const fs::path& path) const {
    auto resolved = resolve_path(path);
    return resolved && allows_resolved(*resolved);
}

// Tells whether a denied place is this folder or lies below it, which a test of the folder's own
// path would not show. For "/a" the root "/a/.native" counts and "/ab" does not, because the
// character after the prefix must be a slash.
bool PathScope::holds_denied(const fs::path& resolved) const {
    const std::string folder = resolved.string();
    for (const auto& root : denied_roots_) {
        if (folder == "/" || root == folder) return true;
        if (root.size() > folder.size() && root.compare(0, folder.size(), folder) == 0 &&
            root[folder.size()] == '/')
            return true;
    }
    return false;
}

bool PathScope::allows_resolved(const fs::path& resolved) const {
    return allows_resolved(resolved, Use::Any);
}

// The order matters: look-only patterns win over denials, but only for Use::Look; denials then win
// over the allow patterns and over anything granted later. The shared lock lets several checks run
// at once while grant() has to wait.
bool PathScope::allows_resolved(const fs::path& resolved, Use use) const {
    const std::string s = resolved.string();
    std::shared_lock l(m_);
    if (use == Use::Look && any_match(look_only_, s, true)) return true;
    if (any_match(deny_, s, true)) return false;
    if (any_match(allow_, s, true)) return true;
    for (const auto& f : files_)
        if (s == f) return true;
    for (const auto& f : folders_) {
        if (f == "/" || s == f) return true;
        // The slash test keeps a grant for "/a/b" from covering "/a/bc". The root is handled
        // above, as it already ends in a slash.
        if (s.size() > f.size() && s.compare(0, f.size(), f) == 0 && s[f.size()] == '/')
            return true;
    }
    return false;
}

// Returns the resolved path, the one that was judged, so callers should go on with it and not with
// their own argument. Unless follow is All, a link in the last place is judged as itself and not
// by its target.
base::Result<fs::path> PathScope::check(const fs::path& path, Follow follow, Use use) const {
    const std::string& text = path.native();
    if (text.empty()) return base::err(std::string("the path is empty"));
    // System calls end a path at the first NUL, so the text matched here would differ from the
    // file that is opened.
    if (text.find('\0') != std::string::npos)
        return base::err(std::string("the path contains a NUL character"));
    if (!path.is_absolute()) return base::err(fmt::format("{} is not an absolute path", text));
    auto real = resolve_path(path, follow == Follow::All);
    if (!real) return base::err(real.error());
    if (!allows_resolved(*real, use)) return base::err(forbidden_path_error(path, *real));
    return std::move(*real);
}

base::Status PathScope::allow_file(const fs::path& file) {
    if (file.empty() || !file.is_absolute())
        return base::err(fmt::format("{} is not an absolute path", file.string()));
    return grant(files_, file);
}

base::Status PathScope::allow_directory(const fs::path& dir) {
    std::string s = dir.string();
    while (s.size() >= 3 && s.compare(s.size() - 3, 3, "/**") == 0) s.resize(s.size() - 3);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.empty()) return base::err("the folder to allow is empty");
    if (s.front() != '/') return base::err(fmt::format("{} is not an absolute folder", s));
    return grant(folders_, s);
}

// Resolves before taking the lock, so checks do not wait for the disk. The grant holds for the
// place the path leads to now; changing a link later does not move it. Granting the same path
// twice succeeds and adds nothing.
base::Status PathScope::grant(std::vector<std::string>& list, const fs::path& path) {
    auto resolved = resolve_path(path);
    if (!resolved) return base::err(resolved.error());
    std::unique_lock l(m_);
    std::string r = resolved->string();
    for (const auto& f : list)
        if (f == r) return {};
    list.push_back(std::move(r));
    return {};
}

// ---- AccessControl ------------------------------------------------------------------------

AccessControl::AccessControl(const Permissions& permissions, const PathResolver& paths)
    : enforce_(permissions.enforce) {
    auto add = [&](auto& table, const Grant& g) {
        Entry e{g.window_pattern,
                GrantScope{expand_all(g.scope_allow, paths), expand_all(g.scope_deny, paths)}};
        // One operation may have several entries, for different windows or scopes.
        table[g.operation].push_back(std::move(e));
    };
    for (const auto& g : permissions.grants) add(grants_, g);
    for (const auto& d : permissions.denials) add(denials_, d);
}

// One matching denial ends the search. Grants are all visited instead, because each that matches
// may add its own scope to the decision. With enforcement off everything is allowed and no scope
// is returned.
AccessDecision AccessControl::check(std::string_view operation,
                                    std::string_view window_label) const {
    AccessDecision d;
    if (!enforce_) {
        d.allowed = true;
        return d;
    }
    if (auto it = denials_.find(operation); it != denials_.end()) {
        for (const auto& e : it->second) {
            if (glob_match(e.window_pattern, window_label, false)) {
                d.error = fmt::format("{} not allowed on window \"{}\": the permissions deny it",
                                      operation, window_label);
                return d;
            }
        }
    }
    if (auto it = grants_.find(operation); it != grants_.end()) {
        for (const auto& e : it->second) {
            if (!glob_match(e.window_pattern, window_label, false)) continue;
            d.allowed = true;
            // A grant without patterns adds no scope, so an allowed decision can carry an empty
            // list, for which the scope_allows functions answer false.
            if (!e.scope.allow.empty() || !e.scope.deny.empty()) d.scopes.push_back(e.scope);
        }
    }
    if (!d.allowed)
        d.error =
            fmt::format("{} not allowed on window \"{}\": no permission grants it to this window",
                        operation, window_label);
    return d;
}

std::shared_ptr<PermissionSet> make_permission_set(const Permissions& permissions,
                                                   const PathResolver& paths) {
    auto set = std::make_shared<PermissionSet>();
    set->access = AccessControl(permissions, paths);
    // The native part of the private temporary folder is never the pages', whatever else the
    // program grants or grants later.
    std::vector<std::string> deny = permissions.fs_deny;
    deny.push_back(std::string("$TEMP/") + kNativeTempFolder);
    deny.push_back(std::string("$TEMP/") + kNativeTempFolder + "/**");
    set->fs_scope =
        std::make_shared<PathScope>(permissions.fs_allow, deny, paths, permissions.fs_look_only);
    return set;
}

// Does not resolve links itself; the caller must pass a path that went through resolve_path().
bool scope_allows_path(const std::vector<GrantScope>& scopes, const fs::path& resolved) {
    return scopes_allow(scopes, resolved.string(), true);
}

// Addresses are matched without segments, so a single "*" also spans slashes.
bool scope_allows_url(const std::vector<GrantScope>& scopes, std::string_view url) {
    return scopes_allow(scopes, url, false);
}

// The resolved path is added only when it differs, to show a reader that a link or ".." led
// outside.
std::string forbidden_path_error(const fs::path& path, const fs::path& resolved) {
    if (resolved.empty() || resolved == path)
        return fmt::format("forbidden path: {}, it lies outside the file-system scope of the pages",
                           path.string());
    return fmt::format(
        "forbidden path: {} (resolves to {}), it lies outside the file-system scope of the pages",
        path.string(), resolved.string());
}

std::string not_allowed_to_open_error(std::string_view path_or_address) {
    return fmt::format("not allowed to open {}: it lies outside the opener's scope",
                       path_or_address);
}

}  // namespace fw::detail
