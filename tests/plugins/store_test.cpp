// The settings store shared by native code and pages: one store per file, values and absence,
// automatic and atomic saving, unreadable files, page handles.
#include "plugins/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "fakes/plugin_harness.hpp"

using fw::Json;
using kelvo::testing::PluginApp;
using kelvo::testing::Profile;
using kelvo::testing::read_file;
using kelvo::testing::wait_for;
namespace fs = std::filesystem;

namespace {

// Fixture for the store tests: one application with the store plug-in and two pages, "main" and
// "other", over a profile folder. Tests reach the same stores in two ways, through native() on the
// plug-in object and through page() with commands sent as a page would. Members are destroyed in
// reverse order, so the application goes before the profile that holds its files.
struct StoreApp {
    Profile profile;
    // Not owned: the plug-in is moved into the builder and from there into the application, so
    // this pointer is good only while app lives.
    fw::plugins::StorePlugin* plugin = nullptr;
    // Optional because it can be built only in the constructor's body, once the builder holds the
    // plug-in.
    std::optional<PluginApp> app;

    StoreApp() {
        fw::Builder b;
        auto p = fw::plugins::store_plugin();
        // Taken before the move below, which leaves p empty.
        plugin = p.get();
        b.plugin(std::move(p));
        // As the program grants it: the pages' file-system scope holds the application data.
        app.emplace(std::move(b),
                    std::vector<fw::WindowConfig>{kelvo::testing::window("main"),
                                                  kelvo::testing::window("other")},
                    [](fw::Context& ctx) {
                        // Both patterns are needed: the first names the folder itself, the second
                        // what lies under it. The test of links at the end relies on this scope to
                        // have outside targets refused.
                        ctx.permissions.fs_allow = {"$APPDATA", "$APPDATA/**"};
                    });
        app->start();
    }
    fs::path file(const std::string& name = "store.json") const {
        return profile.app_data() / name;
    }
    // Opens a store as native code does. A failed load is recorded as a test failure and gives
    // null, so a caller that goes on to use the store should assert the pointer first.
    std::shared_ptr<fw::plugins::Store> native(const std::string& name = "store.json",
                                               fw::plugins::StoreOptions o = {}) {
        auto s = plugin->load(name, std::move(o));
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
        return s.ok() ? s.value() : nullptr;
    }
    // Loads store.json from a page and returns the handle (rid) that page() needs. The handle is
    // tied to the page named by label, so the same label must be passed on to page().
    std::uint32_t page_load(const std::string& label = "main",
                            Json options = {{"autoSave", true}}) {
        return app->ok(label, "plugin:store|load", {{"path", "store.json"}, {"options", options}})
            .get<std::uint32_t>();
    }
    // Runs one store operation on a handle. args is taken by value because the rid is added to it;
    // the label defaults to "main" and must be the page that owns the rid.
    Json page(const std::string& op, std::uint32_t rid, Json args = Json::object(),
              const std::string& label = "main") {
        args["rid"] = rid;
        return app->ok(label, "plugin:store|" + op, args);
    }
};

// Parsing runs with exceptions off: broken text gives a discarded value instead of a throw. Such a
// value equals no object, so a wait_for loop that compares it simply tries again.
Json file_json(const fs::path& p) {
    return Json::parse(read_file(p), nullptr, false);
}

}  // namespace

