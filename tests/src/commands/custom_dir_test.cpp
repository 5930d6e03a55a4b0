// The capture folders in-process: the folder rules, the start-up rule of the home page, the
// folder and file commands, the folder change with its migration and events, and the thumbnail
// clean-up, over the fake backend and store, the real dialog plug-in answering from its script,
// and the real opener with its launcher replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <mutex>

#include "config/permissions.hpp"
#include "fakes/in_process_app.hpp"
#include "fw/paths.hpp"
#include "plugins/dialog.hpp"
#include "plugins/fs.hpp"
#include "plugins/opener.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/capture_folder/migration.hpp"

namespace {

namespace fs = std::filesystem;
namespace folders = nv_screenshot_lib::utils::capture_folder;
using namespace kelvo::fakes;
using fw::Json;

// A memory file system on Linux, used as a move target that usually lies on another device than
// the temporary folder.
constexpr const char* kShm = "/dev/shm";

// Makes the parent folders first and replaces the content of an existing file. Binary mode keeps
// the bytes as given.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that is missing or cannot be opened reads as empty text, so tests that need to tell the
// two apart also check that it exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted, because a directory iterator promises no order. A missing folder gives an empty list
// through the error code, and subfolders are listed as well as files.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The app of these tests: InProcessApp with the dialog and opener plug-ins added and two windows,
// main and save_window, which listen to the folder events. Tests queue the dialog answers, call
// commands as a page would, and then read the events, the store, the log and the recorded
// launches.
struct FolderApp : InProcessApp {
    // Borrowed from the plug-ins that the builder takes over, like opener below. Both belong to
    // the app started in the constructor, so neither may be used after restart, which builds the
    // next app without these plug-ins.
    fw::plugins::DialogPlugin* dialogs = nullptr;
    fw::plugins::OpenerPlugin* opener = nullptr;

    explicit FolderApp(std::vector<std::string> more_windows = {})
        : InProcessApp("custom-dir", std::chrono::seconds(20)) {
        fs::create_directories(profile.root / "store");
        auto b = builder();
        auto d = fw::plugins::dialog_plugin();
        dialogs = d.get();
        b.plugin(std::move(d));
        auto o = fw::plugins::opener_plugin();
        opener = o.get();
        b.plugin(std::move(o));
        fw::Context ctx;
        ctx.identity = {"Folder Test", "1.0.0", "com.example.folder-test"};
        ctx.windows = {window_config("main", true), window_config("save_window", true)};
        for (auto& w : more_windows) ctx.windows.push_back(window_config(w, true));
        // The file rules are the program's own configuration, so what pages_reach reports follows
        // the real allow and deny lists.
        ctx.permissions.fs_allow = kelvo::config::permissions().fs_allow;
        ctx.permissions.fs_deny = kelvo::config::permissions().fs_deny;
        start(std::move(b), std::move(ctx));
        // The launcher stores the command line and reports success, so no outside program starts
        // and the commands take their successful path.
        opener->set_launcher([this](const std::vector<std::string>& argv) -> base::Status {
            std::lock_guard l(m_);
            launched_.push_back(argv);
            return {};
        });
        // Every message box is answered from the script (no box is ever drawn here).
        for (int i = 0; i < 32; ++i) (void)dialogs->script_answer({{"dialog", "message"}});
        // main and save_window listen to different sets: migrating goes to main alone here,
        // manual_save_path_changed to save_window alone. Tests of event order depend on these
        // lists.
        listen("main", {"migrating", "migration_progress", "screenshots_folder_changed",
                        "screenshots_refreshed"});
        listen("save_window",
               {"migration_progress", "screenshots_folder_changed", "manual_save_path_changed"});
    }

    // The next folder chooser picks `folder` (none: cancelled).
    void answer(const std::optional<fs::path>& folder) {
        Json a = {{"dialog", "folder"}};
        // Leaving out the paths key is what makes the scripted chooser report a cancel.
        if (folder) a["paths"] = Json::array({folder->string()});
        ASSERT_TRUE(dialogs->script_answer(a));
    }
    // The dialogs of a kind shown so far ("message" or "folder").
    std::vector<Json> shown(const std::string& kind) const {
        // The record covers the whole life of the app, so tests compare its size with an earlier
        // count or look at its last entry.
        std::vector<Json> out;
        for (auto& d : dialogs->shown_dialogs())
            if (d["dialog"] == kind) out.push_back(d);
        return out;
    }
    std::vector<std::string> chooser_titles() const {
        std::vector<std::string> out;
        for (auto& d : shown("folder")) out.push_back(d["title"].get<std::string>());
        return out;
    }

    fs::path documents() const { return profile.root / "Documents"; }
    fs::path shots() const { return documents() / "Shots"; }
    fs::path thumbnails() const { return local_data() / "Thumbnails"; }
    std::optional<Json> stored(const std::string& key) { return store->store()->get(key); }
    // Asks the scope that pages are held to, which works on paths: the file itself need not exist.
    bool pages_reach(const fs::path& p) { return handle().page_file_scope().allows(p); }
    std::vector<std::vector<std::string>> launched() {
        // Copied under the lock, since the launcher may add an entry from another thread while the
        // test reads.
        std::lock_guard l(m_);
        return launched_;
    }
    // The names of the events that reached a window's page, in order.
    std::vector<std::string> event_names(const std::string& window) {
        std::vector<std::string> out;
        for (auto& e : events(window)) out.push_back(e.name);
        return out;
    }
    // Picks `folder` in the next folder chooser and waits for the change to end.
    void change_capture_folder(const fs::path& folder) {
        // The answer has to be queued before the command opens the chooser.
        answer(folder);
        // One change sends migrating twice, true at its start and false at its end. Counting from
        // the number seen before lets a test change the folder several times, and the wait is
        // needed because the command answers before the move is over.
        const auto before = events("main", "migrating").size();
        ASSERT_TRUE(call("choose_screenshots_folder").ok);
        ASSERT_TRUE(wait_for([&] { return events("main", "migrating").size() == before + 2; },
                             std::chrono::seconds(20)));
    }
    // A later run of the program on the same profile: the pages' scope starts again with the
    // program's own folders; the store keeps what it held.
    void restart() {
        // The entries are copied while the first app is still there, since its store goes with it.
        auto kept = store->store()->entries();
        stop();
        auto b = builder();
        fw::Context ctx;
        ctx.identity = {"Folder Test", "1.0.0", "com.example.folder-test"};
        ctx.windows = {window_config("main", true)};
        ctx.permissions.fs_allow = kelvo::config::permissions().fs_allow;
        ctx.permissions.fs_deny = kelvo::config::permissions().fs_deny;
        start(std::move(b), std::move(ctx));
        // Written back after the start, so the new app has granted nothing on their account; a
        // test asks for the grants itself.
        for (auto& [k, v] : kept.items()) store->store()->set(k, v);
    }
    // The user chose `folder` as the capture folder through the program (no migration).
    void chosen(const fs::path& folder) {
        // Goes through the real setter on the loop's thread, which also records the folder as the
        // user's choice. Writing the key with set leaves no such record, and several tests rest on
        // that difference.
        ASSERT_TRUE(
            on_main([&] { return folders::set_custom_screenshots_path(handle(), folder); }));
    }

