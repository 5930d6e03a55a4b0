// The opener: which addresses and files reach the system, as what argument arrays, and the
// scopes that a call's grants carry.
#include "plugins/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "fakes/plugin_harness.hpp"

using fw::Json;
using kelvo::testing::PluginApp;
using kelvo::testing::Profile;
using kelvo::testing::wait_for;
namespace fs = std::filesystem;

namespace {

// Runs the opener plug-in in an app with two windows and records the argument arrays it would
// launch, so no test starts a real program.
struct OpenerApp {
    Profile profile;
    fw::plugins::OpenerPlugin* opener = nullptr;
    std::optional<PluginApp> app;
    std::mutex m;
    std::vector<std::vector<std::string>> launched;

    explicit OpenerApp(const std::function<void(fw::Context&)>& configure = {}) {
        fw::Builder b;
        auto p = fw::plugins::opener_plugin();
        // The plug-in is moved into the builder on the next line, so the plain pointer has to be
        // taken first. It does not own the plug-in.
        opener = p.get();
        b.plugin(std::move(p));
        app.emplace(std::move(b),
                    std::vector<fw::WindowConfig>{kelvo::testing::window("main"),
                                                  kelvo::testing::window("other")},
                    configure);
        // Replaced before the app starts, so no launch can reach the system. The empty status
        // returned reports success to the plug-in.
        opener->set_launcher([this](const std::vector<std::string>& argv) -> base::Status {
            std::lock_guard l(m);
            launched.push_back(argv);
            return {};
        });
        app->start();
    }
    // Hands over the recorded launches and leaves the list empty, so each call sees just what was
    // launched since the one before. An empty result therefore proves that the steps in between
    // launched nothing.
    std::vector<std::vector<std::string>> take() {
        std::lock_guard l(m);
        return std::exchange(launched, {});
    }
};

}  // namespace

TEST(Opener, OnlyWebMailAndTelephoneAddressesReachTheSystem) {
    OpenerApp o;
    for (std::string url : {"https://example.com/a?b=c", "http://example.com",
                            "HTTPS://EXAMPLE.COM", "mailto:someone@example.com", "tel:+861234"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(o.opener->open_url(url));
        // The address goes out unchanged, capitals included, as a single argument after the
        // program's name. No shell takes part.
        EXPECT_EQ(o.take(), (std::vector<std::vector<std::string>>{{"xdg-open", url}}));
    }
    // Besides foreign schemes, the list has web addresses without a host, a name without a scheme,
    // a mail address with nothing after the colon, a space inside an address, and text that begins
    // with a dash and could be read as an option.
    for (std::string url : {"ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)",
                            "https://", "https:///path", "example.com", "-x https://example.com",
                            "https://example.com/a b", "mailto:", "data:text/html,hi"}) {
        SCOPED_TRACE(url);
        auto st = o.opener->open_url(url);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "not allowed to open url " + url);
    }
    EXPECT_TRUE(o.take().empty());
    // Pages get the same refusal.
    EXPECT_EQ(o.app->error("main", "plugin:opener|open_url", {{"url", "ftp://example.com"}}),
              "not allowed to open url ftp://example.com");
    o.app->ok("main", "plugin:opener|open_url", {{"url", "https://example.com"}});
    EXPECT_EQ(o.take().size(), 1u);
    // The address itself is allowed, as the call above shows, so the refusal is due to the "with"
    // argument: a page may not choose the program that opens it.
    EXPECT_NE(o.app
                  ->error("main", "plugin:opener|open_url",
                          {{"url", "https://example.com"}, {"with", "/bin/sh"}})
                  .find("not supported"),
              std::string::npos);
    EXPECT_TRUE(o.take().empty());
}