TEST(Store, PagesAndNativeCodeShareOneStorePerFile) {
    StoreApp s;
    auto native = s.native();
    ASSERT_TRUE(native);
    // Other spellings of the same file give the same store.
    EXPECT_EQ(s.native("./store.json").get(), native.get());
    // Native code may give an absolute path; the same kind of path from a page is refused, see
    // PagePathsAndHandlesAreChecked.
    EXPECT_EQ(s.native((s.profile.app_data() / "store.json").string()).get(), native.get());
    // The counterpart of the two checks above: a different name must not fall together with the
    // first store.
    EXPECT_NE(s.native("other.json").get(), native.get());

    auto rid = s.page_load();
    s.page("set", rid, {{"key", "from_page"}, {"value", {{"a", 1}}}});
    // The extra parentheses are for the preprocessor, which would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(native->get("from_page"), (Json{{"a", 1}}));  // at once, no reload

    native->set("update_info", Json{{"show_dot", true}});
    // A page's get answers with a pair, the value and whether the key was found, here
    // [{"show_dot": true}, true].
    EXPECT_EQ(s.page("get", rid, {{"key", "update_info"}}),
              Json::array({{{"show_dot", true}}, true}));

    // Another page's handle reaches the same store; get_store finds it without loading.
    auto other = s.app->ok("other", "plugin:store|get_store", {{"path", "store.json"}});
    // get_store answers null when no such store is open, so the type is asserted before the number
    // is taken out.
    ASSERT_TRUE(other.is_number_unsigned());
    EXPECT_EQ(s.page("get", other.get<std::uint32_t>(), {{"key", "from_page"}}, "other"),
              Json::array({{{"a", 1}}, true}));
    // Looking up a name that nobody loaded gives null; it is not an error.
    EXPECT_EQ(s.app->ok("other", "plugin:store|get_store", {{"path", "never.json"}}), nullptr);
}

// A stored null and a missing key look alike in JSON, so the page's get carries a second element:
// [null, true] for the first and [null, false] for the second. Native get draws the same line with
// an optional.
TEST(Store, NullIsAValueAndAbsenceIsNot) {
    StoreApp s;
    auto rid = s.page_load();
    s.page("set", rid, {{"key", "k"}, {"value", nullptr}});
    EXPECT_EQ(s.page("has", rid, {{"key", "k"}}), true);
    EXPECT_EQ(s.page("get", rid, {{"key", "k"}}), Json::array({nullptr, true}));
    // The optional holds a value here, and that value is a JSON null; after the delete below the
    // optional itself is empty.
    EXPECT_EQ(s.native()->get("k"), Json(nullptr));

    // delete tells whether there was something to remove, hence true and then false for the same
    // key.
    EXPECT_EQ(s.page("delete", rid, {{"key", "k"}}), true);
    EXPECT_EQ(s.page("delete", rid, {{"key", "k"}}), false);
    EXPECT_EQ(s.page("get", rid, {{"key", "k"}}), Json::array({nullptr, false}));
    EXPECT_FALSE(s.native()->get("k").has_value());

    // A set without a value is refused (and changes nothing); a missing key likewise.
    auto e = s.app->error("main", "plugin:store|set", {{"rid", rid}, {"key", "k"}});
    EXPECT_NE(e.find("value"), std::string::npos) << e;
    // The key was deleted above, so if the refused set had stored anything, even a null, has()
    // would be true.
    EXPECT_FALSE(s.native()->has("k"));
    e = s.app->error("main", "plugin:store|get", {{"rid", rid}});
    EXPECT_NE(e.find("key"), std::string::npos) << e;
}

TEST(Store, ListingsKeepTheOrderOfWriting) {
    StoreApp s;
    auto rid = s.page_load();
    // Written out of alphabetical order on purpose: a store that sorted its keys would list a, b,
    // c and fail the checks below.
    for (auto k : {"b", "a", "c"})
        s.page("set", rid, {{"key", k}, {"value", std::string(k) + "!"}});
    EXPECT_EQ(s.page("keys", rid), Json::array({"b", "a", "c"}));
    EXPECT_EQ(s.page("values", rid), Json::array({"b!", "a!", "c!"}));
    EXPECT_EQ(s.page("entries", rid),
              Json::array(
                  {Json::array({"b", "b!"}), Json::array({"a", "a!"}), Json::array({"c", "c!"})}));
    EXPECT_EQ(s.page("length", rid), 3);
    s.page("clear", rid);
    EXPECT_EQ(s.page("length", rid), 0);
}

