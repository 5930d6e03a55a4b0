// The page permissions: access decisions of kelvo-screenshot's grant table, window patterns,
// the shared file-system scope (links, "..", folders granted at run time), the check in the
// dispatcher and the local-file scheme over the same scope.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/permissions.hpp"
#include "core/permissions.hpp"
#include "fakes/scoped_app.hpp"
#include "plugins/fs.hpp"

namespace fs = std::filesystem;
using fw::detail::AccessControl;
using fw::detail::PathScope;
using kelvo::testing::Profile;
using kelvo::testing::ScopedApp;

namespace {

// One question to the grant table, which operation from which window label, and the expected
// answer.
struct AccessCase {
    const char* operation;
    const char* label;
    bool allowed;
};

// Creates missing parent folders and replaces an existing file. The stream closes at the end of
// its statement, so the text can be read as soon as the function returns.
void write_file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Builds the request path for a file: the leading slash belongs to the URL, and those of the file
// path are encoded, so "/a/b" becomes "/%2Fa%2Fb". Other characters pass unchanged, so the paths
// given here must not contain "%", "?" or "#".
std::string encode_path(const fs::path& p) {
    std::string out = "/";
    for (char c : p.string()) {
        if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

}  // namespace

TEST(Permissions, ProgramGrantsPerWindow) {
    Profile profile;
    fw::PathResolver paths(Profile::kIdentifier);
    // Runs against the program's real table and not a sample, so a changed grant has to be matched
    // by a changed row here.
    AccessControl access(kelvo::config::permissions(), paths);
    const AccessCase cases[] = {
        // Minimising: main only.
        {"plugin:window|minimize", "screenshot_panel_all", false},
        {"plugin:window|minimize", "main", true},
        {"plugin:window|center", "main", true},
        {"plugin:window|maximize", "preview_window", false},
        {"plugin:window|toggle_maximize", "main", true},
        // The drag region's double click: denied everywhere, main included.
        {"plugin:window|internal_toggle_maximize", "main", false},
        {"plugin:window|internal_toggle_maximize", "screenshot_panel_all", false},
        {"plugin:window|internal_toggle_maximize", "toast_1718000000000", false},
        // A toast window: named by no grant literally, gets the every-window set.
        {"plugin:window|set_always_on_top", "toast_1718000000000", true},
        {"plugin:window|start_resize_dragging", "toast_1718000000000", true},
        // Taking every key: the shortcut settings only, where combinations are recorded.
        {"plugin:window|set_keyboard_grab", "shortcut_window", true},
        {"plugin:window|set_keyboard_grab", "main", false},
        {"plugin:window|set_keyboard_grab", "screenshot_panel_all", false},
        {"plugin:fs|read_file", "toast_1718000000000", true},
        {"plugin:store|get", "toast_1718000000000", true},
        {"plugin:clipboard-manager|write_image", "pin_panel_3", true},
        {"plugin:updater|check", "update_window", true},
        {"plugin:opener|open_url", "main", true},
        {"plugin:path|resolve_directory", "screenshot_panel_all", true},
        {"plugin:menu|popup", "screenshot_panel_all", true},
        // Refused in every window.
        {"plugin:window|set_title", "main", false},
        {"plugin:window|set_title", "toast_1", false},
        {"plugin:window|destroy", "main", false},
        {"plugin:window|unminimize", "main", false},
        {"plugin:window|set_resizable", "main", false},
        {"plugin:clipboard-manager|write_text", "main", false},
        {"plugin:clipboard-manager|read_text", "main", false},
        {"plugin:clipboard-manager|clear", "main", false},
        {"plugin:os|hostname", "main", false},
        {"plugin:global-shortcut|register_all", "main", false},
        {"plugin:nothing|op", "main", false},
        // Window patterns cover the whole label: "main" is no prefix or substring pattern.
        {"plugin:window|minimize", "main2", false},
        {"plugin:window|minimize", "xmain", false},
        {"plugin:window|minimize", "Main", false},
        {"plugin:window|minimize", "", false},
        {"plugin:kelvo-test|echo", "any_window", true},
    };
    for (const auto& c : cases) {
        auto d = access.check(c.operation, c.label);
        EXPECT_EQ(d.allowed, c.allowed) << c.operation << " from " << c.label << ": " << d.error;
        // A refusal has to name both the operation and the quoted label, which is what a page's
        // author needs to find the missing grant. For the empty label the text looked for is a
        // bare pair of quotes.
        if (!c.allowed) {
            EXPECT_NE(d.error.find(c.operation), std::string::npos) << d.error;
            EXPECT_NE(d.error.find(std::string("\"") + c.label + "\""), std::string::npos)
                << d.error;
        }
    }
}

TEST(Permissions, OpenerScopesTravelWithTheCall) {
    Profile profile;
    fw::PathResolver paths(Profile::kIdentifier);
    AccessControl access(kelvo::config::permissions(), paths);
    // The check decides on the operation and the window alone and does not see the path. It hands
    // back the scopes of the grant, and the operation has to test its argument against them.
    auto path = access.check("plugin:opener|open_path", "toast_1");
    ASSERT_TRUE(path.allowed);
    EXPECT_TRUE(fw::detail::scope_allows_path(path.scopes, paths.download_dir() / "a.png"));
    EXPECT_TRUE(fw::detail::scope_allows_path(path.scopes, paths.home_dir() / "x" / "y.txt"));
    EXPECT_FALSE(fw::detail::scope_allows_path(path.scopes, "/mnt/other-drive/a.png"));
    auto url = access.check("plugin:opener|open_url", "main");
    ASSERT_TRUE(url.allowed);
    for (const char* ok : {"https://example.com/a?b=c", "http://x", "mailto:a@b.c", "tel:123"})
        EXPECT_TRUE(fw::detail::scope_allows_url(url.scopes, ok)) << ok;
    for (const char* bad : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "httpx://a"})
        EXPECT_FALSE(fw::detail::scope_allows_url(url.scopes, bad)) << bad;
    // Operations without scopes carry none.
    EXPECT_TRUE(access.check("plugin:fs|read_file", "main").scopes.empty());
}

TEST(Permissions, UnenforcedTableAllowsEverything) {
    fw::Permissions p;  // enforce false: programs without a grant list
    AccessControl access(p, fw::PathResolver("com.example.none"));
    EXPECT_TRUE(access.check("plugin:window|set_title", "anything").allowed);
}

TEST(Permissions, GlobPatterns) {
    // segments selects the path rules, under which "*" stops at a slash and "**" crosses it.
    // Without them "*" matches any text, slashes included.
    struct Case {
        const char* pattern;
        const char* text;
        bool segments;
        bool match;
    };
    const Case cases[] = {
        {"*", "", false, true},
        {"*", "a/b:c", false, true},
        {"main", "main", false, true},
        {"main", "main_2", false, false},
        {"screenshot_panel_*", "screenshot_panel_all", false, true},
        {"screenshot_panel_*", "screenshot_panel", false, false},
        {"a?c", "abc", false, true},
        {"a\\*", "a*", false, true},
        {"a\\*", "ab", false, false},
        {"/d/*", "/d/f", true, true},
        {"/d/*", "/d/e/f", true, false},
        {"/d/**", "/d/e/f", true, true},
        {"/d/**", "/d", true, false},
        {"/d/**", "/dx/e", true, false},
        {"https://*", "https://a/b/c", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::detail::glob_match(c.pattern, c.text, c.segments), c.match)
            << c.pattern << " ~ " << c.text;
}

// Builds two neighbouring folders, "app" inside the scope and "elsewhere" outside it, joined by
// links in both directions. The tests show that a decision falls on the place a path leads to, not
// on how it is written.
class ScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the final name into
        // it.
        char tmpl[] = "/tmp/kelvo-scope-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        inside_ = root_ / "app";
        outside_ = root_ / "elsewhere";
        fs::create_directories(inside_);
        fs::create_directories(outside_);
        write_file(inside_ / "in.txt");
        write_file(outside_ / "secret.txt");
        fs::create_symlink(outside_, inside_ / "link_out");
        // The link's target is never created. Writing through the link would create it outside the
        // scope, so the link has to be judged by where it points.
        fs::create_symlink(outside_ / "new.txt", inside_ / "dangling_out");
        fs::create_symlink(inside_ / "in.txt", outside_ / "link_in");
        // A link may be created before its target exists, so the two can point at each other:
        // loop_a leads to loop_b and back, and following them never ends.
        fs::create_symlink(inside_ / "loop_b", inside_ / "loop_a");
        fs::create_symlink(inside_ / "loop_a", inside_ / "loop_b");
        scope_ = std::make_unique<PathScope>(
            std::vector<std::string>{fw::detail::glob_escape(inside_.string()),
                                     fw::detail::glob_escape(inside_.string()) + "/**"},
            std::vector<std::string>{fw::detail::glob_escape(inside_.string()) + "/private/**"},
            fw::PathResolver("com.example.scope"));
    }
    // Links are deleted as links, so the loops and the dangling one do no harm here.
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, inside_, outside_;
    std::unique_ptr<PathScope> scope_;
};

