/*
 * Lets plug-ins reach the application core through free functions, which look up the core with
 * CoreAccess or pass straight on to the detail functions. The queries answer at once on the
 * caller's thread. dispatch_as_page and eval_with_result instead post a function to the core, and
 * look at the window's impl only when that function runs. A window's impl may be null, so it is
 * tested before use.
 */
#include "fw/plugin_host.hpp"

#include "core/app_core.hpp"
#include "core/path_plugin.hpp"
#include "core/permissions.hpp"

namespace fw::host {

using detail::CoreAccess;

bool access_enforced(const AppHandle& app) {
    return CoreAccess::of(app)->permissions->access.enforced();
}

std::shared_ptr<FsScope> shared_file_scope(const AppHandle& app) {
    return CoreAccess::of(app)->permissions->fs_scope;
}

// Each call makes a new scope without patterns or grants, so folders or files granted to it later
// do not widen the shared scope.
std::shared_ptr<FsScope> closed_file_scope() {
    return std::make_shared<detail::PathScope>();
}

base::Result<std::filesystem::path> resolve_path(const std::filesystem::path& path,
                                                 bool follow_last) {
    return detail::resolve_path(path, follow_last);
}

bool scope_allows_path(const std::vector<GrantScope>& scopes,
                       const std::filesystem::path& resolved) {
    return detail::scope_allows_path(scopes, resolved);
}

bool scope_allows_url(const std::vector<GrantScope>& scopes, std::string_view url) {
    return detail::scope_allows_url(scopes, url);
}

std::string not_allowed_to_open_error(std::string_view path_or_address) {
    return detail::not_allowed_to_open_error(path_or_address);
}

base::Result<std::filesystem::path> base_directory(const PathResolver& paths, std::int64_t number) {
    return detail::base_directory(paths, number);
}

bool exiting(const AppHandle& app) {
    return CoreAccess::of(app)->exiting;
}

void* native_window(const Window& window) {
    const auto& core = CoreAccess::of(window);
    // Callers must expect null here: a window without an impl has no native window to give.
    return core && core->impl ? core->impl->native_window() : nullptr;
}

void keep_below(const Window& window, void* dialog) {
    const auto& core = CoreAccess::of(window);
    if (core && core->impl) core->impl->keep_below(dialog);
}

void dispatch_as_page(const AppHandle& app, const Window& window, Invoke call) {
    auto core = CoreAccess::of(app);
    auto win = CoreAccess::of(window);
    // The closure is mutable so that call can really be moved on; in a const closure std::move
    // would copy it.
    core->post([core, win, call = std::move(call)]() mutable {
        // The address is read when the posted function runs, not when it was queued, and replaces
        // whatever url the caller had set. It is empty if the window has no impl by then.
        call.url = win->impl ? win->impl->url() : "";
        core->dispatch(std::move(call));
    });
}

void eval_with_result(const AppHandle& app, const Window& window, std::string script,
                      std::function<void(base::Result<std::string>)> done) {
    auto win = CoreAccess::of(window);
    CoreAccess::of(app)->post([win, script = std::move(script), done = std::move(done)]() mutable {
        // The window may have gone between posting and running, so the test belongs here. done
        // still gets an answer, as an error.
        if (!win->impl) {
            done(base::err(std::string("window gone")));
            return;
        }
        win->impl->eval_async(script, std::move(done));
    });
}

}  // namespace fw::host
