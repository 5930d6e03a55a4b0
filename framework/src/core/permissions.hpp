#pragma once
// The page permissions: which framework and plug-in operations the page of a window may call,
// and the shared file-system scope that the file-system plug-in, the image component and the
// local-file scheme consult.
//
// Scope patterns are globs over whole texts. In path patterns "*" and "?" stay within one path
// component and "**" crosses "/"; in window patterns and address patterns "*" matches any run of
// characters. "\" takes the next character literally. Path patterns may begin with a folder
// anchor, resolved (symbolic links included) when the permissions are built:
//   $APPDATA $APPLOCALDATA $APPLOG $TEMP $HOME $DOCUMENT $DESKTOP $DOWNLOAD $PICTURE $VIDEO
// The scopes that travel with a call (Invoke::acl) are already resolved: absolute path globs
// (opener's open_path) or address globs such as "https://*" (opener's open_url).
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/config.hpp"
#include "fw/fs_scope.hpp"
#include "fw/invoke.hpp"
#include "fw/paths.hpp"

namespace fw::detail {

// With `segments`, "*" and "?" do not match "/" and "**" matches anything.
bool glob_match(std::string_view pattern, std::string_view text, bool segments);

// Escapes the glob characters of a literal text (a folder name inside a pattern).
std::string glob_escape(std::string_view literal);

// Resolves an absolute path the way the kernel would open it: every symbolic link is followed,
// also a dangling one (whose target does not exist yet) and also in the components that do not
// exist, and ".." is applied to the resolved prefix. With follow_last false the last component
// is kept as it is (the entry itself: lstat, remove, rename). Fails on a relative path and on
// link loops.
base::Result<std::filesystem::path> resolve_path(const std::filesystem::path& path,
                                                 bool follow_last = true);

// "$APPDATA/**" -> "/home/u/.config/<identifier>/**". Fails on an unknown anchor or a folder
// that cannot be found (the private temporary folder cannot be made).
base::Result<std::string> expand_anchors(std::string_view pattern, const PathResolver& paths);

// The shared file-system scope. Thread-safe; grows at run time, never shrinks.
class PathScope final : public FsScope {
  public:
    PathScope() = default;
    // Patterns with anchors; one that cannot be expanded is left out (and logged).
    PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
              const PathResolver& paths, const std::vector<std::string>& look_only = {});

    bool allows(const std::filesystem::path& path) const override;
    base::Result<std::filesystem::path> check(const std::filesystem::path& path,
                                              Follow follow = Follow::All,
                                              Use use = Use::Any) const override;
    bool holds_denied(const std::filesystem::path& resolved) const override;
    // Trailing "/**" are removed first; the folder must be absolute. Logs nothing.
    base::Status allow_directory(const std::filesystem::path& dir) override;
    base::Status allow_file(const std::filesystem::path& file) override;

    // Matches a path that is already resolved (resolve_path).
    bool allows_resolved(const std::filesystem::path& resolved) const override;
    bool allows_resolved(const std::filesystem::path& resolved, Use use) const;

  private:
    // Adds the path where it really lies (links resolved) to a run-time list.
    base::Status grant(std::vector<std::string>& list, const std::filesystem::path& path);

    mutable std::shared_mutex m_;
    std::vector<std::string> allow_, deny_, look_only_;
    // The fixed start of each deny pattern, up to its first wildcard, as whole components.
    std::vector<std::string> denied_roots_;
    std::vector<std::string> folders_;  // granted at run time: these and everything beneath
    std::vector<std::string> files_;    // granted at run time: these files alone
};

struct AccessDecision {
    bool allowed = false;
    std::string error;               // when refused: names the operation and the window
    std::vector<GrantScope> scopes;  // of the matching grants that carry one
};

// The grants and denials of Context::permissions, indexed by operation. Immutable once built.
class AccessControl {
  public:
    AccessControl() = default;
    AccessControl(const Permissions& permissions, const PathResolver& paths);

    bool enforced() const { return enforce_; }
    // A denial whose window pattern matches refuses; otherwise at least one grant must match.
    AccessDecision check(std::string_view operation, std::string_view window_label) const;

  private:
    struct Entry {
        std::string window_pattern;
        GrantScope scope;
    };
    bool enforce_ = false;
    std::map<std::string, std::vector<Entry>, std::less<>> grants_, denials_;
};

// What AppCore keeps: the access table and the one file-system scope.
struct PermissionSet {
    AccessControl access;
    std::shared_ptr<PathScope> fs_scope = std::make_shared<PathScope>();
};
std::shared_ptr<PermissionSet> make_permission_set(const Permissions& permissions,
                                                   const PathResolver& paths);

// Scope tests for the operations that receive scopes with the call: some allow entry matches
// and no deny entry does. An empty list allows nothing.
bool scope_allows_path(const std::vector<GrantScope>& scopes,
                       const std::filesystem::path& resolved);
bool scope_allows_url(const std::vector<GrantScope>& scopes, std::string_view url);

// Refusal texts.
std::string forbidden_path_error(const std::filesystem::path& path,
                                 const std::filesystem::path& resolved);
std::string not_allowed_to_open_error(std::string_view path_or_address);

}  // namespace fw::detail