TEST_F(ScopeTest, Decisions) {
    struct Case {
        fs::path path;
        bool allowed;
    };
    // A path need not exist to be judged: "not/yet/there.txt" is allowed as a place to write to.
    // Climbing counts as well: "app/sub/../../elsewhere" goes up two levels and ends beside the
    // folder, although "sub" does not exist.
    const Case cases[] = {
        {inside_, true},
        {inside_ / "in.txt", true},
        {inside_ / "not" / "yet" / "there.txt", true},
        {outside_ / "secret.txt", false},
        {inside_ / ".." / "elsewhere" / "secret.txt", false},
        {inside_ / "sub" / ".." / ".." / "elsewhere", false},
        {inside_ / "link_out" / "secret.txt", false},
        {inside_ / "link_out" / ".." / "app" / "in.txt", true},  // ".." of the link's target
        {inside_ / "dangling_out", false},   // a file written there lands outside
        {outside_ / "link_in", true},        // the file itself is inside
        {inside_ / "private" / "x", false},  // the deny entry outranks
        {root_ / "apple", false},            // a name prefix is no folder
        {"relative/in.txt", false},
        {inside_ / "loop_a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope_->allows(c.path), c.allowed) << c.path;
}

TEST_F(ScopeTest, FolderGrantedAtRunTime) {
    // Refused at first, so the later success can be put down to the grant.
    EXPECT_FALSE(scope_->allows(outside_ / "secret.txt"));
    // The program hands over folders as settings store them: with "/**" or a final "/".
    ASSERT_TRUE(scope_->allow_directory(outside_.string() + "/**"));
    EXPECT_TRUE(scope_->allows(outside_ / "secret.txt"));
    EXPECT_TRUE(scope_->allows(outside_));
    // The same link is refused in the Decisions test. It is allowed now because its target, and
    // not the link, has been granted.
    EXPECT_TRUE(scope_->allows(inside_ / "link_out" / "secret.txt"));
    EXPECT_FALSE(scope_->allows(root_ / "elsewhere2" / "x"));
    // The folder does not exist yet. A grant is a rule about paths, so it can be given in advance.
    ASSERT_TRUE(scope_->allow_directory(root_ / "third/"));
    EXPECT_TRUE(scope_->allows(root_ / "third" / "a" / "b"));

    for (const char* bad : {"", "/**", "relative/folder", "relative/**"}) {
        auto s = scope_->allow_directory(bad);
        EXPECT_FALSE(s) << bad;
        // A relative folder must not be taken as relative to the current directory, which would
        // grant a place that depends on where the program was started.
        EXPECT_FALSE(scope_->allows(fs::current_path() / "relative" / "folder" / "x"));
    }
    // A folder with glob characters in its name is granted literally.
    ASSERT_TRUE(scope_->allow_directory(root_ / "st*r"));
    EXPECT_TRUE(scope_->allows(root_ / "st*r" / "x"));
    // Read as a pattern, "st*r" would also match "stXr", so the star has to be escaped when the
    // grant is stored.
    EXPECT_FALSE(scope_->allows(root_ / "stXr" / "x"));
}

TEST_F(ScopeTest, ResolvingLinks) {
    auto r = fw::detail::resolve_path(inside_ / "link_out" / "secret.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, outside_ / "secret.txt");
    // With false, the last component is left as it is, so the result is the link itself and not
    // the folder behind it. That is the form to use when the entry as such is meant.
    auto entry = fw::detail::resolve_path(inside_ / "link_out", false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, inside_ / "link_out");
    auto loop = fw::detail::resolve_path(inside_ / "loop_a");
    // A loop has to come back as an error, not as an endless walk or a half-resolved path.
    ASSERT_FALSE(loop);
    EXPECT_NE(loop.error().find("symbolic links"), std::string::npos) << loop.error();
}

// ---- in the dispatcher --------------------------------------------------------------------

namespace {

// Records what reached it: the refusal must come before any plug-in runs.
class Recorder final : public fw::Plugin {
  public:
    std::string name() const override { return "recorder"; }
    // Answers any operation, unknown ones too, and sends back the scopes that came with the call.
    // A refusal in the test below therefore has to come from the dispatcher, and the scopes can be
    // read from the answer.
    bool invoke(const fw::AppHandle&, std::string_view op, fw::Invoke& call) override {
        ++calls;
        fw::Json scopes = fw::Json::array();
        for (auto& s : call.acl) scopes.push_back({{"allow", s.allow}, {"deny", s.deny}});
        call.resolve({{"op", op}, {"acl", scopes}});
        return true;
    }
    std::atomic<int> calls{0};
};

// A small table in which grants and denials overlap: two grants of one operation for "main", one
// with scopes and one without, and denials that hit operations granted to every window.
fw::Permissions table() {
    fw::Permissions p;
    p.enforce = true;
    p.grants = {{"plugin:recorder|open", "*", {"$HOME/**"}, {"$HOME/.ssh/**"}},
                {"plugin:recorder|open", "main", {}, {}},
                {"plugin:recorder|plain", "*", {}, {}},
                {"plugin:window|minimize", "main", {}, {}},
                {"plugin:window|internal_toggle_maximize", "*", {}, {}}};
    p.denials = {{"plugin:window|internal_toggle_maximize", "*", {}, {}},
                 {"plugin:recorder|plain", "panel_*", {}, {}}};
    p.fs_allow = {"$APPLOCALDATA/**"};
    return p;
}

}  // namespace

TEST(PermissionsDispatch, RefusalsAndGrantedCalls) {
    Profile profile;
    auto recorder = std::make_unique<Recorder>();
    // The builder takes over the plug-in in the next steps. This plain pointer reads the counter
    // later and is valid just as long as the app keeps the plug-in alive.
    auto* rec = recorder.get();
    fw::Builder b;
    b.plugin(std::move(recorder));
    b.invoke_handler([](const fw::AppHandle&, fw::Invoke& call) {
        // Returning false says that the command is not one of the program's own; "page_loaded" is
        // the only one here.
        if (call.command != "page_loaded") return false;
        call.resolve(call.window_label);
        return true;
    });
    // The labels are chosen for the patterns: "panel_all" falls under "panel_*", while "toast_42"
    // is reached by "*" alone.
    ScopedApp app(std::move(b), table(), {"main", "panel_all", "toast_42"});

    auto minimize = app.error("panel_all", "plugin:window|minimize");
    EXPECT_NE(minimize.find("plugin:window|minimize"), std::string::npos) << minimize;
    EXPECT_NE(minimize.find("\"panel_all\""), std::string::npos) << minimize;
    app.ok("main", "plugin:window|minimize");
    EXPECT_TRUE(app.backend->window("main")->is_minimized());
    EXPECT_FALSE(app.backend->window("panel_all")->is_minimized());

    // The denial outranks the grant, in main too.
    app.backend->window("main")->unminimize();
    for (const char* label : {"main", "toast_42"}) {
        auto e = app.error(label, "plugin:window|internal_toggle_maximize");
        EXPECT_NE(e.find("internal_toggle_maximize"), std::string::npos) << e;
    }
    EXPECT_FALSE(app.backend->window("main")->is_maximized());

    // Two different reasons for a refusal: "panel_all" has the grant through "*" but is hit by the
    // denial, and the unknown operation has no grant at all. The count of zero shows that both
    // were stopped before the plug-in ran.
    app.error("panel_all", "plugin:recorder|plain");
    app.error("main", "plugin:recorder|unknown_op");
    EXPECT_EQ(rec->calls, 0);

    // The program's own commands are never checked, whatever the window.
    for (const char* label : {"main", "panel_all", "toast_42"})
        EXPECT_EQ(app.ok(label, "page_loaded"), label);

    // The scopes of the matching grants travel with the call, anchors resolved; a grant
    // without a scope adds none.
    auto v = app.ok("main", "plugin:recorder|open");
    // Both grants of this operation match "main", but only one has scopes, so there is one entry
    // and not two.
    ASSERT_EQ(v["acl"].size(), 1u) << v.dump();
    fw::PathResolver paths(Profile::kIdentifier);
    EXPECT_EQ(v["acl"][0]["allow"][0], paths.home_dir().string() + "/**");
    EXPECT_EQ(v["acl"][0]["deny"][0], paths.home_dir().string() + "/.ssh/**");
    // The denial covers "panel_*" and does not touch this window, so the grant holds; it has no
    // scopes, which gives an empty list.
    EXPECT_EQ(app.ok("toast_42", "plugin:recorder|plain")["acl"], fw::Json::array());
    // The two are "open" from main and "plain" from toast_42. None of the refused calls and none
    // of the program's own commands has added to the count.
    EXPECT_EQ(rec->calls, 2);
}

TEST(PermissionsDispatch, EveryCoreGrantNamesAnExistingOperation) {
    // Each granted operation of the framework's own components and of the file-system plug-in
    // must reach its code: a misspelt name in the table would refuse pages for good.
    Profile profile;
    auto p = kelvo::config::permissions();
    // With the check switched off, each operation reaches its component whatever windows it is
    // granted to, so a wrong name shows up as an unknown command and not as a refusal.
    p.enforce = false;
    fw::Builder b;
    b.plugin(fw::plugins::fs_plugin());
    ScopedApp app(std::move(b), p);
    // Components outside this set are passed over: the file-system plug-in is the only plug-in
    // registered here, so grants for others would find no one to answer.
    const std::set<std::string> core = {"app",       "event", "image",   "menu",   "path",
                                        "resources", "tray",  "webview", "window", "fs"};
    std::set<std::string> seen;
    for (const auto& g : kelvo::config::permissions().grants) {
        auto bar = g.operation.find('|');
        // "plugin:" has seven characters. For "plugin:fs|watch" the bar is at 9, so two characters
        // from 7 on give "fs".
        std::string component = g.operation.substr(7, bar - 7);
        // Acting on windows or closing anything would disturb the other checks.
        static const std::set<std::string> skip = {"close",           "hide",
                                                   "minimize",        "maximize",
                                                   "toggle_maximize", "internal_toggle_maximize",
                                                   "start_dragging",  "start_resize_dragging"};
        if (!core.count(component) || skip.count(g.operation.substr(bar + 1))) continue;
        // An operation may be granted to several windows in separate entries; one call for each
        // name is enough.
        if (!seen.insert(g.operation).second) continue;
        // Sent without arguments, so many operations may well fail. Such a failure still proves
        // that the name is known; only the text "has no command" counts against it.
        auto r = app.call("main", g.operation, fw::Json::object());
        ASSERT_TRUE(r) << g.operation;
        if (!r->ok) {
            auto text = r->value.dump();
            EXPECT_EQ(text.find("has no command"), std::string::npos) << g.operation << text;
        }
    }
    // Guards the loop itself: if the filters passed over everything, the test would otherwise
    // succeed without having checked a name.
    EXPECT_TRUE(seen.count("plugin:window|theme") && seen.count("plugin:fs|watch"));
}

TEST(PermissionsDispatch, NotSupportedComponentsStillCheckGrantsFirst) {
    Profile profile;
    auto p = kelvo::config::permissions();
    ScopedApp app(fw::Builder{}, p);
    // This operation is granted, so it gets past the check and the component gives its own answer.
    // The ungranted one below gets "not allowed" instead, which shows that the check comes first.
    auto tray = app.error("main", "plugin:tray|new");
    EXPECT_NE(tray.find("not supported on this platform"), std::string::npos) << tray;
    auto missing = app.error("main", "plugin:tray|set_badge");
    EXPECT_NE(missing.find("not allowed"), std::string::npos) << missing;
}

TEST(PermissionsDispatch, LocalFileSchemeServesTheFileSystemScope) {
    Profile profile;
    fw::Permissions p;
    p.fs_allow = {"$APPLOCALDATA/**"};
    auto fs_plugin = fw::plugins::fs_plugin();
    // Taken before the plug-in moves into the builder, because the test needs its scope later to
    // grant a folder at run time.
    auto* fsp = fs_plugin.get();
    fw::Builder b;
    b.plugin(std::move(fs_plugin));
    ScopedApp app(std::move(b), p);
    fw::PathResolver paths(Profile::kIdentifier);
    auto inside = paths.app_local_data_dir() / "Thumbnails" / "1.png";
    auto gallery = profile.root() / "Shots" / "2.png";
    write_file(inside);
    write_file(gallery);
    // The link lies inside the scope and its target outside, so serving it by its own path would
    // give away a file that was never granted.
    fs::create_symlink(gallery, paths.app_local_data_dir() / "link.png");

    EXPECT_EQ(app.backend->request("kelvo-asset", encode_path(inside)).status, 200);
    EXPECT_EQ(app.backend->request("kelvo-asset", encode_path(gallery)).status, 403);
    EXPECT_EQ(
        app.backend->request("kelvo-asset", encode_path(paths.app_local_data_dir() / "link.png"))
            .status,
        403);
    // A folder granted at run time (through the plug-in's public scope) is served from then on.
    ASSERT_TRUE(fsp->scope().allow_directory(profile.root() / "Shots"));
    // The same request got 403 above. The scheme and the plug-in share one scope that is consulted
    // at each request, so a grant needs no restart.
    EXPECT_EQ(app.backend->request("kelvo-asset", encode_path(gallery)).status, 200);
    EXPECT_EQ(
        app.backend->request("kelvo-asset", encode_path(paths.app_local_data_dir() / "link.png"))
            .status,
        200);
}

TEST(WindowComponent, QueriesAndResizeDrag) {
    Profile profile;
    ScopedApp app(fw::Builder{}, fw::Permissions{});
    // Side by side, the left monitor covers x from -1920 up to 0 and the right one from 0 up to
    // 2560. The tests below probe the edges between and beneath them.
    app.backend->monitor_list = {{"left", {-1920, 0}, {1920, 1080}, 1.0},
                                 {"right", {0, 0}, {2560, 1440}, 1.5}};
    // x = -1 is the last whole column left of the border at 0 and has to be found on the left
    // monitor.
    EXPECT_EQ(app.ok("main", "plugin:window|monitor_from_point", {{"x", -1}, {"y", 10}})["name"],
              "left");
    // 2559.5 lies just within the width of 2560. The scale of 1.5 does not shrink the area, or the
    // point would fall outside.
    EXPECT_EQ(app.ok("main", "plugin:window|monitor_from_point", {{"x", 2559.5}, {"y", 0}})["name"],
              "right");
    // The lower edge does not belong to the monitor: with a height of 1440 the last row is 1439,
    // so this point is on none and the answer is null.
    EXPECT_EQ(app.ok("main", "plugin:window|monitor_from_point", {{"x", 0}, {"y", 1440}}), nullptr);
    EXPECT_EQ(app.ok("main", "plugin:window|is_decorated"), true);
    EXPECT_EQ(app.ok("main", "plugin:window|is_enabled"), true);
    EXPECT_EQ(app.ok("main", "plugin:window|is_always_on_top"), false);
    app.ok("main", "plugin:window|set_always_on_top", {{"value", true}});
    EXPECT_EQ(app.ok("main", "plugin:window|is_always_on_top"), true);
    EXPECT_EQ(app.ok("main", "plugin:window|theme"), "light");
    app.backend->window("other")->set_dark(true);
    // The label argument picks the window that is asked about. The call comes from "main", which
    // is still light, and the answer is that of "other".
    EXPECT_EQ(app.ok("main", "plugin:window|theme", {{"label", "other"}}), "dark");
    app.ok("main", "plugin:window|start_resize_dragging", {{"value", "SouthEast"}});
    EXPECT_EQ(app.backend->window("main")->resize_edge(), fw::ResizeEdge::SouthEast);
    // An unknown edge name has to be an error and not be replaced by some default edge.
    app.error("main", "plugin:window|start_resize_dragging", {{"value", "Up"}});
    EXPECT_EQ(app.ok("main", "plugin:webview|webview_position"), (fw::Json{{"x", 0}, {"y", 0}}));
    app.ok("main", "plugin:webview|set_webview_position",
           {{"value", {{"type", "Logical"}, {"x", 0}, {"y", 0}}}});
    // The page fills its window from the corner at 0,0. Setting that same position is accepted,
    // and x = 5 has to be refused openly, so a page does not believe it has moved.
    app.error("main", "plugin:webview|set_webview_position",
              {{"value", {{"type", "Logical"}, {"x", 5}, {"y", 0}}}});
}