  private:
    // Guards launched_, which the launcher fills and the test reads.
    std::mutex m_;
    std::vector<std::vector<std::string>> launched_;
};

// ---- folder rules ------------------------------------------------------------------------------

TEST(CaptureFolderRules, SystemFoldersAndNames) {
    Profile profile("custom-dir-rules");
    fs::create_directories(profile.root / "link-target");
    // The link makes a path that looks like the user's but leads into /usr/share. It must count as
    // a system folder, even though the last part, shots, does not exist there.
    fs::create_directory_symlink("/usr/share", profile.root / "to-usr");
    // Folders are compared by whole path parts, so /usrdata is not taken for something under /usr.
    // Some places inside system folders are open to the user: /run/media but not /run/user/0,
    // /dev/shm but not /dev/sda.
    const struct {
        fs::path folder;
        bool system;
    } folder_cases[] = {
        {"/", true},
        {"/usr", true},
        {"/usr/share/x", true},
        {"/etc/", true},
        {"/var/tmp/a", true},
        {profile.root / "to-usr" / "shots", true},
        {"/usrdata/x", false},
        {"/home/u/Documents/Shots", false},
        {"/tmp/x", false},
        {"/media/usb/Shots", false},
        {"/run/media/u/usb/Shots", false},
        {"/run/user/0", true},
        {"/dev/shm/Shots", false},
        {"/dev/sda", true},
        {profile.root / "link-target", false},
    };
    for (auto& c : folder_cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(folders::is_system_folder(c.folder), c.system);
    }
    // The timestamp is the name without one final .png, cut at the underscore: a.png.png gives
    // a.png and a_b.png gives a. The capture's extension comes from the suffix, _gif for .gif and
    // _12s for .mp4; an unknown suffix such as _b leaves the name as it is. The match minds letter
    // case, so x.PNG stays whole.
    const struct {
        const char* thumbnail;
        const char* timestamp;
        const char* capture;
    } name_cases[] = {
        {"1700000000000.png", "1700000000000", "1700000000000.png"},
        {"1700000000000_gif.png", "1700000000000", "1700000000000.gif"},
        {"1700000000000_12s.png", "1700000000000", "1700000000000.mp4"},
        {"a.png.png", "a.png", "a.png.png"},
        {"a_b.png", "a", "a_b.png"},
        {"desktop.ini", "desktop.ini", "desktop.ini"},
        {"x.PNG", "x.PNG", "x.PNG"},
    };
    for (auto& c : name_cases) {
        SCOPED_TRACE(c.thumbnail);
        EXPECT_EQ(folders::thumbnail_timestamp(c.thumbnail), c.timestamp);
        EXPECT_EQ(folders::capture_name_of_thumbnail(c.thumbnail), c.capture);
    }
    // A backslash is an ordinary character in a Linux file name and must not be turned into a
    // separator.
    EXPECT_EQ(folders::stored_form("/home/u/back\\slash"), "/home/u/back\\slash");
}

TEST(CaptureFolderRules, TheCheckMakesTheFolderAndLeavesNoProbe) {
    Profile profile("custom-dir-check");
    // None of the three levels exists yet; the check is expected to make the whole chain.
    const fs::path nested = profile.root / "a" / "b" / "Shots";
    auto check = folders::check_folder_writable(nested.string());
    EXPECT_EQ(check.outcome, folders::FolderCheck::Outcome::writable) << check.error;
    EXPECT_TRUE(fs::is_directory(nested));
    // Writability is tried with a real file, which has to be gone again when the check returns.
    EXPECT_TRUE(names_in(nested).empty());
    // A file of the probe's name is the user's: it survives the check.
    write_file(nested / "__write_test__.tmp", "mine");
    check = folders::check_folder_writable(nested.string());
    EXPECT_EQ(check.outcome, folders::FolderCheck::Outcome::writable) << check.error;
    EXPECT_EQ(names_in(nested), std::vector<std::string>{"__write_test__.tmp"});
    EXPECT_EQ(read_file(nested / "__write_test__.tmp"), "mine");

    write_file(profile.root / "file", "x");
    // The parent is a regular file, so no folder can be made below it, whatever rights the user
    // running the test has.
    check = folders::check_folder_writable((profile.root / "file" / "sub").string());
    EXPECT_EQ(check.outcome, folders::FolderCheck::Outcome::failed);
    // Only the beginning is compared, because the reason after it comes from the system.
    EXPECT_EQ(check.error.rfind("无法创建目录: ", 0), 0u) << check.error;
    EXPECT_EQ(folders::check_folder_writable("/usr/local/Shots").outcome,
              folders::FolderCheck::Outcome::system_folder);
    // A system folder is refused before the step that makes missing folders, so nothing may appear
    // on the disk.
    EXPECT_FALSE(fs::exists("/usr/local/Shots"));
}

// ---- the start-up rule -------------------------------------------------------------------------

TEST(HandleCustomDir, ANewUserGetsShotsInDocumentsGrantedAndRecorded) {
    // Each variant counts as a new user: an empty thumbnail folder is the same as none, and a
    // stored path that is empty or not text is the same as no path. A fresh app for each keeps one
    // variant's store from reaching the next.
    for (const char* variant : {"no thumbnails", "empty thumbnails", "empty text", "a number"}) {
        SCOPED_TRACE(variant);
        FolderApp app;
        const std::string v = variant;
        if (v == "empty thumbnails") fs::create_directories(app.thumbnails());
        if (v == "empty text") app.set("custom_screenshots_path", "");
        if (v == "a number") app.set("custom_screenshots_path", 7);
        auto a = app.call("handle_custom_dir");
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(a.value, nullptr);
        EXPECT_EQ(app.stored("custom_screenshots_path"), Json(app.shots().string()));
        EXPECT_EQ(app.stored("use_custom_screenshots_path"), Json(true));
        EXPECT_TRUE(fs::is_directory(app.shots()));
        EXPECT_TRUE(names_in(app.shots()).empty());
        // No such file exists; the check shows that the grant covers whatever is saved in the
        // folder later.
        EXPECT_TRUE(app.pages_reach(app.shots() / "1.png"));
        EXPECT_TRUE(app.log.has("INFO 新用户，启用自定义路径"));
        EXPECT_TRUE(
            app.log.has("INFO 初始化自定义截图路径为Documents/Shots: " + app.shots().string()));
        // The record lies where no page reaches.
        const fs::path record = app.local_data() / ".native" / "chosen_folders.json";
        // The record must exist and stay out of the pages' reach, since it decides which stored
        // folders are granted again. A page that could write it could name any folder as chosen.
        EXPECT_TRUE(fs::exists(record));
        EXPECT_FALSE(app.pages_reach(record));
    }
}

TEST(HandleCustomDir, AnExistingUserGetsNothingWritten) {
    FolderApp app;
    // One thumbnail is enough to count as an existing user. With the folder merely empty, the test
    // above expects the default folder to be set.
    write_file(app.thumbnails() / "1700000000000.png", "t");
    ASSERT_TRUE(app.call("handle_custom_dir").ok);
    // Both keys stay absent, not just empty, and no Shots folder is made.
    EXPECT_FALSE(app.stored("custom_screenshots_path"));
    EXPECT_FALSE(app.stored("use_custom_screenshots_path"));
    EXPECT_FALSE(fs::exists(app.shots()));
    EXPECT_TRUE(app.log.has("INFO 老用户，不启用自定义路径"));
}

TEST(HandleCustomDir, AStoredFolderIsGrantedAgainOnlyWhenTheUserChoseIt) {
    FolderApp app;
    const fs::path chosen = app.profile.root / "drive" / "Shots";
    // The setter makes the folder and records it, so the removal that follows leaves a recorded
    // choice whose folder is gone.
    app.chosen(chosen);
    // Unplugged: nothing checks or makes it; it is granted again and stays.
    fs::remove_all(app.profile.root / "drive");
    // Cleared so that the lines checked next come from this call and not from choosing the folder.
    app.log.clear();
    ASSERT_TRUE(app.call("handle_custom_dir").ok);
    EXPECT_TRUE(app.log.has("INFO 用户已设置自定义路径"));
    EXPECT_TRUE(app.log.has("INFO 成功恢复自定义截图路径权限: " + chosen.string() + "/**"));
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(app.stored("custom_screenshots_path"), Json(chosen.string()));

    // A folder inside the local data folder is the pages' already.
    app.set("custom_screenshots_path", (app.local_data() / "mine").string());
    app.log.clear();
    ASSERT_TRUE(app.call("handle_custom_dir").ok);
    // The whole log is compared, which proves that no grant was tried: one would have left a line
    // of its own, as in the case before.
    EXPECT_EQ(app.log.lines(), std::vector<std::string>{"INFO 用户已设置自定义路径"});

    // A folder that a page wrote into the store is not the user's choice: it is not granted,
    // and the default takes its place.
    const fs::path planted = app.profile.root / ".ssh";
    fs::create_directories(planted);
    // Written straight into the store, so the folder has no entry among the recorded choices. That
    // it exists on the disk must not help it.
    app.set("custom_screenshots_path", planted.string());
    ASSERT_TRUE(app.call("handle_custom_dir").ok);
    EXPECT_FALSE(app.pages_reach(planted / "id_rsa"));
    EXPECT_EQ(app.stored("custom_screenshots_path"), Json(app.shots().string()));
    EXPECT_TRUE(app.log.contains("WARN 恢复自定义截图路径权限失败: " + planted.string()));
}

// ---- the setters -------------------------------------------------------------------------------

TEST(FolderSetters, RefusalsShowTheirBoxAndChangeNoKey) {
    FolderApp app;
    // A regular file in the place of a parent folder makes the third case fail when the folder is
    // to be made.
    write_file(app.profile.root / "a-file", "x");
    // manual picks the setter, and with it the wording of the refusal. The last text stops where
    // the system's own reason begins, which is why the check below compares beginnings.
    const struct {
        std::string folder;
        bool manual;
        const char* title;
        std::string text;
    } cases[] = {
        {"/usr/share/Shots", false, "系统目录",
         "系统目录 \"/usr/share/Shots\" 无法设置为图库路径。\n\n请选择其他目录。"},
        {"/etc", true, "系统目录",
         "系统目录 \"/etc\" 无法设置为手动保存路径。\n\n请选择其他目录。"},
        {(app.profile.root / "a-file" / "x").string(), false, "权限错误",
         "无法访问目录：" + (app.profile.root / "a-file" / "x").string() +
             "\n\n错误：无法创建目录: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The boxes of earlier cases stay in the record, so each case waits for exactly one more.
        const auto before = app.shown("message").size();
        auto s = app.on_main([&] {
            return c.manual ? folders::set_manual_save_path(app.handle(), c.folder)
                            : folders::set_custom_screenshots_path(app.handle(), c.folder);
        });
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().rfind(c.text, 0), 0u) << s.error();
        // The setter returns without waiting for its box, so the box may be recorded a moment
        // after the error is back.
        ASSERT_TRUE(wait_for([&] { return app.shown("message").size() == before + 1; }));
        auto box = app.shown("message").back();
        EXPECT_EQ(box["title"], c.title);
        // The caller's error and the text shown to the user are the same string.
        EXPECT_EQ(box["text"], s.error());
        EXPECT_EQ(box["kind"], "error");
    }
    EXPECT_FALSE(app.stored("custom_screenshots_path"));
    EXPECT_FALSE(app.stored("manual_save_path"));
}

TEST(FolderSetters, TheManualSaveFolderPickerStoresAnnouncesAndIgnoresTheSameFolder) {
    FolderApp app;
    const fs::path folder = app.profile.root / "saved";
    // events_after is the total number of change events expected once this pick is done, not the
    // number it adds.
    auto pick = [&](std::optional<fs::path> p, std::size_t events_after) {
        app.answer(p);
        auto a = app.call("choose_manual_save_path");
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.value, nullptr);
        EXPECT_TRUE(wait_for([&] {
            return app.events("save_window", "manual_save_path_changed").size() >= events_after;
        }));
    };
    // A cancel is announced too, with an empty text, so it counts as the first event.
    pick(std::nullopt, 1);
    pick(folder, 2);
    // The same folder again writes nothing and sends nothing: the cancel after it is the next
    // event.
    pick(folder, 2);
    // The count was already 2 before the repeated pick, so that call could return at once. Had it
    // sent an event of its own, this cancel would bring the total to 4 and the exact count below
    // would fail.
    pick(std::nullopt, 3);
    auto changed = app.events("save_window", "manual_save_path_changed");
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed[0].payload, "");
    EXPECT_EQ(changed[1].payload, folder.string());
    EXPECT_EQ(changed[2].payload, "");
    // The last pick was a cancel, and the stored folder is still there: cancelling announces an
    // empty path but clears no setting.
    EXPECT_EQ(app.stored("manual_save_path"), Json(folder.string()));
    EXPECT_TRUE(app.pages_reach(folder / "kl_1.png"));
    // Four picks opened four choosers, so the repeated folder was recognised after the choice and
    // not before it.
    EXPECT_EQ(app.chooser_titles(), std::vector<std::string>(4, "选择手动保存路径"));
}

