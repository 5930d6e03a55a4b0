// The opener plug-in: web, mail and telephone addresses and files are handed to the system
// (xdg-open; the file manager over D-Bus to show an item), always as an argument array, never
// through a shell. Its page script hands clicks on links to other origins to the system instead
// of following them in the webview; WebKit's new-window requests for such addresses go the same
// way. No other kind of address (file:, ftp:, javascript:, ...) is ever handed to the system.
#include "plugins/opener.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/plugin_host.hpp"
#include "fw/runtime.hpp"
#include "platform/process.hpp"
#include "plugin_support.hpp"
#include "plugins/fs.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "fw::plugins::opener";

constexpr const char* kScript = R"JS((function () {
  'use strict';
  var internals = window.__KELVO_INTERNALS__;
  if (!internals) return;
  function linkOf(e) {
    var path = e.composedPath ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.tagName && el.tagName.toLowerCase() === 'a' && typeof el.href === 'string' && el.href) return el;
    }
    return null;
  }
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = linkOf(e);
    if (!a || !(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (url.origin === location.origin || !/^(https?|mailto|tel):$/.test(url.protocol)) return;
    e.preventDefault();
    internals.invoke('plugin:opener|open_url', {url: url.href}).catch(function (err) {
      console.error('[opener] ' + err);
    });
  });
})();)JS";

// The scheme of an address, lower-cased; empty when it has none.
std::string scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string s;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                  (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                             c == '.'));
        if (!ok) return {};
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool openable_address(const std::string& url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;  // no blanks or control characters
    std::string scheme = scheme_of(url);
    if (scheme == "http" || scheme == "https") {
        GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        bool ok = uri && g_uri_get_host(uri) && *g_uri_get_host(uri);
        if (uri) g_uri_unref(uri);
        return ok;
    }
    return (scheme == "mailto" || scheme == "tel") && url.size() > scheme.size() + 1;
}

class OpenerPluginImpl final : public OpenerPlugin {
  public:
    std::string name() const override { return "opener"; }
    std::string init_script() const override { return kScript; }

