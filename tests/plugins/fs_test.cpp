// The file-system plug-in as pages use it: whole files, folders, metadata, handles, line
// readers and watches, all inside the shared scope; and what happens outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fakes/scoped_app.hpp"
#include "image/image.hpp"
#include "plugins/fs.hpp"

namespace fs = std::filesystem;
using fw::Json;
using kelvo::testing::Profile;
using kelvo::testing::read_file;
using kelvo::testing::ScopedApp;
using kelvo::testing::wait_for;

namespace {

// Directory numbers as a page sends them in `baseDir`. PathOperations ties 2 to the same folder as
// `app_local_data_dir()`, which is why `in_local` and `local` always speak of one place.
constexpr int kAppLocalData = 2;
constexpr int kTemp = 4;

fw::Builder with_fs() {
    fw::Builder b;
    b.plugin(fw::plugins::fs_plugin());
    return b;
}

fw::Permissions scope() {
    fw::Permissions p;  // grants are not the subject here: only the scope
    p.fs_allow = {"$APPLOCALDATA", "$APPLOCALDATA/**", "$TEMP", "$TEMP/**"};
    // A folder of programs that pages may look at and never change, as the program has one.
    p.fs_deny = {"$APPLOCALDATA/programs", "$APPLOCALDATA/programs/**"};
    // Copied after `fs_deny` is filled, so the two lists match. A path in both is refused to
    // readers and writers but still answers `exists`, `size`, `stat` and `read_dir`.
    p.fs_look_only = p.fs_deny;
    return p;
}

// The length comes from the view and not from a terminator, so NUL bytes inside binary data are
// encoded too.
std::string b64(std::string_view s) {
    return kelvo::image::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Text that does not decode yields a marker instead of a dereferenced empty result, so the
// caller's comparison fails with a readable message.
std::string unb64(const Json& v) {
    auto bytes = kelvo::image::base64_decode(v.get<std::string>());
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64>";
}

// Members are built in the order written and destroyed in reverse, so the profile is there before
// the app and the resolver and outlives both. `local` is computed from `paths` and must stay below
// it.
struct FsTest : ::testing::Test {
    Profile profile;
    ScopedApp app{with_fs(), scope()};
    fw::PathResolver paths{Profile::kIdentifier};
    fs::path local = paths.app_local_data_dir();
    // This folder shares the profile's root with the app's folders but matches no entry of
    // `scope()`, so a refusal here comes from the scope and not from a missing file.
    fs::path outside = profile.root() / "Shots";

    void SetUp() override {
        fs::create_directories(local);
        fs::create_directories(outside);
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // test body runs. The other one-line writes in these tests rely on the same thing.
        std::ofstream(outside / "secret.txt") << "secret";
    }

    // Builds the arguments for a path relative to the local data folder and merges `extra` over
    // them; a key in `extra` wins over one set here.
    Json in_local(const std::string& path, Json extra = Json::object()) {
        Json args = {{"path", path}, {"options", {{"baseDir", kAppLocalData}}}};
        for (auto& [k, v] : extra.items()) {
            // Options are merged key by key so that `baseDir` survives: `{"append": true}` becomes
            // `{"baseDir": 2, "append": true}`. Plain assignment would drop `baseDir`, and the
            // call would fail as a relative path without a base.
            if (k == "options")
                args["options"].update(v);
            else
                args[k] = v;
        }
        return args;
    }
};

}  // namespace

TEST_F(FsTest, WholeFilesRoundTrip) {
    app.ok("main", "plugin:fs|mkdir",
           in_local("Screenshots", {{"options", {{"recursive", true}}}}));
    app.ok("main", "plugin:fs|write_text_file",
           in_local("Screenshots/a.txt", {{"data", "héllo\n"}}));
    EXPECT_EQ(app.ok("main", "plugin:fs|read_text_file", in_local("Screenshots/a.txt")), "héllo\n");
    // Read from disk as well, since a mistake shared by the plug-in's writer and reader would
    // cancel out in the round trip above.
    EXPECT_EQ(read_file(local / "Screenshots" / "a.txt"), "héllo\n");

    // The explicit length of 7 keeps the bytes from the NUL onwards; without it the string would
    // end after the first four.
    std::string binary("\x89PNG\0\x01\xff", 7);
    app.ok("main", "plugin:fs|write_file",
           {{"path", (local / "b.bin").string()}, {"data", b64(binary)}});
    EXPECT_EQ(unb64(app.ok("main", "plugin:fs|read_file", {{"path", (local / "b.bin").string()}})),
              binary);
    // `append` adds to the seven bytes already there, and `data` is base64 here too, unlike the
    // plain text that `write_text_file` takes.
    app.ok("main", "plugin:fs|write_file",
           in_local("b.bin", {{"data", b64("++")}, {"options", {{"append", true}}}}));
    EXPECT_EQ(read_file(local / "b.bin"), binary + "++");

    // create: false refuses a missing file and makes nothing.
    auto e = app.error("main", "plugin:fs|write_text_file",
                       in_local("none.txt", {{"data", "x"}, {"options", {{"create", false}}}}));
    EXPECT_FALSE(fs::exists(local / "none.txt")) << e;
    // Bad base64 leaves the existing file as it was.
    e = app.error("main", "plugin:fs|write_file", in_local("b.bin", {{"data", "not base64!"}}));
    EXPECT_NE(e.find("base64"), std::string::npos) << e;
    EXPECT_EQ(read_file(local / "b.bin"), binary + "++");
}

TEST_F(FsTest, ReplacingAFileKeepsItsModeAndLeavesNoTemporaryFile) {
    std::ofstream(local / "keep.txt") << "old";
    // Mode 0600 is narrower than what a new file gets under a usual umask, so a replacement that
    // did not carry the mode over would show up below.
    fs::permissions(local / "keep.txt", fs::perms(0600));
    app.ok("main", "plugin:fs|write_text_file", in_local("keep.txt", {{"data", "new"}}));
    EXPECT_EQ(read_file(local / "keep.txt"), "new");
    EXPECT_EQ(fs::status(local / "keep.txt").permissions() & fs::perms::all, fs::perms(0600));
    std::vector<std::string> names;
    // Nothing but keep.txt was put in this folder, so any other name in the listing would be a
    // leftover of the replacement.
    for (auto& entry : fs::directory_iterator(local)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    // A folder in the way is an error, not a replaced folder.
    fs::create_directories(local / "dir");
    app.error("main", "plugin:fs|write_text_file", in_local("dir", {{"data", "x"}}));
    EXPECT_TRUE(fs::is_directory(local / "dir"));
}

TEST_F(FsTest, FoldersAndMetadata) {
    fs::create_directories(local / "g" / "sub");
    std::ofstream(local / "g" / "1.png") << "12345";
    std::ofstream(local / "g" / "sub" / "2.png") << "123";
    // The link points at a file in the same folder, so the calls below can show which of them
    // follow links and which describe the link itself.
    fs::create_symlink(local / "g" / "1.png", local / "g" / "link.png");

    auto list = app.ok("main", "plugin:fs|read_dir", in_local("g"));
    // The checks by index need the entries in name order: 1.png, link.png, sub. A plain directory
    // iteration promises no order, so the plug-in's answer has to be sorted.
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(
        list[0],
        (Json{{"name", "1.png"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
    EXPECT_EQ(list[1]["name"], "link.png");
    EXPECT_TRUE(list[1]["isSymlink"]);
    EXPECT_TRUE(list[2]["isDirectory"]);

    // 5 bytes of 1.png plus 3 of sub/2.png. The link adds nothing; following it would count 1.png
    // twice and give 13.
    EXPECT_EQ(app.ok("main", "plugin:fs|size", in_local("g")), 8);
    EXPECT_EQ(app.ok("main", "plugin:fs|size", in_local("g/1.png")), 5);
    EXPECT_EQ(app.ok("main", "plugin:fs|exists", in_local("g/1.png")), true);
    // A missing file is an answer of false here, not an error, unlike in the reading calls.
    EXPECT_EQ(app.ok("main", "plugin:fs|exists", in_local("g/none.png")), false);

    // `stat` follows the link and reports the 5-byte target, while `lstat` further down reports
    // the link.
    auto st = app.ok("main", "plugin:fs|stat", in_local("g/link.png"));
    EXPECT_TRUE(st["isFile"]);
    EXPECT_EQ(st["size"], 5);
    EXPECT_TRUE(st["mtime"].is_number_integer());
    // The time is in milliseconds since 1970. A value in seconds would be about a thousand times
    // smaller and fall below this bound.
    EXPECT_GT(st["mtime"].get<std::int64_t>(), 1'600'000'000'000);
    auto lst = app.ok("main", "plugin:fs|lstat", in_local("g/link.png"));
    EXPECT_TRUE(lst["isSymlink"]);

    // mkdir without recursive: an existing folder and a missing parent are errors.
    app.error("main", "plugin:fs|mkdir", in_local("g"));
    app.error("main", "plugin:fs|mkdir", in_local("x/y"));
    app.ok("main", "plugin:fs|mkdir", in_local("x/y", {{"options", {{"recursive", true}}}}));
    EXPECT_TRUE(fs::is_directory(local / "x" / "y"));

    // A copy has two paths, each with a base directory option of its own, so `in_local` with its
    // single `baseDir` does not fit.
    app.ok("main", "plugin:fs|copy_file",
           {{"fromPath", "g/1.png"},
            {"toPath", "copy.png"},
            {"options", {{"fromPathBaseDir", kAppLocalData}, {"toPathBaseDir", kAppLocalData}}}});
    EXPECT_EQ(read_file(local / "copy.png"), "12345");
    app.ok(
        "main", "plugin:fs|rename",
        {{"oldPath", (local / "copy.png").string()}, {"newPath", (local / "moved.png").string()}});
    EXPECT_FALSE(fs::exists(local / "copy.png"));
    // With `len` 2 the text "12345" is cut to "12"; the next call leaves `len` out, which means
    // zero and empties the file.
    app.ok("main", "plugin:fs|truncate", in_local("moved.png", {{"len", 2}}));
    EXPECT_EQ(read_file(local / "moved.png"), "12");
    app.ok("main", "plugin:fs|truncate", in_local("moved.png"));
    EXPECT_EQ(fs::file_size(local / "moved.png"), 0u);

    // Removing: a non-empty folder needs recursive; a link goes, its target stays.
    app.ok("main", "plugin:fs|remove", in_local("g/link.png"));
    EXPECT_TRUE(fs::exists(local / "g" / "1.png"));
    app.error("main", "plugin:fs|remove", in_local("g"));
    app.ok("main", "plugin:fs|remove", in_local("g", {{"options", {{"recursive", true}}}}));
    EXPECT_FALSE(fs::exists(local / "g"));
    // The folder is already gone, and removing something that does not exist is an error rather
    // than a silent success.
    app.error("main", "plugin:fs|remove", in_local("g"));
}

TEST_F(FsTest, BadArguments) {
    struct Case {
        const char* op;
        Json args;
        const char* expected;  // part of the error text
    };
    // Each row breaks one thing and names the part of the message that must point to it. The path
    // with a NUL needs its explicit length of 4, or it would shrink to a valid "/a". The empty
    // list is spelled `Json::array()` because empty braces would not give an array.
    const Case cases[] = {
        {"read_file", {{"path", "a.txt"}}, "relative path and no baseDir"},
        {"read_file", {{"path", "a.txt"}, {"options", {{"baseDir", 99}}}}, "99"},
        {"read_file", {{"path", "a.txt"}, {"options", {{"baseDir", "2"}}}}, "baseDir"},
        {"read_file", {{"path", ""}}, "empty"},
        {"read_file", {{"path", std::string("/a\0b", 4)}}, "NUL"},
        {"read_file", {{"options", {{"baseDir", 2}}}}, "`path`"},
        {"read_file", {{"path", "a"}, {"options", "x"}}, "`options`"},
        {"mkdir",
         {{"path", "a"}, {"options", {{"baseDir", 2}, {"recursive", "yes"}}}},
         "recursive"},
        {"read", {{"rid", 12345}, {"len", 10}}, "no open file with rid 12345"},
        {"open", {{"path", "a"}, {"options", {{"baseDir", 2}, {"create", true}}}}, "write"},
        {"watch", {{"paths", Json::array()}, {"onEvent", "e"}}, "no path"},
    };
    for (const auto& c : cases) {
        auto e = app.error("main", std::string("plugin:fs|") + c.op, c.args);
        // Only a fragment is compared, so the rest of a message may be reworded without touching
        // the table.
        EXPECT_NE(e.find(c.expected), std::string::npos)
            << c.op << " " << c.args.dump() << ": " << e;
    }
}

TEST_F(FsTest, OutsideTheScopeIsForbiddenUntilGranted) {
    const auto secret = (outside / "secret.txt").string();
    auto e = app.error("main", "plugin:fs|read_text_file", {{"path", secret}});
    EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    EXPECT_NE(e.find(secret), std::string::npos) << e;

    // ".." and links cannot leave the scope.
    e = app.error("main", "plugin:fs|read_text_file", in_local("../../../Shots/secret.txt"));
    EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    auto temp = paths.temp_dir();
    ASSERT_TRUE(temp);
    fs::create_symlink(outside, *temp / "out");
    // The target does not exist, so a check that only resolves existing files would miss it, and a
    // write through this link would create planted.txt outside the scope.
    fs::create_symlink(outside / "planted.txt", *temp / "dangling");
    for (const char* name : {"out/secret.txt", "dangling"}) {
        auto args = Json{{"path", name}, {"options", {{"baseDir", kTemp}}}};
        e = app.error("main", "plugin:fs|read_text_file", args);
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
        // The message must name the place the link leads to, since the path that the page sent
        // looks as if it lay inside the temporary folder.
        EXPECT_NE(e.find("resolves to " + outside.string()), std::string::npos) << e;
    }
    // The refusal alone is not enough: the check after it makes sure that no file was created at
    // the link's target on the way.
    app.error("main", "plugin:fs|write_text_file",
              {{"path", "dangling"}, {"data", "x"}, {"options", {{"baseDir", kTemp}}}});
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    app.error("main", "plugin:fs|remove", {{"path", secret}});
    EXPECT_TRUE(fs::exists(secret));
    // The link itself lies inside: it may be looked at and removed without touching its target.
    auto lst =
        app.ok("main", "plugin:fs|lstat", {{"path", "out"}, {"options", {{"baseDir", kTemp}}}});
    EXPECT_TRUE(lst["isSymlink"]);
    // Moving a file out of the scope is refused at its target.
    std::ofstream(local / "mine.txt") << "m";
    app.error(
        "main", "plugin:fs|rename",
        {{"oldPath", (local / "mine.txt").string()}, {"newPath", (outside / "m.txt").string()}});
    // The target is judged before anything moves, so a refused rename leaves the source where it
    // was.
    EXPECT_TRUE(fs::exists(local / "mine.txt"));

    auto* fsp = app.handle().plugin<fw::plugins::FsPlugin>();
    ASSERT_NE(fsp, nullptr);
    // Widens the scope while the app runs. The same calls that were refused above are repeated to
    // show that only the grant made the difference.
    ASSERT_TRUE(fsp->scope().allow_directory(outside.string() + "/**"));
    EXPECT_EQ(app.ok("main", "plugin:fs|read_text_file", {{"path", secret}}), "secret");
    // The grant belongs to the plug-in's one scope, so another window gains it too, and a path
    // through the link passes now that its target is allowed.
    EXPECT_EQ(app.ok("other", "plugin:fs|read_text_file",
                     {{"path", "out/secret.txt"}, {"options", {{"baseDir", kTemp}}}}),
              "secret");
}

TEST_F(FsTest, FileHandles) {
    auto rid = app.ok("main", "plugin:fs|create", in_local("h.bin"));
    // The handle is a bare number that the page passes back as `rid` in each later call.
    ASSERT_TRUE(rid.is_number_unsigned()) << rid.dump();
    EXPECT_EQ(app.ok("main", "plugin:fs|write", {{"rid", rid}, {"data", b64("hello world")}}), 11);
    // `whence` 2 counts from the end: 11 bytes minus 5 gives the new position 6, which is what the
    // call returns.
    EXPECT_EQ(app.ok("main", "plugin:fs|seek", {{"rid", rid}, {"offset", -5}, {"whence", 2}}), 6);
    // Asking for more than is left gives the 5 bytes up to the end, and `nread` tells the page how
    // many came.
    auto r = app.ok("main", "plugin:fs|read", {{"rid", rid}, {"len", 100}});
    EXPECT_EQ(unb64(r["data"]), "world");
    EXPECT_EQ(r["nread"], 5);
    // At the end of the file a read succeeds with `nread` 0, which is how a page knows to stop.
    EXPECT_EQ(app.ok("main", "plugin:fs|read", {{"rid", rid}, {"len", 100}})["nread"], 0);
    // Cuts "hello world" to "hell", which is the text found on disk after the handle is closed.
    app.ok("main", "plugin:fs|ftruncate", {{"rid", rid}, {"len", 4}});
    EXPECT_EQ(app.ok("main", "plugin:fs|fstat", {{"rid", rid}})["size"], 4);
    // Here the offset is fine and `whence` is not; in the next call it is the other way round, so
    // each check is tested alone.
    app.error("main", "plugin:fs|seek", {{"rid", rid}, {"offset", 0}, {"whence", 3}});
    app.error("main", "plugin:fs|seek", {{"rid", rid}, {"offset", 1.5}, {"whence", 0}});

    // A handle belongs to the page that opened it.
    app.error("other", "plugin:fs|read", {{"rid", rid}, {"len", 1}});
    // Closing goes through the general resource plug-in, not through this one. After it the number
    // is unknown to the read call, even for the window that owned it.
    app.ok("main", "plugin:resources|close", {{"rid", rid}});
    app.error("main", "plugin:fs|read", {{"rid", rid}, {"len", 1}});
    EXPECT_EQ(read_file(local / "h.bin"), "hell");

    // Open options as the page spells them.
    auto ro = app.ok("main", "plugin:fs|open", in_local("h.bin"));
    app.error("main", "plugin:fs|write", {{"rid", ro}, {"data", b64("x")}});
    // `append` is enough to write, with no `write` option beside it. The text is read back while
    // the handle is still open, so written bytes must reach the file without waiting for a close.
    auto ap =
        app.ok("main", "plugin:fs|open", in_local("h.bin", {{"options", {{"append", true}}}}));
    app.ok("main", "plugin:fs|write", {{"rid", ap}, {"data", b64("o!")}});
    EXPECT_EQ(read_file(local / "h.bin"), "hello!");
    // h.bin exists, and `createNew` must refuse that instead of opening or emptying it.
    app.error("main", "plugin:fs|open",
              in_local("h.bin", {{"options", {{"write", true}, {"createNew", true}}}}));
    app.error("main", "plugin:fs|open", in_local("missing.bin"));
    // A reloaded page holds nothing any more.
    app.handle().run_on_main_thread([&] { app.backend->window("main")->load_started(); });
    // The result of the wait is not checked here; the comparison after it fails with the actual
    // count if the handles stay.
    wait_for([&] { return app.handle().resources().size() == 0; });
    EXPECT_EQ(app.handle().resources().size(), 0u);
}

TEST_F(FsTest, TextFileLines) {
    // The text mixes both line endings, has a blank line and ends without a newline, so each way a
    // line can end is covered once.
    std::ofstream(local / "lines.txt", std::ios::binary) << "one\r\ntwo\n\nlast";
    auto rid = app.ok("main", "plugin:fs|read_text_file_lines", in_local("lines.txt"));
    std::vector<Json> got;
    // Six reads for four lines: the last two go past the end and must both give `[null, true]`. A
    // blank line is `["", false]`, so a page has to look at the flag and not at whether the text
    // is empty.
    for (int i = 0; i < 6; ++i)
        got.push_back(app.ok("main", "plugin:fs|read_text_file_lines_next", {{"rid", rid}}));
    EXPECT_EQ(got[0], Json::array({"one", false}));
    EXPECT_EQ(got[1], Json::array({"two", false}));
    EXPECT_EQ(got[2], Json::array({"", false}));
    EXPECT_EQ(got[3], Json::array({"last", false}));
    EXPECT_EQ(got[4], Json::array({nullptr, true}));
    EXPECT_EQ(got[5], Json::array({nullptr, true}));
    // A missing file is reported when the reader is opened, not at the first line.
    app.error("main", "plugin:fs|read_text_file_lines", in_local("missing.txt"));
}

TEST_F(FsTest, WatchSendsChangesToTheCallingWindow) {
    fs::create_directories(local / "w" / "deep");
    app.ok("main", "plugin:event|listen", {{"event", "fs-change"}});
    // The second window listens for the same event, so its silence later shows that events are
    // sent to the caller alone and not that nobody asked for them.
    app.ok("other", "plugin:event|listen", {{"event", "fs-change"}});
    auto rid = app.ok("main", "plugin:fs|watch",
                      {{"paths", Json::array({"w"})},
                       {"options", {{"baseDir", kAppLocalData}, {"recursive", true}}},
                       {"onEvent", "fs-change"}});
    // The file is made one level below the watched folder, which only a recursive watch sees, and
    // then moved up so that the rename is reported under its new name.
    std::ofstream(local / "w" / "deep" / "new.txt") << "x";
    fs::rename(local / "w" / "deep" / "new.txt", local / "w" / "renamed.txt");
    // Searches all events received so far instead of expecting a fixed sequence, because the
    // number and order of events for one change are not fixed by the test.
    auto seen = [&](const std::string& type, const fs::path& p) {
        for (auto& e : app.backend->window("main")->events()) {
            if (e.name != "fs-change" || e.payload["type"] != type) continue;
            for (auto& path : e.payload["paths"])
                if (path == p.string()) return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_for([&] { return seen("create", local / "w" / "deep" / "new.txt"); }));
    EXPECT_TRUE(wait_for([&] { return seen("rename", local / "w" / "renamed.txt"); }));
    EXPECT_TRUE(app.backend->window("other")->events().empty());

    app.ok("main", "plugin:fs|unwatch", {{"rid", rid}});
    app.error("main", "plugin:fs|unwatch", {{"rid", rid}});
    // Counted after the watch is gone; the new file must leave this number as it is.
    auto before = app.backend->window("main")->events().size();
    std::ofstream(local / "w" / "after.txt") << "x";
    // That nothing arrives can only be seen by waiting a while. A shorter pause would make the
    // test pass even if a late event were on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(app.backend->window("main")->events().size(), before);

    auto e = app.error("main", "plugin:fs|watch",
                       {{"paths", Json::array({outside.string()})}, {"onEvent", "fs-change"}});
    EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
}

// A FIFO named like a file is refused at once by every way of reading it, instead of holding a
// worker until a writer comes; the native part of the private temporary folder is never
// reached, not even by a watch of the folder around it.
TEST_F(FsTest, AFifoIsNeverWaitedOnAndTheNativeTemporaryFolderIsNeverReached) {
    // Opening a FIFO for reading normally blocks until a writer opens it, and this test never
    // opens one. A call that did not check the file type first would therefore hang.
    ASSERT_EQ(::mkfifo((local / "fifo.png").c_str(), 0600), 0);
    for (const char* op : {"read_file", "read_text_file", "open", "read_text_file_lines"}) {
        SCOPED_TRACE(op);
        auto e = app.error("main", std::string("plugin:fs|") + op, in_local("fifo.png"));
        EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
    }
    auto e = app.error(
        "main", "plugin:fs|copy_file",
        {{"fromPath", (local / "fifo.png").string()}, {"toPath", (local / "copy.png").string()}});
    EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;

    const fs::path temp = *paths.temp_dir();
    const fs::path native = *paths.native_temp_dir();
    // This file exists, so the errors below cannot come from a missing path, and its unchanged
    // content at the end shows that no call wrote to it.
    std::ofstream(native / "kept") << "native";
    for (const char* op : {"read_file", "write_text_file", "remove", "read_dir"}) {
        SCOPED_TRACE(op);
        // One set of arguments serves all four operations: `data` matters to the write alone, and
        // `read_dir` gets the folder where the others get the file.
        Json args = {
            {"path", op == std::string("read_dir") ? native.string() : (native / "kept").string()},
            {"data", "x"}};
        e = app.error("main", std::string("plugin:fs|") + op, args);
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    }
    // Moving the whole folder to an allowed name would open its content to every later call, so
    // the source of a rename is checked as well as the target.
    e = app.error("main", "plugin:fs|rename",
                  {{"oldPath", native.string()}, {"newPath", (temp / "moved").string()}});
    EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    EXPECT_EQ(read_file(native / "kept"), "native");

    app.ok("main", "plugin:event|listen", {{"event", "temp-change"}});
    app.ok("main", "plugin:fs|watch",
           {{"paths", Json::array({temp.string()})},
            {"options", {{"recursive", true}}},
            {"onEvent", "temp-change"}});
    // Written before visible.txt, so that a report about it would be due first. Once visible.txt
    // has been reported, the absence of this name means something.
    std::ofstream(native / "secret-name") << "x";
    std::ofstream(temp / "visible.txt") << "x";
    // Looks for the name anywhere in a path, so a report counts however the path around it is
    // spelled.
    auto reported = [&](const std::string& name) {
        for (auto& ev : app.backend->window("main")->events())
            if (ev.name == "temp-change")
                for (auto& path : ev.payload["paths"])
                    if (path.get<std::string>().find(name) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(wait_for([&] { return reported("visible.txt"); }));
    EXPECT_FALSE(reported("secret-name"));
    EXPECT_FALSE(reported(".native"));
}

TEST_F(FsTest, LookOnlyFilesAreSeenNeverChangedAndTheirFoldersNeverRemovedOrMovedWhole) {
    const fs::path programs = local / "programs";
    fs::create_directories(programs / "runtime");
    std::ofstream(programs / "runtime" / "server") << "server";
    const Json server = in_local("programs/runtime/server");
    EXPECT_EQ(app.ok("main", "plugin:fs|exists", server), Json(true));
    EXPECT_EQ(app.ok("main", "plugin:fs|size", server), Json(6));
    EXPECT_EQ(app.ok("main", "plugin:fs|stat", server)["isFile"], Json(true));
    EXPECT_EQ(app.ok("main", "plugin:fs|read_dir", in_local("programs/runtime")).size(), 1u);
    // `open` without options only reads and is refused like the rest: looking means names, sizes
    // and metadata, never content.
    for (const char* op : {"read_file", "write_text_file", "remove", "truncate", "open"}) {
        SCOPED_TRACE(op);
        auto e = app.error("main", std::string("plugin:fs|") + op,
                           in_local("programs/runtime/server", {{"data", "planted"}}));
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    }
    EXPECT_NE(app.error("main", "plugin:fs|mkdir", in_local("programs/new")).find("forbidden"),
              std::string::npos);

    // The folders that hold them (and the native temporary folder) go neither whole nor away.
    const fs::path temp = *paths.temp_dir();
    const fs::path native = *paths.native_temp_dir();
    std::ofstream(native / "kept") << "native";
    struct Case {
        const char* name;
        std::string op;
        Json args;
    };
    // The folders to be removed or moved are themselves in the scope; what they hold is the reason
    // for the refusal. The last row moves an allowed folder onto a protected one, so there the
    // target decides.
    const Case cases[] = {
        {"the local data folder, recursively",
         "remove",
         {{"path", local.string()}, {"options", {{"recursive", true}}}}},
        {"the temporary folder, recursively",
         "remove",
         {{"path", temp.string()}, {"options", {{"recursive", true}}}}},
        {"the temporary folder, moved",
         "rename",
         {{"oldPath", temp.string()}, {"newPath", (local / "moved").string()}}},
        {"an empty folder moved over the programs",
         "rename",
         {{"oldPath", (local / "empty").string()}, {"newPath", programs.string()}}},
    };
    // Must exist before the loop, or the last case could fail for want of a source instead of by
    // the scope.
    fs::create_directories(local / "empty");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto e = app.error("main", "plugin:fs|" + k.op, k.args);
        EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
    }
    // A recursive removal that stopped halfway would also return an error, so the files are
    // checked and not just the messages.
    EXPECT_EQ(read_file(programs / "runtime" / "server"), "server");
    EXPECT_EQ(read_file(native / "kept"), "native");
    // A folder that holds nothing of the program's goes whole as before.
    fs::create_directories(local / "ScreenRecordings" / "1" / "covers");
    app.ok("main", "plugin:fs|remove",
           in_local("ScreenRecordings", {{"options", {{"recursive", true}}}}));
    EXPECT_FALSE(fs::exists(local / "ScreenRecordings"));
}

TEST_F(FsTest, DelayedWatchCollectsChanges) {
    app.ok("main", "plugin:event|listen", {{"event", "later"}});
    // With `delayMs` the changes are gathered for 200 ms and sent together, instead of one by one
    // as in the watch test above.
    app.ok("main", "plugin:fs|watch",
           {{"paths", Json::array({local.string()})},
            {"options", {{"delayMs", 200}}},
            {"onEvent", "later"}});
    for (int i = 0; i < 3; ++i) std::ofstream(local / "d.txt") << i;
    // Well inside the 200 ms, so nothing may have been sent yet. Keep this pause clearly shorter
    // than the delay if either number changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(app.backend->window("main")->events().empty());
    ASSERT_TRUE(wait_for([&] { return !app.backend->window("main")->events().empty(); }));
    // Longer than the delay, so a second batch would have arrived by now and the count of one
    // would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto events = app.backend->window("main")->events();
    ASSERT_EQ(events.size(), 1u);
    // Three writes to the same file leave its path in the list once.
    EXPECT_EQ(events[0].payload["paths"], Json::array({(local / "d.txt").string()}));
}

// ---- the path and image components ---------------------------------------------------------

TEST_F(FsTest, PathOperations) {
    struct Case {
        const char* op;
        Json args;
        Json expected;
    };
    // Most rows work on the text alone, and the paths need not exist. For "../a/../../b" the "a"
    // cancels with the ".." after it, leaving "../../b"; at the root a ".." is dropped. In
    // `resolve` an absolute part discards what came before, so "a", "/b", "c" gives "/b/c".
    const Case cases[] = {
        {"join", {{"paths", {"a", "b/../c", "", "d/"}}}, "a/c/d"},
        {"join", {{"paths", {"/x/", "./y"}}}, "/x/y"},
        {"join", {{"paths", Json::array()}}, "."},
        {"normalize", {{"path", "/a/./b//../c/"}}, "/a/c"},
        {"normalize", {{"path", "../a/../../b"}}, "../../b"},
        {"normalize", {{"path", "/.."}}, "/"},
        {"normalize", {{"path", ""}}, "."},
        {"basename", {{"path", "/a/b.png"}}, "b.png"},
        {"basename", {{"path", "/a/b.png"}, {"ext", ".png"}}, "b"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"dirname", {{"path", "/a/b.png"}}, "/a"},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "a"}}, "."},
        {"extname", {{"path", "/x/a.tar.gz"}}, "gz"},
        {"extname", {{"path", "/x/.bashrc"}}, ""},
        {"extname", {{"path", "a"}}, ""},
        {"is_absolute", {{"path", "/a"}}, true},
        {"is_absolute", {{"path", "a/b"}}, false},
        {"resolve", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
        {"resolve", {{"paths", {"a", "/b", "c"}}}, "/b/c"},
        {"resolve_directory", {{"directory", kAppLocalData}}, local.string()},
        {"resolve_directory",
         {{"directory", kAppLocalData}, {"path", "x/../Thumbnails"}},
         (local / "Thumbnails").string()},
        {"resolve_directory", {{"directory", 1}}, paths.app_data_dir().string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.ok("main", std::string("plugin:path|") + c.op, c.args), c.expected)
            << c.op << " " << c.args.dump();
    app.error("main", "plugin:path|resolve_directory", {{"directory", 11}});
    // The path below a directory must be relative; an absolute one is refused instead of replacing
    // the directory.
    app.error("main", "plugin:path|resolve_directory", {{"directory", 1}, {"path", "/etc"}});
    app.error("main", "plugin:path|join", {{"paths", {"a", 1}}});
}

TEST_F(FsTest, ImagesFromBytesAndFiles) {
    // 2 x 1 pixels: opaque red, half-transparent blue.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+"
        "KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=";
    // Four bytes a pixel in the order red, green, blue, alpha, hence 8 for two pixels. The length
    // is given because the data contains NUL bytes.
    const std::string pixels("\xff\x00\x00\xff\x00\x00\xff\x80", 8);
    auto rid = app.ok("main", "plugin:image|from_bytes", {{"bytes", png}});
    EXPECT_EQ(app.ok("main", "plugin:image|size", {{"rid", rid}}),
              (Json{{"width", 2}, {"height", 1}}));
    EXPECT_EQ(unb64(app.ok("main", "plugin:image|rgba", {{"rid", rid}})), pixels);
    app.error("other", "plugin:image|size", {{"rid", rid}});

    // The same 8 bytes fit 1 x 2 pixels as well, since 1 * 2 * 4 is 8. The 3 x 1 image below would
    // need 12 and is refused.
    auto made =
        app.ok("main", "plugin:image|new", {{"rgba", b64(pixels)}, {"width", 1}, {"height", 2}});
    EXPECT_EQ(app.ok("main", "plugin:image|size", {{"rid", made}})["height"], 2);
    app.error("main", "plugin:image|new", {{"rgba", b64(pixels)}, {"width", 3}, {"height", 1}});
    auto e = app.error("main", "plugin:image|from_bytes", {{"bytes", b64("not a png")}});
    EXPECT_NE(e.find("PNG"), std::string::npos) << e;

    auto bytes = kelvo::image::base64_decode(png);
    std::ofstream(local / "p.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    // Both copies hold the same bytes, so the only thing that can make the second load fail is
    // where the file lies.
    fs::copy_file(local / "p.png", outside / "p.png");
    auto from_file =
        app.ok("main", "plugin:image|from_path", {{"path", (local / "p.png").string()}});
    EXPECT_EQ(app.ok("main", "plugin:image|size", {{"rid", from_file}})["width"], 2);
    e = app.error("main", "plugin:image|from_path", {{"path", (outside / "p.png").string()}});
    EXPECT_NE(e.find("forbidden path"), std::string::npos) << e;
}