TEST(FolderSetters, TheStartUpGrantsBothChosenFoldersAndNoPlantedOne) {
    // Both folders lie outside the profile, whose removal does not reach them, so the test deletes
    // them itself at the end.
    const fs::path chosen_custom = "/tmp/kelvo-custom-dir-chosen-a";
    const fs::path chosen_manual = "/tmp/kelvo-custom-dir-chosen-b";
    {
        FolderApp app;
        app.chosen(chosen_custom);
        ASSERT_TRUE(app.on_main(
            [&] { return folders::set_manual_save_path(app.handle(), chosen_manual.string()); }));
        // The scope of the new app knows nothing of the earlier grants. The check after it
        // confirms this, as the test would otherwise pass without any new grant.
        app.restart();
        EXPECT_FALSE(app.pages_reach(chosen_custom / "x"));
        app.on_main([&] { folders::regrant_chosen_folders(app.handle()); });
        EXPECT_TRUE(app.pages_reach(chosen_custom / "x"));
        EXPECT_TRUE(app.pages_reach(chosen_manual / "x"));
        // What a page writes instead is not granted.
        app.store->store()->set("manual_save_path", "/root");
        app.on_main([&] { folders::regrant_chosen_folders(app.handle()); });
        EXPECT_FALSE(app.pages_reach("/root/x"));
        EXPECT_TRUE(app.log.contains("WARN 恢复文件夹权限失败 manual_save_path"));
    }
    fs::remove_all(chosen_custom);
    fs::remove_all(chosen_manual);
}