TEST(Opener, NewWindowRequestsForOtherAddressesGoToTheSystem) {
    OpenerApp o;
    auto& app = o.app->handle();
    // False means that the plug-in has dealt with the request and the navigation must not go on;
    // true leaves the decision to others. The last argument tells a request for a new window from
    // a navigation in place.
    EXPECT_FALSE(o.opener->on_navigation(app, "main", "https://example.com/x", true));
    EXPECT_EQ(o.take(),
              (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.com/x"}}));
    // Anything else is left to the framework, which blocks it; it never reaches the system.
    EXPECT_TRUE(o.opener->on_navigation(app, "main", "ftp://example.com/x", true));
    // The same address that was launched above is left alone when it is not meant for a new
    // window.
    EXPECT_TRUE(o.opener->on_navigation(app, "main", "https://example.com/x", false));
    EXPECT_TRUE(o.take().empty());
    // The script that is put into the window's pages calls the plug-in's command, so its name has
    // to appear there.
    EXPECT_NE(o.app->backend->window("main")->setup().init_script.find("plugin:opener|open_url"),
              std::string::npos);
}

TEST(Opener, FilesAreOpenedAndShownInTheirFolder) {
    OpenerApp o;
    auto dir = o.profile.root() / "Downloads";
    fs::create_directories(dir);
    // The space in the name checks that the path stays one argument.
    auto file = dir / "shot 1.png";
    std::ofstream(file) << "x";

    ASSERT_TRUE(o.opener->open_path(file));
    EXPECT_EQ(o.take(), (std::vector<std::vector<std::string>>{{"xdg-open", file.string()}}));
    // A replaced launcher stands for the file manager too: the folder is opened.
    o.app->ok("main", "plugin:opener|reveal_item_in_dir", {{"path", file.string()}});
    EXPECT_EQ(o.take(), (std::vector<std::vector<std::string>>{{"xdg-open", dir.string()}}));
    // For a folder, the folder itself is opened and not its parent.
    o.app->ok("main", "plugin:opener|reveal_item_in_dir", {{"path", dir.string()}});
    EXPECT_EQ(o.take(), (std::vector<std::vector<std::string>>{{"xdg-open", dir.string()}}));

    // A relative path and a file that does not exist are refused, both in a native call and in a
    // page's command. The page's error has to name the path it asked for.
    for (auto bad : {std::string("relative.png"), (dir / "missing.png").string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(o.opener->open_path(bad));
        auto e = o.app->error("main", "plugin:opener|open_path", {{"path", bad}});
        EXPECT_NE(e.find(bad), std::string::npos) << e;
    }
    EXPECT_TRUE(o.take().empty());
}

TEST(Opener, ScopesCarriedByTheGrantsAreApplied) {
    // In a grant, the first list holds what is allowed and the second what is denied even if the
    // first one matches. The grant for showing items has no lists of its own, because fs_allow
    // decides there.
    OpenerApp o([](fw::Context& ctx) {
        auto& p = ctx.permissions;
        p.enforce = true;
        p.grants.push_back(
            {"plugin:opener|open_path", "*", {"$HOME/Downloads/**"}, {"$HOME/Downloads/secret*"}});
        p.grants.push_back({"plugin:opener|open_url", "*", {"mailto:*", "https://*"}, {}});
        p.grants.push_back({"plugin:opener|reveal_item_in_dir", "*", {}, {}});
        p.fs_allow = {"$HOME/Downloads", "$HOME/Downloads/**"};
    });
    // The profile's root is what $HOME stands for in the patterns above.
    auto downloads = o.profile.root() / "Downloads";
    auto inside = downloads / "a.png";
    auto outside = o.profile.root() / "elsewhere" / "b.png";
    auto secret = downloads / "secret.png";
    for (auto& f : {inside, outside, secret}) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "x";
    }
    // A link inside the allowed folder that points outside it does not widen the scope.
    fs::create_symlink(outside, downloads / "link.png");

    auto open_path = [&](const fs::path& f) {
        return o.app->call("main", "plugin:opener|open_path", {{"path", f.string()}});
    };
    EXPECT_TRUE(open_path(inside)->ok);
    // Three different reasons lead to the same refusal: the first file matches no allowed pattern,
    // the link matches by name but its target lies outside, and the last is allowed by the first
    // list but denied by the second. The message names the path as the page gave it, so for the
    // link it is not the target.
    for (auto& f : {outside, downloads / "link.png", secret}) {
        SCOPED_TRACE(f.string());
        auto r = open_path(f);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok);
        EXPECT_NE(r->value.get<std::string>().find("not allowed to open " + f.string()),
                  std::string::npos)
            << r->value;
    }
    EXPECT_TRUE(
        o.app->call("main", "plugin:opener|open_url", {{"url", "https://example.com/a/b"}})->ok);
    EXPECT_TRUE(
        o.app->call("main", "plugin:opener|open_url", {{"url", "mailto:a@example.com"}})->ok);
    // Without scopes the opener accepts http, as an earlier test shows. Here it is refused because
    // the grant lists mailto and https alone.
    auto http = o.app->error("main", "plugin:opener|open_url", {{"url", "http://example.com"}});
    EXPECT_NE(http.find("not allowed to open http://example.com"), std::string::npos) << http;
    // Showing an item in its folder reaches what the pages' file-system scope reaches, and
    // nothing else.
    EXPECT_TRUE(
        o.app->call("main", "plugin:opener|reveal_item_in_dir", {{"path", inside.string()}})->ok);
    auto reveal =
        o.app->error("main", "plugin:opener|reveal_item_in_dir", {{"path", outside.string()}});
    EXPECT_NE(reveal.find("forbidden path: " + outside.string()), std::string::npos) << reveal;
    // The four launches are the file inside the folder, the two addresses and the folder shown
    // last. The refused calls added none.
    EXPECT_EQ(o.take().size(), 4u);
}

// Files that the system's opener would run instead of showing are never handed to it, even
// where the scope allows them: launchers, files marked executable, programs and scripts.
TEST(Opener, AFileThatWouldStartAProgramIsNotOpened) {
    // The scope covers the whole home folder, so a refusal below cannot come from the scope.
    OpenerApp o([](fw::Context& ctx) {
        ctx.permissions.enforce = true;
        ctx.permissions.grants.push_back({"plugin:opener|open_path", "*", {"$HOME/**"}, {}});
    });
    auto dir = o.profile.root() / "Downloads";
    fs::create_directories(dir);
    // Writes a file under Downloads and returns its path. The stream is a temporary that closes at
    // the end of its statement, so the content is on disk before the permissions change and before
    // the opener looks at it.
    auto write = [&](const std::string& name, const std::string& text, bool executable = false) {
        auto f = dir / name;
        std::ofstream(f, std::ios::binary) << text;
        if (executable) fs::permissions(f, fs::perms::owner_exec, fs::perm_options::add);
        return f;
    };
    // Different signs give these away. The second name is in capitals, "launcher" and "tool" have
    // no extension, so their content has to tell, and "marked.png" is the one file with the
    // execute permission. The ELF literal is split because the E would otherwise be read as
    // another hex digit of \x7f.
    const std::vector<fs::path> refused = {
        write("run.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/x\n"),
        write("RUN.DESKTOP", "[Desktop Entry]\nExec=true\n"),
        write("launcher", "[Desktop Entry]\nType=Application\nExec=true\n"),
        write("marked.png", "x", true),
        write("tool", std::string("\x7f"
                                  "ELF\x02\x01\x01") +
                          std::string(64, '\0')),
        write("script.sh", "#!/bin/sh\ntouch /tmp/x\n"),
    };
    for (const auto& f : refused) {
        SCOPED_TRACE(f.string());
        auto e = o.app->error("main", "plugin:opener|open_path", {{"path", f.string()}});
        EXPECT_NE(e.find("it would start a program"), std::string::npos) << e;
        // The native call is refused as well, so the check does not depend on a page's grant.
        EXPECT_FALSE(o.opener->open_path(f));
    }
    EXPECT_TRUE(o.take().empty());
    // The folder belongs to the accepted cases: folders normally carry execute permission too, and
    // that must not count as a program.
    for (auto& f :
         {write("shot.png", "\x89PNG\r\n\x1a\n"), write("notes.txt", "plain text\n"), dir})
        EXPECT_TRUE(o.app->call("main", "plugin:opener|open_path", {{"path", f.string()}})->ok)
            << f;
    EXPECT_EQ(o.take().size(), 3u);
}

namespace {

// A private session bus (dbus-daemon) with a file manager served from this process, which
// records the items it was asked to show.
class FakeFileManager {
  public:
    FakeFileManager() {
        // The shell starts the daemon in the background and prints its process id with $!, while
        // the daemon prints its address to the same pipe.
        FILE* out = ::popen("dbus-daemon --session --nofork --print-address=1 & echo pid=$!", "r");
        if (!out) return;
        char line[512];
        while (std::fgets(line, sizeof(line), out)) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            if (l.rfind("pid=", 0) == 0)
                pid_ = std::stoi(l.substr(4));
            else if (l.rfind("unix:", 0) == 0) {
                // Reading has to stop here. The daemon keeps its end of the pipe open, so waiting
                // for the end of the output would block. pclose then waits for the shell, which
                // has finished, and not for the daemon.
                address_ = l;
                break;
            }
        }
        ::pclose(out);
        // On an early return the address stays empty or the connection null, and the destructor
        // copes with either.
        if (address_.empty()) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        // The second flag makes the connection introduce itself to the bus, which it needs before
        // it can own a name. The first one selects the client's side of the authentication.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The context was pushed as this thread's default, so each way out from here has to pop it
        // again.
        if (!bus_) {
            g_main_context_pop_thread_default(context_);
            return;
        }
        // ShowItems(as, s); method calls are dispatched in the context that is the
        // thread's default while registering, which the thread below then runs.
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
                // Runs on the loop's thread while the test reads shown_ from its own, hence the
                // lock. The "&s" strings are borrowed from params and are copied into shown_; the
                // iterator is a new object and has to be freed.
                GVariantIter* it = nullptr;
                const gchar* startup = nullptr;
                g_variant_get(params, "(as&s)", &it, &startup);
                const gchar* uri = nullptr;
                auto* me = static_cast<FakeFileManager*>(self);
                std::lock_guard l(me->m_);
                while (g_variant_iter_next(it, "&s", &uri)) me->shown_.emplace_back(uri);
                g_variant_iter_free(it);
                // The reply is empty, as the method returns nothing, but it must be sent or the
                // caller would wait for its timeout. The items are recorded first, so a caller
                // that waits for the reply finds them in shown().
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // Registering returns 0 on failure; the result is kept for serve(). The handler receives
        // this object's address, so the object must stay in place while the loop runs.
        registered_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                                        info->interfaces[0], &vtable, this, nullptr,
                                                        nullptr) != 0;
        // The registration holds its own reference to the interface description, so this one can
        // be dropped.
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeFileManager() {
        // The thread exists only if the constructor got to its end. It uses the loop and the
        // context, so it has to be stopped and joined before either is released.
        if (thread_.joinable()) {
            g_main_loop_quit(loop_);
            thread_.join();
        }
        if (bus_) g_object_unref(bus_);
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        // The daemon was started in the background and outlives the shell that popen ran, so it is
        // ended by its process id.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }

    // Takes the file manager's name; ShowItems is served from then on.
    bool serve() {
        // Blocks for at most 5000 ms. Ownership of the name is requested separately from
        // registering the object, so that a test can first see the bus without a file manager.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The reply belongs to the caller. A null one means that the call failed or timed out, and
        // serve() then returns false.
        if (r) g_variant_unref(r);
        return registered_ && r != nullptr;
    }
    // Returns a copy made under the lock, as the loop's thread may still add items.
    std::vector<std::string> shown() {
        std::lock_guard l(m_);
        return shown_;
    }

  private:
    std::string address_;
    int pid_ = -1;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    bool registered_ = false;
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> shown_;
};

}  // namespace

TEST(Opener, RevealAsksTheFileManagerAndFallsBackToTheFolder) {
    OpenerApp o;
    FakeFileManager fm;
    ASSERT_FALSE(fm.address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", fm.address().c_str(), 1);
    auto file = o.profile.root() / "shot.png";
    std::ofstream(file) << "x";

    // Nobody owns the file manager's name yet: the folder is opened instead.
    o.app->ok("main", "plugin:opener|reveal_item_in_dir", {{"path", file.string()}});
    EXPECT_EQ(o.take(),
              (std::vector<std::vector<std::string>>{{"xdg-open", o.profile.root().string()}}));

    ASSERT_TRUE(fm.serve());
    // The call is the same as before; the one difference is that the name now has an owner.
    o.app->ok("main", "plugin:opener|reveal_item_in_dir", {{"path", file.string()}});
    EXPECT_EQ(fm.shown(), (std::vector<std::string>{"file://" + file.string()}));
    // Nothing was launched, so the folder is not opened in addition to asking the file manager.
    EXPECT_TRUE(o.take().empty());
}