TEST(Store, AutomaticSaveFollowsTheLastChangeAndExplicitSaveWritesAtOnce) {
    StoreApp s;
    auto rid = s.page_load();
    s.page("set", rid, {{"key", "n"}, {"value", 1}});
    s.page("set", rid, {{"key", "n"}, {"value", 2}});
    // The write comes some time after the change, so the file is polled. A save that caught the
    // first value would show {"n": 1} and the loop would go on until the second value arrives.
    ASSERT_TRUE(wait_for([&] {
        return file_json(s.file()) == Json{{"n", 2}};
    })) << read_file(s.file());
    // After the save the folder holds the finished file and nothing else; a temporary file left
    // over from writing would show up here.
    for (auto& e : fs::directory_iterator(s.profile.app_data()))
        EXPECT_EQ(e.path().filename(), "store.json");

    // Without automatic saving nothing reaches the file until save().
    auto quiet = s.native("quiet.json", {std::nullopt, Json::object()});
    quiet->set("x", true);
    // That something does not happen cannot be polled for, so the test gives an unwanted save 300
    // ms to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(s.file("quiet.json")));
    ASSERT_TRUE(quiet->save());
    EXPECT_EQ(file_json(s.file("quiet.json")), (Json{{"x", true}}));
}

TEST(Store, PendingChangesAreWrittenWhenTheProgramExits) {
    StoreApp s;
    // A delay of 60 seconds is far longer than the test runs, so the file can only come from the
    // write at exit.
    auto slow = s.native("slow.json", {std::chrono::milliseconds(60000), Json::object()});
    slow->set("kept", "yes");
    // The file is checked right after stop() without polling: pending changes have to be on disk
    // by the time it returns.
    s.app->stop();
    EXPECT_EQ(file_json(s.file("slow.json")), (Json{{"kept", "yes"}}));
}