// ---- folder and file commands ------------------------------------------------------------------

TEST(FolderCommands, OpenFoldersAndFilesWithTheSystem) {
    FolderApp app;
    app.chosen(app.shots());
    // The chosen folder is deleted so that the command has to make it again before it opens it.
    fs::remove_all(app.shots());
    // The path argument has no effect: the launch recorded below names the capture folder.
    auto a = app.call("open_screenshots_folder", {{"path", "/ignored"}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, Json({{"status", true}, {"message", "打开成功"}}));
    // The reply's first key must be status, so the order of the keys is checked apart from their
    // values.
    EXPECT_EQ(a.value.begin().key(), "status");
    EXPECT_TRUE(fs::is_directory(app.shots()));
    ASSERT_EQ(app.launched().size(), 1u);
    // The folder is an argument of its own behind xdg-open, so no shell gets to split or interpret
    // it.
    EXPECT_EQ(app.launched()[0], (std::vector<std::string>{"xdg-open", app.shots().string()}));

    // No manual folder: nothing is started and the reply says so.
    a = app.call("open_manual_save_folder");
    EXPECT_EQ(a.value["status"], false);
    EXPECT_EQ(app.launched().size(), 1u);

    // The name is full of characters that a shell would act on. It must arrive as one unchanged
    // argument.
    const fs::path odd = app.shots() / "a b&c;$(touch x)%PATH%'\"`|.mp4";
    write_file(odd, "video");
    const struct {
        std::string path;
        Json reply;
        bool starts;
    } cases[] = {
        {odd.string(), {{"status", true}, {"message", "打开成功"}}, true},
        {(app.shots() / "missing.mp4").string(),
         {{"status", false}, {"message", "文件不存在"}},
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = app.launched().size();
        a = app.call("open_file_with_system", {{"filePath", c.path}});
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.value, c.reply);
        // A file that does not exist is answered with a message and starts nothing, so the number
        // of launches must stand still.
        ASSERT_EQ(app.launched().size(), before + (c.starts ? 1 : 0));
        if (c.starts) {
            EXPECT_EQ(app.launched().back(), (std::vector<std::string>{"xdg-open", c.path}));
        }
    }
    // If a shell had run the touch x inside the name, a file x could have appeared here.
    EXPECT_FALSE(fs::exists(app.shots() / "x"));
    // Outside the pages' reach: refused, nothing started.
    const auto before = app.launched().size();
    a = app.call("open_file_with_system", {{"filePath", "/etc/hostname"}});
    // The refusal is an ordinary reply with status false and not a failed call, so the page can
    // show its message.
    EXPECT_EQ(a.value["status"], false);
    EXPECT_NE(a.value["message"].get<std::string>().find("forbidden path"), std::string::npos);
    EXPECT_EQ(app.launched().size(), before);
}

TEST(FolderCommands, CopyAFileToTheClipboardAndRemoveFilesWithRetries) {
    FolderApp app;
    // Straight and typographic quotes in the name check that the path reaches the clipboard as it
    // is.
    const fs::path video = app.local_data() / "ScreenRecordings" / "it's ‘quoted’.mp4";
    write_file(video, "v");
    auto a = app.call("copy_file_to_clipboard", {{"path", video.string()}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(app.clipboard->files(), std::vector<fs::path>{video});
    a = app.call("copy_file_to_clipboard", {{"path", (video.string() + ".gone")}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().rfind("复制文件到剪贴板失败: ", 0), 0u);
    EXPECT_TRUE(app.log.contains("ERROR 复制文件到剪贴板失败: "));

    // A file that is already missing gives false as a normal answer, while a removal gives true.
    // An error is kept for a path that is there and cannot be removed.
    a = app.call("safe_remove_file", {{"filePath", (video.string() + ".gone")}});
    EXPECT_EQ(a.value, false);
    a = app.call("safe_remove_file", {{"filePath", video.string()}});
    EXPECT_EQ(a.value, true);
    EXPECT_FALSE(fs::exists(video));
    // A link is removed as the link; what it points to stays.
    const fs::path outside = app.profile.root / "outside.png";
    write_file(outside, "o");
    fs::create_directories(app.thumbnails());
    // The target lies outside the thumbnail folder, so following the link would delete a file that
    // was not asked for.
    fs::create_symlink(outside, app.thumbnails() / "link.png");
    a = app.call("safe_remove_file", {{"filePath", (app.thumbnails() / "link.png").string()}});
    EXPECT_EQ(a.value, true);
    EXPECT_TRUE(fs::exists(outside));
    // A folder fails every attempt ...
    fs::create_directories(app.thumbnails() / "folder");
    a = app.call("safe_remove_file", {{"filePath", (app.thumbnails() / "folder").string()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().rfind("删除文件失败: ", 0), 0u);
    // ... unless it is gone after a failed attempt.
    // The folder goes once the first attempt has said so on standard output.
    int out[2];
    // Standard output is led into a pipe so that the test can tell when the first attempt has
    // failed. A fixed delay could fall before the first attempt or after the last.
    ASSERT_EQ(::pipe(out), 0);
    // Text still buffered belongs to the old output and has to leave before the descriptor is
    // exchanged.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    std::thread remover([&] {
        std::string seen;
        char buffer[256];
        // One read may bring only part of the message, so the pieces are collected and searched as
        // a whole. When two retries are left, the first attempt is over and the folder can go.
        while (seen.find("剩余重试次数: 2") == std::string::npos) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        fs::remove(app.thumbnails() / "folder");
        // Reading goes on until the write end closes; otherwise a full pipe could block the app's
        // next line of output.
        while (::read(out[0], buffer, sizeof buffer) > 0) {
        }
    });
    a = app.call("safe_remove_file", {{"filePath", (app.thumbnails() / "folder").string()}});
    // The order matters: flush what is left into the pipe, put the old output back, close the last
    // write end so that the reader sees the end of the stream, and only then join. Joining earlier
    // would wait forever.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(out[1]);
    remover.join();
    ::close(out[0]);
    // The folder was gone at a later attempt, and that counts as removed even though this command
    // did not delete it.
    EXPECT_EQ(a.value, true);
    a = app.call("safe_remove_file", {{"filePath", "/etc/hostname"}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(fs::exists("/etc/hostname"));
}

// ---- change and migration ----------------------------------------------------------------------

// Thumbnails and their captures in the local data folders: a capture, a GIF, an MP4 beside a GIF
// of the same stamp, a thumbnail without a capture.
void seed_local(FolderApp& app) {
    // Four files follow from these thumbnails: 1700000000001.png, the PNG and the GIF of
    // 1700000000002, and 1700000000003.mp4. The GIF of 1700000000003 stays because the MP4 is
    // taken as the recording of that moment, and unrelated.png stays because no thumbnail names
    // it. Tests that use this set count four moves.
    const fs::path local = app.local_data();
    write_file(app.thumbnails() / "1700000000001.png", "t1");
    write_file(local / "Screenshots" / "1700000000001.png", "png1");
    write_file(app.thumbnails() / "1700000000002_gif.png", "t2");
    write_file(local / "ScreenRecordings" / "1700000000002.gif", "gif2");
    write_file(local / "Screenshots" / "1700000000002.png", "png2");
    write_file(app.thumbnails() / "1700000000003_12s.png", "t3");
    write_file(local / "ScreenRecordings" / "1700000000003.mp4", "mp4-3");
    write_file(local / "ScreenRecordings" / "1700000000003.gif", "gif3");
    write_file(app.thumbnails() / "1700000000004.png", "t4");
    write_file(local / "Screenshots" / "unrelated.png", "u");
}

TEST(FolderChange, FromTheLocalFoldersWithProgressEventsInOrderAndPinsClosed) {
    // One window has the pin prefix and the other has not, which shows that a change closes the
    // pins and leaves other windows open.
    FolderApp app({"pin_panel_1700000000001", "preview_other"});
    seed_local(app);
    const fs::path target = app.profile.root / "Pictures" / "Mine";
    app.change_capture_folder(target);

    EXPECT_EQ(names_in(target),
              (std::vector<std::string>{"1700000000001.png", "1700000000002.gif",
                                        "1700000000002.png", "1700000000003.mp4"}));
    EXPECT_EQ(read_file(target / "1700000000003.mp4"), "mp4-3");
    EXPECT_EQ(names_in(app.local_data() / "ScreenRecordings"),
              std::vector<std::string>{"1700000000003.gif"});
    EXPECT_EQ(names_in(app.local_data() / "Screenshots"),
              std::vector<std::string>{"unrelated.png"});
    // Thumbnails are not moved; all four stay in the local data folder, also the one without a
    // capture.
    EXPECT_EQ(names_in(app.thumbnails()).size(), 4u);
    EXPECT_EQ(app.stored("custom_screenshots_path"), Json(target.string()));

    // The two migrating events enclose all the others, and the change of folder is announced after
    // the last file and before the end.
    const std::vector<std::string> main_order = {"migrating",          "migration_progress",
                                                 "migration_progress", "migration_progress",
                                                 "migration_progress", "screenshots_folder_changed",
                                                 "migrating"};
    EXPECT_EQ(app.event_names("main"), main_order);
    auto on_main_window = app.events("main");
    EXPECT_EQ(on_main_window.front().payload, true);
    EXPECT_EQ(on_main_window.back().payload, false);
    // Index 5 follows migrating at 0 and the four progress events at 1 to 4.
    EXPECT_EQ(on_main_window[5].payload, target.string());
    auto progress = app.events("save_window", "migration_progress");
    ASSERT_EQ(progress.size(), 4u);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        SCOPED_TRACE(i);
        // The order of the timestamps among themselves is not fixed, so the name is taken from the
        // event and put into the expected value; the counters are compared exactly.
        const std::string file = progress[i].payload.value("file_name", "");
        files.push_back(file);
        // With four files, current and success_count run from 1 to 4, and migrate_done is true
        // only at i == 3.
        const Json expected = {{"current", i + 1},       {"total", 4},
                               {"file_name", file},      {"progress_type", "from_thumbnails"},
                               {"success_count", i + 1}, {"error_count", 0},
                               {"migrate_done", i == 3}};
        EXPECT_EQ(progress[i].payload, expected);
        EXPECT_EQ(progress[i].payload, app.events("main", "migration_progress")[i].payload);
    }
    // A thumbnail's capture goes before its recording.
    auto at = [&](const char* f) {
        // The position in the order of sending, so this has to be used before the list is sorted.
        return std::find(files.begin(), files.end(), f) - files.begin();
    };
    EXPECT_LT(at("1700000000002.png"), at("1700000000002.gif"));
    // Sorted only now, to match the sorted listing of the target: each file reported is there, and
    // each file there was reported once.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, names_in(target));
    EXPECT_EQ(app.event_names("save_window").back(), "screenshots_folder_changed");
    EXPECT_FALSE(app.seen("pin_panel_1700000000001").exists);
    EXPECT_TRUE(app.seen("preview_other").exists);
    EXPECT_TRUE(app.launched().empty());  // not asked to open it
}

// A large gallery: the pages show a whole percentage, so the progress goes out when it changes
// (and for the first and the last file), not once per file.
TEST(FolderChange, ALargeGallerySendsTheProgressAsThePercentageMoves) {
    FolderApp app;
    // With 450 files one file is about 0.22 percent, so a new whole percentage comes every four or
    // five files.
    constexpr int kFiles = 450;
    for (int i = 0; i < kFiles; ++i) {
        // Counting up from a 13-digit number keeps the stamps unique and equally long.
        const std::string stamp = std::to_string(1700000000000LL + i);
        write_file(app.thumbnails() / (stamp + ".png"), "t");
        write_file(app.local_data() / "Screenshots" / (stamp + ".png"), "png");
    }
    app.change_capture_folder(app.profile.root / "Pictures" / "Many");
    EXPECT_EQ(names_in(app.profile.root / "Pictures" / "Many").size(), std::size_t{kFiles});

    auto progress = app.events("save_window", "migration_progress");
    ASSERT_FALSE(progress.empty());
    // The limit is one event for each whole number from 0 to 100, which is 101, and one more for
    // the last file: file 448 already rounds to 100 (99.56), and file 450 is sent as well.
    EXPECT_LE(progress.size(), 102u);
    EXPECT_EQ(progress.size(), app.events("main", "migration_progress").size());
    EXPECT_EQ(progress.front().payload.value("current", 0), 1);
    // The default is the opposite of what is expected, here and for the last event, so a missing
    // key fails the check instead of passing it.
    EXPECT_FALSE(progress.front().payload.value("migrate_done", true));
    EXPECT_EQ(progress.back().payload.value("current", 0), kFiles);
    EXPECT_EQ(progress.back().payload.value("success_count", 0), kFiles);
    EXPECT_TRUE(progress.back().payload.value("migrate_done", false));
    // The shown percentage never jumps: every whole number on the way is sent.
    long shown = -1;
    int current = 0;
    for (const auto& e : progress) {
        const int now = e.payload.value("current", 0);
        EXPECT_GT(now, current);
        current = now;
        // Rounded to the nearest whole number: file 2 gives 0.44 and shows 0, file 3 gives 0.67
        // and shows 1.
        const long percent = std::lround(100.0 * now / kFiles);
        // shown starts at -1, meaning nothing was sent yet, so the first event has no predecessor
        // to be compared with.
        if (shown >= 0) {
            EXPECT_LE(percent - shown, 1) << now;
        }
        shown = percent;
    }
}

TEST(FolderChange, FromThePreviousFolderNeverOverwritesAndKeepsTheSameFolderWhole) {
    FolderApp app;
    const fs::path old_folder = app.profile.root / "old";
    // Chosen through the setter, so the files may be taken from this folder. A path merely written
    // into the store would not be used as a source.
    app.chosen(old_folder);
    for (const char* t : {"1700000000001.png", "1700000000002_gif.png", "1700000000003_12s.png",
                          "a_b.png", "1700000000005.png", "1700000000006.png"})
        write_file(app.thumbnails() / t, "t");
    for (const char* f : {"1700000000001.png", "1700000000002.gif", "1700000000003.mp4", "a_b.png",
                          "1700000000005.png", "1700000000006.png", "other.txt"})
        write_file(old_folder / f, std::string("old ") + f);
    // The new folder is filled beforehand to provoke two name clashes: 1700000000005.png with
    // other content and 1700000000006.png with the same content.
    const fs::path new_folder = app.profile.root / "new";
    // Already taken in the new folder: by another file, and by the same content.
    write_file(new_folder / "1700000000005.png", "someone else's");
    write_file(new_folder / "1700000000006.png", "old 1700000000006.png");

    // The same folder through a link, or spelt with a trailing separator: nothing happens.
    fs::create_directory_symlink(old_folder, app.profile.root / "old-link");
    // Both spellings lead to the folder in use. Treating either as a new one would move the files
    // onto themselves.
    for (const fs::path& same :
         {app.profile.root / "old-link", fs::path(old_folder.string() + "/")}) {
        app.answer(same);
        ASSERT_TRUE(app.call("choose_screenshots_folder", {{"openAfterChoose", true}}).ok);
        ASSERT_TRUE(wait_for([&] { return app.log.contains("所选文件夹与当前图库文件夹相同"); }));
        // Cleared so that the second spelling has to log its own line and cannot pass on the first
        // one's.
        app.log.clear();
    }
    // All seven files are still there, and no event was sent and nothing opened, although opening
    // was asked for.
    EXPECT_EQ(names_in(old_folder).size(), 7u);
    EXPECT_TRUE(app.events("main").empty());
    EXPECT_TRUE(app.launched().empty());

    app.answer(new_folder);
    ASSERT_TRUE(app.call("choose_screenshots_folder", {{"openAfterChoose", true}}).ok);
    ASSERT_TRUE(wait_for([&] { return app.events("main", "migrating").size() == 2; }));
    // What remains is the file whose name was taken by other content, and other.txt, which no
    // thumbnail names. The old copy of 1700000000006.png is gone, since the same bytes were
    // already in the new folder.
    EXPECT_EQ(names_in(old_folder), (std::vector<std::string>{"1700000000005.png", "other.txt"}));
    EXPECT_EQ(read_file(new_folder / "1700000000005.png"), "someone else's");
    EXPECT_EQ(read_file(old_folder / "1700000000005.png"), "old 1700000000005.png");
    EXPECT_EQ(read_file(new_folder / "1700000000003.mp4"), "old 1700000000003.mp4");
    EXPECT_EQ(read_file(new_folder / "a_b.png"), "old a_b.png");
    auto progress = app.events("save_window", "migration_progress");
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress.back().payload["progress_type"], "from_custom_path");
    // Six files were planned. The clash with different content is the one error; the file already
    // present with the same content counts among the five successes.
    EXPECT_EQ(progress.back().payload["success_count"], 5);
    EXPECT_EQ(progress.back().payload["error_count"], 1);
    EXPECT_EQ(progress.back().payload["migrate_done"], true);
    // Only the previous folder's events go to the settings window; main sees the change.
    EXPECT_EQ(app.event_names("main"),
              (std::vector<std::string>{"migrating", "screenshots_folder_changed", "migrating"}));
    // One launch in all: the refused picks before it added none, and this change opened the new
    // folder once.
    ASSERT_EQ(app.launched().size(), 1u);
    EXPECT_EQ(app.launched()[0], (std::vector<std::string>{"xdg-open", new_folder.string()}));
    EXPECT_TRUE(
        app.log.contains("WARN 移动文件失败 " + (old_folder / "1700000000005.png").string()));
}

TEST(FolderChange, AcrossFileSystemsEveryFileEndsUpOnceWithItsTimes) {
    if (!fs::is_directory(kShm)) GTEST_SKIP() << "no " << kShm;
    FolderApp app;
    struct stat here {
    }, there{};
    ASSERT_EQ(::stat(app.profile.root.c_str(), &here), 0);
    ASSERT_EQ(::stat(kShm, &there), 0);
    // On one device a plain rename would do the move, and the copy between file systems would not
    // be tried at all, so the test is skipped.
    if (here.st_dev == there.st_dev) GTEST_SKIP() << kShm << " is on the same file system";
    seed_local(app);
    const fs::path recording = app.local_data() / "ScreenRecordings" / "1700000000003.mp4";
    // A fixed time that differs from the moment the file was written. A copy that did not carry
    // the time over would show up in the comparison.
    const auto old_time = fs::file_time_type(std::chrono::seconds(1700000000));
    fs::last_write_time(recording, old_time);
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path target = fs::path(kShm) / ("kelvo-custom-dir-" + std::to_string(::getpid()));
    app.change_capture_folder(target);
    // A copy left under a temporary name would make more than four entries here.
    EXPECT_EQ(names_in(target).size(), 4u);
    EXPECT_EQ(read_file(target / "1700000000003.mp4"), "mp4-3");
    EXPECT_EQ(fs::last_write_time(target / "1700000000003.mp4"), old_time);
    // After a copy the source has to be deleted as well, or the gallery would hold the file twice.
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(app.local_data() / "Screenshots" / "1700000000001.png"));
    // The target is outside the profile and is removed here.
    fs::remove_all(target);
}

TEST(FolderChange, RefusedCancelledOrFromAFolderThePagesPlanted) {
    // An open preview_window is the condition that blocks a change of folder.
    FolderApp app({"preview_window"});
    auto a = app.call("choose_screenshots_folder");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value, "请先关闭预览或编辑窗口");
    ASSERT_TRUE(wait_for([&] { return app.shown("message").size() == 1; }));
    EXPECT_EQ(app.shown("message")[0]["title"], "提示");
    EXPECT_EQ(app.shown("message")[0]["kind"], "warning");
    // The refusal comes before the chooser, so the user is not asked for a folder that would then
    // be turned down.
    EXPECT_TRUE(app.chooser_titles().empty());
    // Without the window the next calls get as far as the chooser.
    app.on_main([&] { (void)app.handle().get_window("preview_window")->destroy(); });

    app.answer(std::nullopt);
    ASSERT_TRUE(app.call("choose_screenshots_folder").ok);
    ASSERT_TRUE(wait_for([&] { return app.chooser_titles().size() == 1; }));
    EXPECT_EQ(app.chooser_titles()[0], "选择截图保存文件夹");

    // A page wrote a folder of the user's into the store and thumbnails named after its files.
    const fs::path planted = app.profile.root / ".ssh";
    write_file(planted / "id_rsa", "secret");
    // The thumbnail has the same name as the file in the planted folder. If that folder were
    // accepted as the source, the migration would plan id_rsa for moving.
    write_file(app.thumbnails() / "id_rsa", "t");
    app.set("custom_screenshots_path", planted.string());
    const fs::path target = app.profile.root / "new";
    app.change_capture_folder(target);
    EXPECT_EQ(read_file(planted / "id_rsa"), "secret");
    EXPECT_FALSE(fs::exists(target / "id_rsa"));
    // No migration_progress reached the window, so no file was planned, while the change to the
    // new folder itself went through.
    EXPECT_TRUE(app.event_names("save_window") ==
                std::vector<std::string>{"screenshots_folder_changed"});
}

TEST(FolderChange, ThePageMigrationAnswersWhenDoneAndReportsFailures) {
    FolderApp app;
    auto a = app.call("migrate_files_to_custom_path", {{"targetPath", "/etc"}});
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.value.get<std::string>().find("forbidden path"), std::string::npos);
    // Resetting returns the default folder, which pages may then use as a target, unlike /etc
    // above.
    auto reset = app.call("reset_custom_screenshots_path");
    ASSERT_TRUE(reset.ok);
    EXPECT_EQ(reset.value, app.shots().string());
    a = app.call("migrate_files_to_custom_path", {{"targetPath", reset.value}});
    EXPECT_EQ(a.value, true);  // no thumbnails: nothing to do
    EXPECT_TRUE(app.events("main", "migration_progress").empty());

    seed_local(app);
    // Takes the name of one planned file with other content, so exactly one of the four moves must
    // fail.
    write_file(app.shots() / "1700000000001.png", "taken");
    a = app.call("migrate_files_to_custom_path", {{"targetPath", reset.value}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // The call succeeds and its value false says that not every file was moved. ok alone therefore
    // does not tell a page that the migration was complete.
    EXPECT_EQ(a.value, false);
    auto progress = app.events("main", "migration_progress");
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back().payload["error_count"], 1);
    // The last event is marked as done even when files have failed, so a page waiting for it does
    // not hang.
    EXPECT_EQ(progress.back().payload["migrate_done"], true);
    // Both sides of the clash keep their content: the target is not overwritten and the source is
    // not deleted.
    EXPECT_EQ(read_file(app.shots() / "1700000000001.png"), "taken");
    EXPECT_EQ(read_file(app.local_data() / "Screenshots" / "1700000000001.png"), "png1");
}

// The files of a timestamp follow from it alone: several thumbnails of one plan them once.
TEST(FolderChange, ThumbnailsOfOneTimestampMoveItsFilesOnce) {
    FolderApp app;
    // Three thumbnails with different suffixes share one timestamp, and two files carry it.
    for (const char* t : {"1700000000002.png", "1700000000002_gif.png", "1700000000002_3s.png"})
        write_file(app.thumbnails() / t, "t");
    write_file(app.local_data() / "Screenshots" / "1700000000002.png", "png2");
    write_file(app.local_data() / "ScreenRecordings" / "1700000000002.gif", "gif2");
    auto reset = app.call("reset_custom_screenshots_path");
    ASSERT_TRUE(reset.ok);
    auto a = app.call("migrate_files_to_custom_path", {{"targetPath", reset.value}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, true);
    EXPECT_EQ(names_in(app.shots()),
              (std::vector<std::string>{"1700000000002.gif", "1700000000002.png"}));
    auto progress = app.events("main", "migration_progress");
    ASSERT_EQ(progress.size(), 2u);
    // The total is 2 and not a multiple of it. Planning the files again for each thumbnail would
    // try to move files that are already gone.
    EXPECT_EQ(progress.back().payload["total"], 2);
    EXPECT_EQ(progress.back().payload["success_count"], 2);
    EXPECT_EQ(progress.back().payload["migrate_done"], true);
}

// ---- thumbnail clean-up ------------------------------------------------------------------------

// Folder changes picked while a migration runs wait for it and then move the files from where
// it put them; the clean-up asked for meanwhile removes nothing. Whatever order the waiting
// changes take, every file ends up in the folder that the setting names.
TEST(FolderChange, ChangesDuringAMigrationWaitTheirTurnAndLoseNothing) {
    FolderApp app;
    seed_local(app);
    const auto thumbnails = names_in(app.thumbnails());
    // The test takes the migration turn itself and so stands in for a running migration. The
    // optional lets it give the turn back at a chosen moment.
    std::optional<std::unique_lock<std::mutex>> running(folders::wait_for_migration_turn());

    const fs::path a = app.profile.root / "A", b = app.profile.root / "B";
    // Each answer is queued and its chooser awaited before the next one, so the first change is
    // sure to get folder A and the second folder B.
    for (std::size_t i = 0; i < 2; ++i) {
        app.answer(i == 0 ? a : b);
        ASSERT_TRUE(app.call("choose_screenshots_folder").ok);
        ASSERT_TRUE(wait_for([&] { return app.shown("folder").size() == i + 1; }));
    }
    // Both changes must have logged that they are waiting before the turn is released; otherwise
    // the test might not cover two waiting changes.
    ASSERT_TRUE(wait_for([&] {
        const auto lines = app.log.lines();
        return std::count(lines.begin(), lines.end(),
                          "INFO 上一次图库迁移尚未完成，完成后再更改图库文件夹") == 2;
    }));
    EXPECT_TRUE(app.events("main", "migrating").empty());
    // The clean-up does not wait but refuses at once. In the middle of a move a capture may be in
    // neither folder that it looks at, and its thumbnail would seem orphaned.
    auto refused = app.call("reflash_screenshots");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "正在迁移图库文件，请稍后再刷新");
    EXPECT_EQ(names_in(app.thumbnails()), thumbnails);

    // Gives the turn back, after which the waiting changes run one after the other.
    running.reset();
    // Two events for each of the two changes.
    ASSERT_TRUE(wait_for([&] { return app.events("main", "migrating").size() == 4; },
                         std::chrono::seconds(20)));
    const auto names = app.event_names("main");
    // The first seven events belong to one change from the local folders, complete up to its
    // closing migrating. The second change does not mix its events into them.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
              (std::vector<std::string>{"migrating", "migration_progress", "migration_progress",
                                        "migration_progress", "migration_progress",
                                        "screenshots_folder_changed", "migrating"}));
    const auto setting = app.stored("custom_screenshots_path");
    ASSERT_TRUE(setting && (*setting == Json(a.string()) || *setting == Json(b.string())));
    // Which change ran last is left open, so the folders are named after the stored setting and
    // the checks hold for both orders.
    const fs::path last = setting->get<std::string>(), other = last == a ? b : a;
    // The second change moves what the thumbnails name from the first one's folder: a capture
    // beside a GIF of the same moment has no thumbnail of its own and stays there.
    EXPECT_EQ(names_in(last), (std::vector<std::string>{"1700000000001.png", "1700000000002.gif",
                                                        "1700000000003.mp4"}));
    EXPECT_EQ(names_in(other), std::vector<std::string>{"1700000000002.png"});
    // Only the thumbnail that stood for nothing from the start goes.
    ASSERT_EQ(app.call("reflash_screenshots").value, nullptr);
    EXPECT_EQ(names_in(app.thumbnails()),
              (std::vector<std::string>{"1700000000001.png", "1700000000002_gif.png",
                                        "1700000000003_12s.png"}));
}

TEST(ThumbnailCleanUp, KeepsWhatAFileStandsBehindAndNothingWhileTheFolderIsMissing) {
    FolderApp app;
    auto a = app.call("reflash_screenshots");
    EXPECT_EQ(a.value, nullptr);
    EXPECT_TRUE(app.log.has("INFO Thumbnails目录不存在，无需清理"));
    EXPECT_TRUE(app.events("main", "screenshots_refreshed").empty());

    const fs::path custom = app.profile.root / "custom";
    app.chosen(custom);
    // All three have the suffix of a video, but behind them are an MP4, a GIF and a PNG. Any of
    // the three keeps its thumbnail, whatever the suffix says.
    const char* kept[] = {"1700000000001_12s.png", "1700000000002_12s.png",
                          "1700000000003_12s.png"};
    write_file(custom / "1700000000001.mp4", "v");
    write_file(custom / "1700000000002.gif", "g");
    write_file(custom / "1700000000003.png", "p");
    // A .mov of the same timestamp is not a capture the clean-up knows, so the thumbnail of
    // 1700000000005 must go.
    write_file(custom / "1700000000005.mov", "m");
    // This capture lies in the local folder while a custom folder is set, so it does not count and
    // its thumbnail goes too, until the setting is emptied further down.
    write_file(app.local_data() / "Screenshots" / "1700000000004.png", "local");
    for (const char* t : kept) write_file(app.thumbnails() / t, "t");
    for (const char* t : {"1700000000004.png", "1700000000005_3s.png", "desktop.ini"})
        write_file(app.thumbnails() / t, "t");
    fs::create_directories(app.thumbnails() / "sub");

    // The capture folder unplugged: every thumbnail would look orphaned.
    fs::rename(custom, app.profile.root / "unplugged");
    ASSERT_EQ(app.call("reflash_screenshots").value, nullptr);
    // Seven entries: three to keep, three to remove, and the folder sub. None may go while the
    // capture folder cannot be found.
    EXPECT_EQ(names_in(app.thumbnails()).size(), 7u);
    fs::rename(app.profile.root / "unplugged", custom);

    ASSERT_EQ(app.call("reflash_screenshots").value, nullptr);
    // The listing is sorted, and digits come before letters, so sub is added at the end. It is a
    // folder and the clean-up leaves it alone.
    std::vector<std::string> left(std::begin(kept), std::end(kept));
    left.push_back("sub");
    EXPECT_EQ(names_in(app.thumbnails()), left);
    auto refreshed = app.events("main", "screenshots_refreshed");
    // The run with the missing folder also sent its event, reporting 0 removed. The second run
    // removed 1700000000004.png, 1700000000005_3s.png and desktop.ini.
    ASSERT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(refreshed[0].payload, "清理了0个无效缩略图");
    EXPECT_EQ(refreshed[1].payload, "清理了3个无效缩略图");

    // Without a capture folder the local folders are looked in; one of them not made yet (no
    // recording ever) holds nothing, which is no reason to keep every thumbnail.
    app.store->store()->set("custom_screenshots_path", Json(""));
    ASSERT_FALSE(fs::exists(app.local_data() / "ScreenRecordings"));
    // Removed by the run before, and written again because the capture in the local folder now
    // stands behind it.
    write_file(app.thumbnails() / "1700000000004.png", "t");
    ASSERT_EQ(app.call("reflash_screenshots").value, nullptr);
    // The three thumbnails kept earlier are gone now, since their captures are in the custom
    // folder that is no longer looked at.
    EXPECT_EQ(names_in(app.thumbnails()), (std::vector<std::string>{"1700000000004.png", "sub"}));

    // Captures that are links: one to a file keeps its thumbnail, a dangling one does not.
    write_file(app.profile.root / "elsewhere.png", "p");
    fs::create_symlink(app.profile.root / "elsewhere.png",
                       app.local_data() / "Screenshots" / "1700000000006.png");
    fs::create_symlink(app.profile.root / "gone.png",
                       app.local_data() / "Screenshots" / "1700000000007.png");
    for (const char* t : {"1700000000006.png", "1700000000007.png"})
        write_file(app.thumbnails() / t, "t");
    ASSERT_EQ(app.call("reflash_screenshots").value, nullptr);
    // The thumbnail of 1700000000007 is removed because its link leads nowhere: the link's own
    // name in the folder is not enough, there must be a file at its end.
    EXPECT_EQ(names_in(app.thumbnails()),
              (std::vector<std::string>{"1700000000004.png", "1700000000006.png", "sub"}));
}

}  // namespace
