// The update check and the update commands in-process, against a loopback manifest and package
// server with packages signed by a minisign key made for the test: the update record, the update
// window by type and pop-up frequency, the kept package and the refusal of a changed one, and
// the commands that find, forget and install the kept package.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>

#include "fakes/http_server.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/minisign_cli.hpp"
#include "fakes/wait.hpp"
#include "plugins/fs.hpp"
#include "plugins/updater.hpp"
#include "utils/system/update.hpp"

namespace {

namespace fs = std::filesystem;
namespace upd = nv_screenshot_lib::utils::system;
using namespace kelvo::fakes;
using fw::Json;
using kelvo::testing::MinisignKey;

// The platform key under which publish() lists the package. The manifest has no other platform
// entry, so a check that looked under a different key would find neither the url nor the
// signature.
constexpr const char* kTarget = "linux-x86_64";

// The error_code overload turns a missing folder into an empty list instead of an exception, so
// "no such folder" and "empty folder" look the same to the tests. Directory order is unspecified,
// hence the sort before lists are compared with ==.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the record and the pop-up rules, alone ---------------------------------------------------

TEST(UpdateRecord, IsWrittenWholeWithTheCarryOverOfTheSameRelease) {
    // Each optional field is present here, so the first case shows them copied unchanged into the
    // record. "platforms" is left out of the expected record.
    const Json full = {
        {"version", "1.4.0"}, {"notes", "<p>fixes</p>"}, {"pub_date", "2026-01-02T03:04:05Z"},
        {"type", "force"},    {"pop_frequency", "day"},  {"platforms", Json::object()}};
    // The type is a number and the frequency is absent, which gives the defaults "normal" and
    // "time" in the cases below. Notes and date are missing too, and the record then lacks those
    // keys instead of holding null.
    const Json bare = {{"version", "1.4.0"}, {"type", 3}, {"platforms", Json::object()}};
    // Both flags differ from their defaults (show_dot true, skip false), so a record that shows
    // false and true must have taken them from here. "extra" shows that the old record is not
    // merged as a whole.
    const Json seen = {{"version", "1.4.0"}, {"show_dot", false}, {"skip", true}, {"extra", 1}};
    struct Case {
        const char* what;
        Json manifest, stored;
        std::string reported;
        Json record;
    };
    // The carry-over compares the reported version with the stored one, not the manifest's. With
    // "v1.4.0" reported against a stored "1.4.0" the flags are reset, although the record itself
    // gets the manifest's "1.4.0".
    const Case cases[] = {
        {"a new release",
         full,
         nullptr,
         "1.4.0",
         {{"version", "1.4.0"},
          {"notes", "<p>fixes</p>"},
          {"pub_date", "2026-01-02T03:04:05Z"},
          {"show_dot", true},
          {"skip", false},
          {"type", "force"},
          {"pop_frequency", "day"}}},
        {"the same release keeps show_dot and skip, and loses other keys",
         bare,
         seen,
         "1.4.0",
         {{"version", "1.4.0"},
          {"show_dot", false},
          {"skip", true},
          {"type", "normal"},
          {"pop_frequency", "time"}}},
        {"the same release without the flags",
         bare,
         {{"version", "1.4.0"}},
         "1.4.0",
         {{"version", "1.4.0"},
          {"show_dot", true},
          {"skip", false},
          {"type", "normal"},
          {"pop_frequency", "time"}}},
        {"a reported version that differs from the manifest's text is new",
         bare,
         seen,
         "v1.4.0",
         {{"version", "1.4.0"},
          {"show_dot", true},
          {"skip", false},
          {"type", "normal"},
          {"pop_frequency", "time"}}},
        {"another release",
         bare,
         {{"version", "1.3.5"}, {"skip", true}},
         "1.4.0",
         {{"version", "1.4.0"},
          {"show_dot", true},
          {"skip", false},
          {"type", "normal"},
          {"pop_frequency", "time"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json record = upd::update_record(c.manifest, c.reported, c.stored);
        EXPECT_EQ(record, c.record) << record.dump();
    }
}

// The percent is rounded down: 419 of 1000 is 41.9 and gives 41, so 100 is not shown while bytes
// are outstanding (999 gives 99). More bytes than announced, 5000 of 1000, are held at 100.
TEST(UpdateProgress, PercentsAreWholeAndNeverAbove100) {
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        std::optional<std::uint32_t> percent;
    };
    // A total of 0 counts as complete, which also keeps the division from running on zero. Without
    // a total there is no percent at all, however much has arrived, so a caller has to handle the
    // empty optional.
    const Case cases[] = {
        {0, 1000, 0},
        {412, 1000, 41},
        {419, 1000, 41},
        {999, 1000, 99},
        {1000, 1000, 100},
        {5000, 1000, 100},
        {0, 0, 100},
        {1, std::nullopt, std::nullopt},
        {1u << 30, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + " of " +
                     (c.total ? std::to_string(*c.total) : std::string("unknown")));
        EXPECT_EQ(upd::download_percent(c.received, c.total), c.percent);
    }
}

// ---- the check in the application -----------------------------------------------------------

struct UpdateApp : InProcessApp {
    HttpServer server;
    MinisignKey key;
    // The signature is the base64 form of what minisign wrote for `package`, ready to go into the
    // manifest. It is made once in the constructor and not renewed when a test publishes other
    // bytes.
    std::string package, signature;

    // The order matters: the key must exist before the package can be signed, and the public key
    // must be in the context before start() takes it. The manifest url answers nothing useful
    // until a test calls publish().
    UpdateApp() : InProcessApp("update", std::chrono::seconds(20)) {
        auto k = MinisignKey::create(profile.root, "release");
        EXPECT_TRUE(k);
        // Without a key the application is not started. EXPECT_TRUE has already marked the test as
        // failed, because a constructor cannot use the ASSERT macros, which return a value-less
        // result.
        if (!k) return;
        key = *k;
        // A fixed seed gives the same 200000 bytes in each run, so a failure that depends on the
        // content can be repeated.
        std::mt19937 rng(11);
        package.resize(200000);
        for (auto& c : package) c = static_cast<char>(rng());
        signature = sign(package);
        fs::create_directories(profile.root / "store");
        auto b = builder();
        b.plugin(fw::plugins::updater_plugin());
        fw::Context ctx;
        // 1.3.0 is the running version that the checks compare with: a published 1.4.0 or 1.5.0 is
        // newer, a published 1.3.0 is not.
        ctx.identity = {"Update Test", "1.3.0", "com.example.update-test"};
        ctx.windows = {window_config("main", true)};
        ctx.updater.endpoints = {server.url("/latest.json")};
        ctx.updater.pubkey = key.public_base64;
        ctx.updater.windows_install_mode = "passive";
        start(std::move(b), std::move(ctx));
    }

    // The key signs a file, not a buffer, so the bytes go through a scratch file in the profile. A
    // failed signature marks the test as failed and returns an empty string.
    std::string sign(const std::string& bytes) {
        const fs::path file = profile.root / "to-sign";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // named stream still open at the next line could leave part of the bytes unwritten when
        // the file is signed.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto sig = key.sign(file, false);
        EXPECT_TRUE(sig);
        return sig ? kelvo::testing::base64(*sig) : std::string();
    }

    // Publishes `bytes` as the package of `version` with `fields` added to the manifest, and
    // the signature of `signed_bytes` (default: of the package itself).
    Json publish(const std::string& version, Json fields = Json::object(),
                 std::optional<std::string> bytes = std::nullopt) {
        // Other bytes can be served here, but the manifest below still carries the signature of
        // `package`. Passing a changed copy is therefore how a test gets a package that does not
        // match its signature.
        server.answer("/pkg", {200, bytes.value_or(package)});
        Json m = {
            {"version", version},
            {"notes", "<p>Fixes</p>"},
            {"pub_date", "2026-01-02T03:04:05Z"},
            {"platforms", {{kTarget, {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
        // The fields are assigned last, so they can replace a default such as "notes" as well as
        // add "type" or "pop_frequency".
        for (auto& [k, v] : fields.items()) m[k] = v;
        // Both answers replace the earlier ones for the same paths, so a second publish() stands
        // for a new release on the same server. The manifest is returned for comparison with what
        // the application kept.
        server.answer("/latest.json", {200, m.dump()});
        return m;
    }

    fs::path updates() const { return *handle().path().native_temp_dir() / "updates"; }
    // An empty optional means that the key is absent, and a stored null comes back as an optional
    // holding null. Comparing with Json(nullptr) therefore demands that null was really written.
    std::optional<Json> stored(const std::string& key) { return store->store()->get(key); }
    // The lock guard is a temporary that lives until the return value has been built, so the path
    // is copied under the lock and can be used freely afterwards.
    std::optional<std::string> kept_path() { return state().lock()->downloaded_update_path; }
    bool update_window_open() { return seen("update_window").exists; }
};

class UpdateCheck : public ::testing::Test {
  protected:
    // The skip returns from SetUp before the application is built, and the test body does not run
    // then. That is why `t` is an optional and not a plain member.
    void SetUp() override {
        if (!kelvo::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        t.emplace();
    }
    std::optional<UpdateApp> t;
};

TEST_F(UpdateCheck, ASignedReleaseIsRecordedShownAndKeptOnceAndThePathIsForgottenWhenItGoes) {
    const Json manifest = t->publish("1.4.0");
    // Listening has to start before the check, since the test later counts the events that arrived
    // during it.
    t->listen("main", {"sync_setting"});
    // A block left by an earlier forced release: the check of a normal release has to lift it, as
    // the stored false below shows.
    t->set("forbidden", true);
    // The skip belongs to 1.3.9. If it carried over to 1.4.0 there would be no window and no
    // download, and the rest of this test would fail.
    t->set("update_info", Json{{"version", "1.3.9"}, {"skip", true}});
    auto a = t->call("check_update");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, nullptr);

    EXPECT_EQ(t->stored("forbidden"), Json(false));
    EXPECT_EQ(t->stored("update_info"), (Json{{"version", "1.4.0"},
                                              {"notes", "<p>Fixes</p>"},
                                              {"pub_date", "2026-01-02T03:04:05Z"},
                                              {"show_dot", true},
                                              {"skip", false},
                                              {"type", "normal"},
                                              {"pop_frequency", "time"}}));
    auto synced = t->events("main", "sync_setting");
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].payload, nullptr);
    EXPECT_TRUE(t->update_window_open());
    {
        // The guard ends with this block, before kept_path() takes the same lock again.
        auto state = t->state().lock();
        ASSERT_TRUE(state->pending_update);
        EXPECT_EQ(state->pending_update->version, "1.4.0");
        EXPECT_EQ(state->pending_update->raw, manifest);
    }
    // The package lies in the private folder under a name of its own, as it was signed.
    auto kept = t->kept_path();
    ASSERT_TRUE(kept);
    const fs::path path(*kept);
    EXPECT_EQ(path.parent_path(), t->updates());
    EXPECT_TRUE(path.filename().string().starts_with("kelvo-screenshot_update_"));
    EXPECT_EQ(path.extension(), ".tmp");
    EXPECT_EQ(kelvo::testing::slurp(path), t->package);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the nine permission bits and leaves out the file type: the owner may read and
    // write, group and others may do nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(t->handle().page_file_scope().allows(path));
    // One name in the folder means that neither the download's temporary nor a second copy of the
    // verified package stayed behind.
    EXPECT_EQ(names_in(t->updates()), std::vector<std::string>{path.filename().string()});
    EXPECT_TRUE(t->log.has("INFO [更新] 更新数据已保存到临时文件"));

    // The next check of the same release downloads nothing.
    ASSERT_TRUE(t->call("check_update").ok);
    // The count covers both checks, so 1 means that the second one stopped at the kept path and
    // did not ask the server again.
    EXPECT_EQ(t->server.requests("/pkg"), 1);
    EXPECT_TRUE(t->log.has("INFO [更新] 下载路径已存在，不重复下载"));
    EXPECT_EQ(t->kept_path(), kept);

    a = t->call("update_is_downloaded");
    EXPECT_TRUE(a.ok && a.value == Json(true)) << a.value.dump();
    EXPECT_TRUE(t->log.has("INFO [更新] 检查更新是否下载完成 true"));
    // Deleted by hand: forgotten with a warning, then plainly absent.
    fs::remove(path);
    // The log is emptied so that the next comparison can be exact: the call that finds the file
    // gone writes the warning and no other line.
    t->log.clear();
    EXPECT_EQ(t->call("update_is_downloaded").value, Json(false));
    EXPECT_EQ(t->log.lines(),
              std::vector<std::string>{"WARN [更新] 下载的更新文件不存在，可能被删除了"});
    // The call before has already dropped the path, so this one has no file to miss and logs the
    // ordinary "false" instead of a second warning.
    EXPECT_EQ(t->call("update_is_downloaded").value, Json(false));
    EXPECT_TRUE(t->log.has("INFO [更新] 检查更新是否下载完成 false"));
    a = t->call("install_update");
    EXPECT_EQ(a.value, "没有找到下载的更新文件");
}

// The package passed its check at download time, so the refusal here shows that the signature is
// verified again on the file just before the install.
TEST_F(UpdateCheck, APackageChangedAfterItWasKeptIsRefusedAtInstallAndGone) {
    t->publish("1.4.0");
    ASSERT_TRUE(t->call("check_update").ok);
    auto kept = t->kept_path();
    ASSERT_TRUE(kept);
    {
        // Opening for both reading and writing keeps the existing content, so one byte at offset
        // 100 is replaced and the length stays the same. The block closes the file before the
        // install reads it.
        std::fstream f(*kept, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x7f');
    }
    auto a = t->call("install_update");
    ASSERT_FALSE(a.ok);
    const std::string text = a.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("安装更新失败: ")) << text;
    EXPECT_NE(text.find("signature"), std::string::npos) << text;
    // The refusal removes the file and forgets its path, so the second install below reports that
    // there is no package, not a bad signature again.
    EXPECT_FALSE(fs::exists(*kept));
    EXPECT_FALSE(t->kept_path());
    // The exit callback's log line is absent: the signature check comes before the clean-up that
    // precedes leaving the program.
    EXPECT_FALSE(t->log.contains("[更新] 退出前回调"));
    EXPECT_EQ(t->call("install_update").value, "没有找到下载的更新文件");
}

TEST_F(UpdateCheck, AChangedByteFailsTheCheckAndNothingIsKept) {
    auto changed = t->package;
    // Flipping the lowest bit of byte 66666 (200000 / 3) is sure to change it, whatever the random
    // value was. The size stays right, so the signature is what has to catch it.
    changed[changed.size() / 3] ^= 0x01;
    t->publish("1.4.0", Json::object(), changed);
    auto a = t->call("check_update");
    ASSERT_FALSE(a.ok);
    const std::string text = a.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("检查更新失败: ")) << text;
    EXPECT_NE(text.find("signature"), std::string::npos) << text;
    EXPECT_FALSE(t->kept_path());
    // The bytes that failed the check are gone from the folder, not just left without a recorded
    // path.
    EXPECT_EQ(names_in(t->updates()), std::vector<std::string>{});
    // The record and the pending update were written before the download.
    EXPECT_EQ(t->stored("update_info")->at("version"), "1.4.0");
    EXPECT_TRUE(t->state().lock()->pending_update);
    EXPECT_FALSE(t->log.contains("更新数据已保存到临时文件"));
}

TEST_F(UpdateCheck, TypesDecideTheWindowTheBlockAndTheDownload) {
    struct Case {
        const char* what;
        Json fields, stored;
        bool window, forbidden, main_visible, downloaded;
        const char* line;
    };
    // The type is compared with its letter case: "Force" opens no window and sets no block, yet
    // the package is still fetched. A skip of the same version outranks even "force" and is the
    // one case here without a download.
    const Case cases[] = {
        {"force",
         {{"type", "force"}},
         nullptr,
         true,
         true,
         false,
         true,
         "INFO [更新] 强制升级 - 将显示不可关闭的更新窗口"},
        {"a type in other letter case",
         {{"type", "Force"}},
         nullptr,
         false,
         false,
         true,
         true,
         "WARN [更新] 未知的升级类型: Force"},
        {"a skipped release, also when forced",
         {{"type", "force"}},
         {{"version", "1.4.0"}, {"skip", true}},
         false,
         false,
         true,
         false,
         nullptr},
        {"the same normal release, held back by \"day\"",
         {{"pop_frequency", "day"}},
         {{"version", "1.4.0"}, {"show_dot", false}},
         false,
         false,
         true,
         true,
         "INFO [更新] 普通升级 - 根据频率设置暂不显示更新窗口"},
        {"a new normal release, whatever the frequency",
         {{"pop_frequency", "week"}},
         nullptr,
         true,
         false,
         true,
         true,
         "INFO [更新] 普通升级 - 显示更新窗口"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an application of its own. A package kept by the case before would
        // suppress the download, and the request count and the log would add up over the cases.
        t.reset();
        t.emplace();
        t->publish("1.4.0", c.fields);
        t->set("update_info", c.stored);
        // The window was closed just now, so "day" and "week" would both hold it back. The last
        // case still shows it, which proves that the frequency is not consulted for a release not
        // seen before.
        t->set("update_window_last_close", upd::current_time_millis());
        ASSERT_TRUE(t->call("check_update").ok);
        EXPECT_EQ(t->update_window_open(), c.window);
        EXPECT_EQ(t->stored("forbidden"), Json(c.forbidden));
        EXPECT_EQ(t->seen("main").visible, c.main_visible);
        EXPECT_EQ(t->kept_path().has_value(), c.downloaded);
        // The request count backs up the kept path: the skipped release must not even ask for the
        // package, as opposed to fetching it and throwing it away.
        EXPECT_EQ(t->server.requests("/pkg"), c.downloaded ? 1 : 0);
        if (c.line) {
            EXPECT_TRUE(t->log.has(c.line));
        }
        // The line naming the type appears in the same cases as the download, so a skipped release
        // leaves before its type is looked at.
        EXPECT_EQ(t->log.contains("[更新] 升级类型:"), c.downloaded);
    }
}

// The main window's focus starts a check each time; while the first one downloads, the others
// find it under way: one request for the package, one package file.
TEST_F(UpdateCheck, ChecksDuringASlowDownloadDownloadOnceAndKeepOnePackage) {
    t->publish("1.4.0");
    // This must follow publish(), which sets an immediate answer for the same path. Three seconds
    // leave time for the other checks to run while the first one is still waiting.
    t->server.answer("/pkg", {200, t->package, std::chrono::milliseconds(3000)});
    // call() waits for the command's reply, so the first check needs a thread of its own.
    auto first = std::async(std::launch::async, [&] { return t->call("check_update"); });
    // Once the server has seen the request, the first check is certainly inside its download.
    // Starting the others earlier could let one of them become the downloader.
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return t->server.requests("/pkg") == 1; }));
    for (int focus = 0; focus < 3; ++focus) {
        auto a = t->call("check_update");
        // Finding a download under way is a success for the caller, not an error: the main window
        // may gain focus at any moment.
        EXPECT_TRUE(a.ok) << a.value.dump();
    }
    EXPECT_TRUE(first.get().ok);
    EXPECT_EQ(t->server.requests("/pkg"), 1);
    EXPECT_TRUE(t->log.has("INFO [更新] 更新正在下载，不重复下载"));
    auto kept = t->kept_path();
    ASSERT_TRUE(kept);
    EXPECT_EQ(names_in(t->updates()), std::vector<std::string>{fs::path(*kept).filename()});
    // Once it has ended, a check may download again (here: nothing, the package is kept).
    EXPECT_FALSE(t->state().lock()->update_downloading);
    ASSERT_TRUE(t->call("check_update").ok);
    EXPECT_EQ(t->server.requests("/pkg"), 1);
}

TEST_F(UpdateCheck, ANewerPackageReplacesTheKeptOneAndAStartClearsWhatAnEarlierRunLeft) {
    t->publish("1.4.0");
    ASSERT_TRUE(t->call("check_update").ok);
    const auto older = t->kept_path();
    ASSERT_TRUE(older);
    // The bytes are the same as before, so the different file name below does not come from
    // different content.
    t->publish("1.5.0");
    ASSERT_TRUE(t->call("check_update").ok);
    const auto newer = t->kept_path();
    ASSERT_TRUE(newer);
    EXPECT_NE(newer, older);
    // The older file is deleted when the newer one is kept; otherwise the folder would grow by one
    // package with each release.
    EXPECT_EQ(names_in(t->updates()), std::vector<std::string>{fs::path(*newer).filename()});

    // What an earlier run of the program left: its kept packages, a verified package that was
    // never kept, the temporary of a download that was cut off. Other files stay.
    const std::vector<std::string> stale = {
        "kelvo-screenshot_update_1700000000000.tmp", "update-1.3.0-linux-x86_64.package",
        ".update-1.3.0-linux-x86_64.package.4242-0-0badf00d.part"};
    for (const auto& name : stale) std::ofstream(t->updates() / name) << "old";
    std::ofstream(t->updates() / "notes.txt") << "not ours";
    // The result is the number of files removed, 3 here. The kept package matches the pattern of
    // the first stale name but is spared because the state still points to it.
    EXPECT_EQ(upd::clear_stale_update_packages(t->handle()), stale.size());
    EXPECT_EQ(names_in(t->updates()),
              (std::vector<std::string>{fs::path(*newer).filename(), "notes.txt"}));
    // After a restart nothing is kept any more: the package of the run before goes too.
    t->state().lock()->downloaded_update_path.reset();
    EXPECT_EQ(upd::clear_stale_update_packages(t->handle()), 1u);
    EXPECT_EQ(names_in(t->updates()), std::vector<std::string>{"notes.txt"});
    // A download under way owns the folder.
    std::ofstream(t->updates() / stale[2]) << "in flight";
    // The flag is set by hand to stand for a running download. The .part file would otherwise be
    // removed under the writer, so the clean-up does nothing and returns 0.
    t->state().lock()->update_downloading = true;
    EXPECT_EQ(upd::clear_stale_update_packages(t->handle()), 0u);
    t->state().lock()->update_downloading = false;
}

// An installer that cannot be started leaves the program as it was: the exit clean-up (which
// stops a recording and the model server) has not run.
TEST_F(UpdateCheck, AnInstallerThatCannotStartRunsNoExitCleanUp) {
    t->publish("1.4.0");
    ASSERT_TRUE(t->call("check_update").ok);
    // The test's package is signed but is no program.
    auto a = t->call("install_update");
    ASSERT_FALSE(a.ok);
    const std::string text = a.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("安装更新失败: ")) << text;
    // This text tells the failure apart from a refused signature: the package passed its check and
    // the attempt got as far as starting it.
    EXPECT_NE(text.find("cannot be started"), std::string::npos) << text;
    EXPECT_FALSE(t->log.contains("[更新] 退出前回调"));
}

TEST_F(UpdateCheck, NoNewerReleaseClearsTheRecordAndKeepsWhatAnEarlierCheckLeft) {
    // An unknown type opens no window but is still downloaded, which gives this test a kept
    // package and a pending update to look after.
    t->publish("1.4.0", {{"type", "Other"}});
    ASSERT_TRUE(t->call("check_update").ok);
    auto kept = t->kept_path();
    ASSERT_TRUE(kept);
    // The published version equals the running one, so there is no newer release. Only the record
    // is cleared; the package and the pending update of 1.4.0 remain.
    t->publish("1.3.0");
    ASSERT_TRUE(t->call("check_update").ok);
    // The record is overwritten with null and the key stays in the store. An absent key would give
    // an empty optional and fail this comparison.
    EXPECT_EQ(t->stored("update_info"), Json(nullptr));
    EXPECT_TRUE(t->log.has("INFO [更新] 当前已是最新版本"));
    EXPECT_EQ(t->kept_path(), kept);
    EXPECT_EQ(t->state().lock()->pending_update->version, "1.4.0");
    // An unreachable manifest fails with the updater's error.
    t->server.answer("/latest.json", {500, "down"});
    auto a = t->call("check_update");
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("检查更新失败: ")) << a.value.dump();
}

TEST_F(UpdateCheck, FrequenciesHonourTheirIntervals) {
    using namespace std::chrono_literals;
    // The time is read once and the cases are computed from it, while the code under test reads
    // the clock later. The margin of 10 seconds keeps that delay from pushing a case over its
    // limit.
    const std::uint64_t now = upd::current_time_millis();
    const std::uint64_t margin = 10'000;
    struct Case {
        const char* frequency;
        Json last_close;
        bool shown;
    };
    // A close one day less 10 seconds ago is held back by "day", and one day plus 10 seconds ago
    // is not. The same close is still held back by "week", so the two intervals are told apart.
    const Case cases[] = {
        {"time", now, true},
        {"day", now - upd::kDayMillis + margin, false},
        {"day", now - upd::kDayMillis - margin, true},
        {"week", now - upd::kDayMillis - margin, false},
        {"week", now - upd::kWeekMillis + margin, false},
        {"week", now - upd::kWeekMillis - margin, true},
        {"day", nullptr, true},       // missing: the page deleted it while open
        {"day", now + 60'000, true},  // in the future
        {"day", -5, true},            // not a non-negative integer: 0
        {"day", "yesterday", true},
        {"Day", now, true},  // unknown frequency, with a warning
        {"hourly", now, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frequency) + " " + c.last_close.dump());
        // A null in the table stands for a key that is not in the store, which is why it is
        // removed here and not set to null.
        if (c.last_close.is_null())
            t->store->store()->remove("update_window_last_close");
        else
            t->set("update_window_last_close", c.last_close);
        t->log.clear();
        EXPECT_EQ(upd::should_show_update_window(t->handle(), c.frequency), c.shown);
        const bool known = std::string(c.frequency) == "time" ||
                           std::string(c.frequency) == "day" || std::string(c.frequency) == "week";
        // The warning must appear for an unknown frequency and must be missing for a known one.
        // "Day" is among the unknown, since letter case counts.
        EXPECT_EQ(t->log.contains("[更新] 未知的弹窗频率: "), !known);
        if (std::string(c.frequency) == "day" || std::string(c.frequency) == "week") {
            // The two texts differ in their first character, so neither is contained in the other
            // and a match shows which way the decision went. The cases with an unusable or future
            // time must log the first one.
            EXPECT_TRUE(t->log.contains(c.shown ? "已超过设定间隔" : "未超过设定间隔"));
        }
    }
}

}  // namespace