TEST(Store, FilesAreReadAndUnreadableOnesKeptAside) {
    Profile profile;
    fs::create_directories(profile.app_data());
    // Binary mode keeps the bytes as given, since they are compared with the kept copy later. The
    // temporary stream closes at the end of the statement, so the text is on disk before a load
    // reads it.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(profile.app_data() / name, std::ios::binary) << text;
    };
    write("good.json", R"({"a": 1, "b": [true, null]})");
    // Four ways to be unusable: cut off in the middle of a key, valid JSON that is not an object,
    // no text at all, and an object nested too deeply. For each the load must succeed with an
    // empty store and the old bytes must survive under the name plus ".corrupt".
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"truncated.json", R"({"a": 1, "b)"},
        {"list.json", "[1, 2]"},
        {"empty.json", ""},
        // 100,000 levels: copying such a value recurses once per level.
        {"deep.json", "{\"v\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}};
    for (auto& [name, text] : unreadable) write(name, text);

    fw::Builder b;
    auto p = fw::plugins::store_plugin();
    auto* plugin = p.get();
    b.plugin(std::move(p));
    PluginApp app(std::move(b));

    // load() is called on the plug-in directly; this test does not start the application's loop.
    auto good = plugin->load("good.json");
    ASSERT_TRUE(good);
    // In the expected value {true, nullptr} becomes an array, because its first element is not a
    // string and so it cannot be read as a key with its value.
    EXPECT_EQ(good.value()->entries(), (Json{{"a", 1}, {"b", {true, nullptr}}}));
    for (auto& [name, text] : unreadable) {
        SCOPED_TRACE(name);
        auto s = plugin->load(name);
        ASSERT_TRUE(s);
        EXPECT_EQ(s.value()->length(), 0u);
        // The copy is compared byte for byte with the original text, so that a user can still
        // recover data from it.
        EXPECT_EQ(read_file(profile.app_data() / (name + ".corrupt")), text);
        // The next save writes a sound file; the kept copy stays.
        s.value()->set("fresh", 1);
        ASSERT_TRUE(s.value()->save());
        EXPECT_EQ(file_json(profile.app_data() / name), (Json{{"fresh", 1}}));
        EXPECT_EQ(read_file(profile.app_data() / (name + ".corrupt")), text);
    }

    // A file that exists but cannot be read is an error, not an empty store; a FIFO is refused
    // at once rather than waited on for a writer.
    fs::create_directories(profile.app_data() / "folder.json");
    EXPECT_FALSE(plugin->load("folder.json").ok());
    ASSERT_EQ(::mkfifo((profile.app_data() / "fifo.json").c_str(), 0600), 0);
    // Set last by the opener thread. The outcome string needs no lock, because it is read only
    // after join().
    std::atomic<bool> done{false};
    std::string outcome;
    // Opening a FIFO for reading normally blocks until someone opens it for writing. The load runs
    // on a thread of its own so that such a wait would fail the test instead of hanging it.
    std::thread opener([&] {
        auto f = plugin->load("fifo.json");
        outcome = f ? "opened" : f.error();
        done = true;
    });
    const bool answered = wait_for([&] { return done.load(); });
    if (!answered) {
        // Unblock the reader so that the test can end.
        int fd = ::open((profile.app_data() / "fifo.json").c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    opener.join();
    EXPECT_TRUE(answered) << "opening the store of a FIFO waited for a writer";
    EXPECT_NE(outcome.find("not a regular file"), std::string::npos) << outcome;
}

TEST(Store, ReloadTakesTheFileAndKeepsMemoryWhenTheFileIsBroken) {
    StoreApp s;
    auto store = s.native();
    store->set("a", 1);
    ASSERT_TRUE(store->save());
    // Stands for an edit made by another program. The stream is a temporary and closes at the
    // semicolon, so reload() sees the full text.
    std::ofstream(s.file(), std::ios::trunc) << R"({"a": 2, "z": "edited"})";
    ASSERT_TRUE(store->reload());
    EXPECT_EQ(store->entries(), (Json{{"a", 2}, {"z", "edited"}}));

    std::ofstream(s.file(), std::ios::trunc) << "{broken";
    // The store is open already, so this load only hands out another handle and does not read the
    // broken file; the entries checked below are still those of the last good reload.
    auto rid = s.page_load();
    auto e = s.app->error("main", "plugin:store|reload", {{"rid", rid}});
    EXPECT_NE(e.find("store.json"), std::string::npos) << e;
    EXPECT_EQ(store->entries(), (Json{{"a", 2}, {"z", "edited"}}));
    EXPECT_EQ(read_file(s.file().string() + ".corrupt"), "{broken");
}

TEST(Store, DefaultsResetAndCreateNew) {
    StoreApp s;
    // The file is written by hand before any store has saved, so its folder has to be made first.
    fs::create_directories(s.profile.app_data());
    std::ofstream(s.file("d.json")) << R"({"a": "stored"})";
    auto d = s.native("d.json", {std::chrono::milliseconds(100), Json{{"a", "default"}, {"b", 2}}});
    // Stored values win over defaults, and defaults fill the gaps: "a" stays "stored" while "b"
    // comes in as 2.
    EXPECT_EQ(d->entries(), (Json{{"a", "stored"}, {"b", 2}}));
    d->set("c", 3);
    d->reset();
    // reset() goes back to exactly the defaults: "c" is dropped and the stored "a" gives way to
    // "default".
    EXPECT_EQ(d->entries(), (Json{{"a", "default"}, {"b", 2}}));

    // createNew from a page replaces what the store held, for every holder.
    auto rid = s.app
                   ->ok("main", "plugin:store|load",
                        {{"path", "d.json"},
                         {"options", {{"createNew", true}, {"defaults", {{"only", true}}}}}})
                   .get<std::uint32_t>();
    EXPECT_EQ(s.page("entries", rid), Json::array({Json::array({"only", true})}));
    // d was opened before the page's createNew and still sees the new content, since both refer to
    // one store.
    EXPECT_EQ(d->entries(), (Json{{"only", true}}));
    // The test calls no save(), so the replaced content has to reach the file through the
    // automatic save.
    ASSERT_TRUE(wait_for([&] { return file_json(s.file("d.json")) == Json{{"only", true}}; }));
}

TEST(Store, PagePathsAndHandlesAreChecked) {
    StoreApp s;
    // A step up, an absolute path, a path that goes down one folder and then up two, and an empty
    // name. In the third, "a/.." cancels out and the second ".." leads out of the folder.
    for (std::string bad : {"../escape.json", "/etc/passwd", "a/../../b.json", ""}) {
        SCOPED_TRACE(bad);
        auto e = s.app->error("main", "plugin:store|load", {{"path", bad}});
        EXPECT_NE(e.find("invalid store path"), std::string::npos) << e;
    }
    // Refusing the load is not enough; no file may have been made at this place either.
    EXPECT_FALSE(fs::exists(s.profile.root() / ".config" / "escape.json"));
    // One wrong value at a time, so the error has to name the option at fault: autoSave as text
    // and as a negative number, defaults as a list, createNew as text.
    for (auto& [key, value] : std::vector<std::pair<std::string, Json>>{{"autoSave", "soon"},
                                                                        {"autoSave", -5},
                                                                        {"defaults", Json::array()},
                                                                        {"createNew", "yes"}}) {
        auto e = s.app->error("main", "plugin:store|load",
                              {{"path", "x.json"}, {"options", {{key, value}}}});
        EXPECT_NE(e.find(key), std::string::npos) << e;
    }
    auto e = s.app->error("main", "plugin:store|load", {{"path", "x.json"}, {"options", 3}});
    EXPECT_NE(e.find("options"), std::string::npos) << e;

    // A handle belongs to the page that opened it.
    auto rid = s.page_load("main");
    // The rid is valid, but for "main". Another page gets the same "not found" as for a closed
    // handle.
    e = s.app->error("other", "plugin:store|get", {{"rid", rid}, {"key", "k"}});
    EXPECT_NE(e.find("not found"), std::string::npos) << e;
    s.app->ok("main", "plugin:resources|close", {{"rid", rid}});
    e = s.app->error("main", "plugin:store|get", {{"rid", rid}, {"key", "k"}});
    EXPECT_NE(e.find("not found"), std::string::npos) << e;
    // Closing a handle leaves the store open for everybody else.
    EXPECT_TRUE(s.app->ok("other", "plugin:store|get_store", {{"path", "store.json"}})
                    .is_number_unsigned());
}

// Eight threads write 200 keys apiece, t0_0 to t7_199, all different, so a lost update shows as a
// length below 1600.
TEST(Store, ConcurrentWritersLoseNothing) {
    StoreApp s;
    auto store = s.native();
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                store->set(fmt::format("t{}_{}", t, i), i);
                // Saves at i = 0, 50, 100 and 150, in the midst of the other threads' writes. The
                // result is ignored because the checks at the end look at the final content.
                if (i % 50 == 0) (void)store->save();
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(store->length(), 1600u);
    // The last explicit save of a thread comes at i = 150, so the keys after it depend on the
    // automatic save. The file may also be caught without a usable object, hence is_object()
    // before the size.
    ASSERT_TRUE(wait_for([&] {
        auto j = file_json(s.file());
        return j.is_object() && j.size() == 1600u;
    }));
}

TEST(Store, APageNameIsResolvedAsTheFileSystemPlugInResolvesIt) {
    StoreApp s;
    fs::create_directories(s.profile.app_data() / "real");
    // A sibling of the application data under the profile's root, so it lies outside what the
    // pages may touch but is still cleaned up with the profile.
    const fs::path outside = s.profile.root() / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, s.profile.app_data() / "linkdir");
    // The target does not exist, so a load that followed this link would create it; the emptiness
    // check below would then fail.
    fs::create_symlink(outside / "target.json", s.profile.app_data() / "linked.json");
    fs::create_directory_symlink(s.profile.app_data() / "real", s.profile.app_data() / "inner");
    // Links that lead out of the pages' scope are refused, as the file-system plug-in refuses
    // them; nothing is written where they lead.
    for (std::string name : {"linkdir/s.json", "linked.json"}) {
        SCOPED_TRACE(name);
        auto e = s.app->error("main", "plugin:store|load", {{"path", name}});
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
        // Looking up is refused in the same way as loading. A plain null would mean that no such
        // store is open, which is a different answer.
        e = s.app->error("main", "plugin:store|get_store", {{"path", name}});
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // A link within the scope names the same file, and so the same store.
    auto a =
        s.app->ok("main", "plugin:store|load", {{"path", "inner/s.json"}}).get<std::uint32_t>();
    s.page("set", a, {{"key", "k"}, {"value", 7}});
    // The store was opened through the link "inner" and is looked up here through the real folder,
    // from another page. A number shows that both spellings were resolved to one file.
    auto b = s.app->ok("other", "plugin:store|get_store", {{"path", "real/s.json"}});
    ASSERT_TRUE(b.is_number_unsigned()) << b.dump();
    EXPECT_EQ(s.page("get", b.get<std::uint32_t>(), {{"key", "k"}}, "other"),
              Json::array({7, true}));
    s.page("save", a);
    EXPECT_EQ(file_json(s.profile.app_data() / "real" / "s.json"), (Json{{"k", 7}}));
}
