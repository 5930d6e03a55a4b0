#pragma once
// What a plug-in may need of the application beyond the app API: the page permissions, the
// pages' file-system scope as a shared object, the path rules the framework checks pages by,
// the native window under a page (for dialogs placed over it) and the page-side dispatch of the
// test control channel. Plug-ins include this; the programs use the app API.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/fs_scope.hpp"
#include "fw/invoke.hpp"
#include "fw/paths.hpp"
#include "fw/window.hpp"

namespace fw::host {

// ---- permissions ------------------------------------------------------------------------------

// Whether the configuration's page permissions are enforced (it lists grants).
bool access_enforced(const AppHandle& app);
// The pages' file-system scope (AppHandle::page_file_scope), held by the caller past a call.
std::shared_ptr<FsScope> shared_file_scope(const AppHandle& app);
// A scope that allows nothing: what a plug-in holds before its set-up.
std::shared_ptr<FsScope> closed_file_scope();

// Resolves an absolute path the way the kernel would open it: every link followed (the last one
// too unless follow_last is false), ".." applied to the resolved prefix. Fails on a relative path
// and on link loops.
base::Result<std::filesystem::path> resolve_path(const std::filesystem::path& path,
                                                 bool follow_last = true);
// Tests of the scopes that travel with a call (Invoke::acl): some allow entry matches and no deny
// entry does. An empty list allows nothing.
bool scope_allows_path(const std::vector<GrantScope>& scopes,
                       const std::filesystem::path& resolved);
bool scope_allows_url(const std::vector<GrantScope>& scopes, std::string_view url);
// The refusal text of an address or path that a page may not open.
std::string not_allowed_to_open_error(std::string_view path_or_address);
// The folder of a page-side base-directory number; an unknown number is an error naming it.
base::Result<std::filesystem::path> base_directory(const PathResolver& paths, std::int64_t number);

// ---- the application's life ---------------------------------------------------------------------

// An exit request went through: the loop is ending. Main thread.
bool exiting(const AppHandle& app);

// ---- windows ----------------------------------------------------------------------------------

// The toolkit's top-level window of a live window (a GtkWidget*), or null. Main thread.
void* native_window(const Window& window);
// A dialog (a top-level of native_window's kind) opens for the window: an overlay that stays
// above every other window keeps below it. Main thread.
void keep_below(const Window& window, void* dialog);

// Dispatches the call on the main thread as the window's page would send it (its address as the
// call's origin). The call's responder answers.
void dispatch_as_page(const AppHandle& app, const Window& window, Invoke call);
// Runs a script in the window's page on the main thread and hands its result (the value as JSON
// text) to `done`; "window gone" when the window is no longer there.
void eval_with_result(const AppHandle& app, const Window& window, std::string script,
                      std::function<void(base::Result<std::string>)> done);

}  // namespace fw::host