    base::Status setup(const AppHandle& app) override {
        app_ = app;
#if KELVO_TEST_HOOKS
        // End-to-end tests see what would have been started instead of starting it.
        if (const char* log = std::getenv("KELVO_TEST_OPENER_LOG"); log && *log) {
            std::string file = log;
            set_launcher([file](const std::vector<std::string>& argv) -> base::Status {
                int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd < 0) return base::err(fmt::format("cannot write {}", file));
                std::string line = dump_json(Json(argv)) + "\n";
                bool ok = base::write_all(fd, line);
                ::close(fd);
                return ok ? base::Status{}
                          : base::Status(base::err(fmt::format("cannot write {}", file)));
            });
        }
#endif
        return {};
    }

    base::Status open_url(const std::string& url) override {
        if (!openable_address(url))
            return base::err(fmt::format("not allowed to open url {}", url));
        return launch({"xdg-open", url});
    }

    base::Status open_path(const fs::path& path) override {
        if (auto st = check_item(path); !st) return st;
        if (auto st = check_not_a_program(path); !st) return st;
        return launch({"xdg-open", path.string()});
    }

    base::Status reveal(const fs::path& path) override {
        if (auto st = check_item(path); !st) return st;
        if (app_.valid() && app_.is_main_thread()) {
            // The file manager may take a moment to answer: not on the main thread.
            runtime().post([this, path] {
                if (auto st = reveal_now(path); !st) base::log::error(kTarget, "{}", st.error());
            });
            return {};
        }
        return reveal_now(path);
    }

    void set_launcher(
        std::function<base::Status(const std::vector<std::string>& argv)> run) override {
        std::lock_guard l(m_);
        launcher_ = std::move(run);
    }

    bool on_navigation(const AppHandle&, const std::string& label, const std::string& url,
                       bool new_window) override {
        if (!new_window || !openable_address(url)) return true;  // the framework decides
        if (auto st = open_url(url); !st)
            base::log::error(kTarget, "cannot open {} for {}: {}", url, label, st.error());
        return false;
    }

    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op != "open_url" && op != "open_path" && op != "reveal_item_in_dir") return false;
        if (op != "reveal_item_in_dir") {
            const Json* with = support::member(call, "with");
            if (with && !with->is_null()) {
                call.reject(Json("opening with a chosen program is not supported"));
                return true;
            }
        }
        if (op == "open_url") {
            auto url = arg_or_reject<std::string>(call, "url");
            if (!url) return true;
            if (!in_scope(app, call, *url, true))
                return call.reject(Json(host::not_allowed_to_open_error(*url))), true;
            reply(call, open_url(*url));
            return true;
        }
        auto path = arg_or_reject<std::string>(call, "path");
        if (!path) return true;
        if (op == "open_path" && !in_scope(app, call, *path, false))
            return call.reject(Json(host::not_allowed_to_open_error(*path))), true;
        if (op == "open_path") {
            reply(call, open_path(*path));
            return true;
        }
        if (auto st = check_item(*path); !st) return reply(call, st), true;
        // A page shows only what it may reach: the pages' file-system scope.
        if (host::access_enforced(app)) {
            auto allowed = app.page_file_scope().check(*path);
            if (!allowed) return call.reject(Json(allowed.error())), true;
        }
        runtime().post([this, call, p = *path] { reply(call, reveal_now(p)); });
        return true;
    }

  private:
    static void reply(const Invoke& call, const base::Status& st) {
        if (st)
            call.resolve(nullptr);
        else
            call.reject(Json(st.error()));
    }

    static base::Status check_item(const fs::path& path) {
        if (!path.is_absolute())
            return base::err(fmt::format("not an absolute path: {}", path.string()));
        std::error_code ec;
        if (!fs::exists(path, ec))
            return base::err(fmt::format("no such file or folder: {}", path.string()));
        return {};
    }

    // A file that the system's opener would run rather than show: a launcher (.desktop), a
    // file marked executable, or one whose content is a program or a script.
    static base::Status check_not_a_program(const fs::path& path) {
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        if (ec) return base::err(fmt::format("no such file or folder: {}", path.string()));
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
        auto refuse = [&] {
            return base::err(
                fmt::format("not allowed to open {}: it would start a program", path.string()));
        };
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) return refuse();
        std::string name = real.filename().string();
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.ends_with(".desktop")) return refuse();
        std::vector<guchar> head(4096);
        ssize_t n = 0;
        int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            n = ::read(fd, head.data(), head.size());
            ::close(fd);
        }
        const std::string_view content(reinterpret_cast<const char*>(head.data()),
                                       n > 0 ? static_cast<std::size_t>(n) : 0);
        // Programs, scripts and launchers by their first bytes, whatever the system's type
        // database says (a launcher may begin with comment lines).
        if (content.starts_with("\x7f"
                                "ELF") ||
            content.starts_with("#!") || content.starts_with("MZ"))
            return refuse();
        std::string_view rest = content;
        while (true) {
            while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
                rest.remove_prefix(1);
            if (!rest.starts_with("#")) break;
            const auto line_end = rest.find('\n');
            rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end);
        }
        if (rest.starts_with("[Desktop Entry]")) return refuse();
        gchar* type = g_content_type_guess(real.c_str(), head.data(),
                                           n > 0 ? static_cast<gsize>(n) : 0, nullptr);
        bool program = false;
        for (const char* kind : {"application/x-desktop", "application/x-executable",
                                 "application/x-sharedlib", "application/x-shellscript",
                                 "application/x-ms-dos-executable", "application/x-msdownload"})
            program = program || (type && g_content_type_is_a(type, kind));
        g_free(type);
        if (program) return refuse();
        return {};
    }

    // The scopes that the admitting grants carry, when the program enforces its grants: a
    // file is tested where it really lies (links followed), an address as written.
    static bool in_scope(const AppHandle& app, const Invoke& call, const std::string& target,
                         bool is_url) {
        if (!host::access_enforced(app)) return true;
        if (is_url) return host::scope_allows_url(call.acl, target);
        auto resolved = host::resolve_path(target);
        return resolved && host::scope_allows_path(call.acl, *resolved);
    }

    base::Status launch(const std::vector<std::string>& argv) {
        std::function<base::Status(const std::vector<std::string>&)> run;
        {
            std::lock_guard l(m_);
            run = launcher_;
        }
        if (run) return run(argv);
        return spawn(argv);
    }

    // Started detached and reaped in the background when it ends; only a program that cannot
    // be started is an error here.
    static base::Status spawn(const std::vector<std::string>& argv) {
        namespace proc = kelvo::platform::process;
        if (argv.empty()) return base::err("nothing to start");
        proc::Command c;
        c.program = argv.front();
        c.args.assign(argv.begin() + 1, argv.end());
        c.in = c.out = proc::Stdio::null;
        c.err = proc::Stdio::inherit;
        auto child = proc::system_launcher().spawn(c);
        if (!child) return base::err(child.error());
        (*child)->detach();
        return {};
    }

    // The session bus as the environment names it; never an automatically launched one.
    static std::string session_bus_address() {
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        if (!run || *run != '/') return {};
        std::string socket = std::string(run) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
        return "unix:path=" + socket;
    }

    // org.freedesktop.FileManager1.ShowItems; false when no file manager took it.
    static bool show_items(const fs::path& path) {
        std::string address = session_bus_address();
        if (address.empty()) return false;
        // A connection of its own: the process-wide one would outlive a bus that went away.
        GError* e = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        if (!bus) {
            if (e) g_error_free(e);
            return false;
        }
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) {
            g_object_unref(bus);
            return false;
        }
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        g_free(uri);
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &e);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!r) {
            if (e) {
                base::log::info(kTarget,
                                "the file manager did not show {} ({}); opening its folder",
                                path.string(), e->message);
                g_error_free(e);
            }
            return false;
        }
        g_variant_unref(r);
        return true;
    }

    base::Status reveal_now(const fs::path& path) {
        if (show_items(path)) return {};
        fs::path folder = path;
        std::error_code ec;
        if (!fs::is_directory(path, ec)) folder = path.parent_path();
        return launch({"xdg-open", folder.string()});
    }

    AppHandle app_;
    std::mutex m_;
    std::function<base::Status(const std::vector<std::string>&)> launcher_;
};

}  // namespace

std::unique_ptr<OpenerPlugin> opener_plugin() {
    return std::make_unique<OpenerPluginImpl>();
}

}  // namespace fw::plugins
