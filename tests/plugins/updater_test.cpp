// The updater against a loopback HTTP server: versions, the manifest check, the download with
// its progress and status handling, and the signature checks before anything is kept or run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/app_core.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/http_server.hpp"
#include "fakes/minisign_cli.hpp"
#include "fakes/plugin_harness.hpp"
#include "plugins/updater.hpp"
#include "update_manifest.hpp"

namespace {

namespace um = fw::plugins::update_manifest;
using fw::Json;
using fw::plugins::Update;
using fw::plugins::UpdaterPlugin;
using kelvo::testing::base64;
using kelvo::testing::MinisignKey;

// ---- versions -------------------------------------------------------------------------------

TEST(UpdateVersion, PrecedenceFollowsSemanticVersioning) {
    // Each row: a < b.
    const std::pair<const char*, const char*> ordered[] = {
        {"1.3.0", "1.3.1"},
        {"1.3.9", "1.4.0"},
        {"1.9.0", "1.10.0"},
        {"1.3.0", "2.0.0"},
        {"1.3.0-beta", "1.3.0"},
        {"1.3.0-alpha", "1.3.0-alpha.1"},
        {"1.3.0-alpha.1", "1.3.0-alpha.beta"},
        {"1.3.0-beta.2", "1.3.0-beta.11"},
        {"1.3.0-2", "1.3.0-10"},
        {"1.3.0-9", "1.3.0-a"},
        {"1.3.0-rc.1", "1.3.0"},
    };
    // Each pair is compared both ways, so a comparison that always gave the same sign would fail.
    // In the beta.2 and beta.11 row the identifiers compare as numbers, 2 before 11, where a
    // comparison by text would put 11 first.
    for (auto [lo, hi] : ordered) {
        SCOPED_TRACE(std::string(lo) + " < " + hi);
        auto a = um::parse_version(lo);
        auto b = um::parse_version(hi);
        ASSERT_TRUE(a && b);
        EXPECT_LT(um::compare(*a, *b), 0);
        EXPECT_GT(um::compare(*b, *a), 0);
    }
    auto plain = um::parse_version("1.3.0");
    auto built = um::parse_version("1.3.0+build.5");
    auto prefixed = um::parse_version("v1.3.0");
    ASSERT_TRUE(plain && built && prefixed);
    // Build metadata and a leading v carry no weight in the ordering, so both forms compare as
    // equal to the plain version. When printed, the v is dropped, but a build suffix is kept.
    EXPECT_EQ(um::compare(*plain, *built), 0);
    EXPECT_EQ(um::compare(*plain, *prefixed), 0);
    EXPECT_EQ(prefixed->to_string(), "1.3.0");
    EXPECT_EQ(um::parse_version("1.4.0-beta.2+7")->to_string(), "1.4.0-beta.2+7");
}

TEST(UpdateVersion, MalformedVersionsAreErrors) {
    // The list covers a wrong number of parts, leading zeros in core and pre-release numbers,
    // empty identifiers and a trailing space. One leading v is accepted elsewhere, but two are
    // not. The last entry is above the largest 64-bit unsigned number, 18446744073709551615, and
    // must give an error instead of wrapping round.
    for (const char* text :
         {"", "1.3", "1.3.0.1", "01.3.0", "1.03.0", "1.3.x", "1.3.0-", "1.3.0-01", "1.3.0+",
          "1.3.0-a..b", "1.3.0 ", "vv1.3.0", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        auto v = um::parse_version(text);
        ASSERT_FALSE(v.ok());
        EXPECT_NE(v.error().find("is not a semantic version"), std::string::npos);
    }
}

using kelvo::fakes::HttpServer;

// ---- the plug-in in an application ----------------------------------------------------------

struct UpdaterApp {
    // Declared before the app, so it is constructed first and destroyed after the app is gone.
    kelvo::testing::Profile profile;
    std::optional<fw::App> app;
    // Not owned: it points at the plug-in inside the app. It stays null when the build fails, so a
    // test can assert on it before use.
    UpdaterPlugin* updater = nullptr;

    // A constructor cannot use the ASSERT macros, which return a value, so a failed build is
    // recorded with EXPECT and followed by an early return that leaves the app empty. The default
    // size limit is 512 shifted left by 20, which is 536870912 bytes.
    UpdaterApp(std::vector<std::string> endpoints, std::string pubkey,
               std::uint64_t max_package_bytes = std::uint64_t{512} << 20) {
        fw::Context ctx;
        // 1.3.0 is the running version that every offered version in the check tests is measured
        // against. With the crate name below, it also forms the User-Agent that the tests expect.
        ctx.identity = {"Updater Test", "1.3.0", kelvo::testing::Profile::kIdentifier};
        ctx.package.crate_name = "updater-test";
        ctx.updater.endpoints = std::move(endpoints);
        ctx.updater.pubkey = std::move(pubkey);
        ctx.updater.windows_install_mode = "passive";
        ctx.updater.max_package_bytes = max_package_bytes;
        fw::Builder b;
        b.plugin(fw::plugins::updater_plugin());
        auto built = b.build(std::move(ctx), std::make_unique<kelvo::fakes::FakeBackend>());
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        if (!built) return;
        app.emplace(std::move(built.value()));
        updater = app->handle().plugin<UpdaterPlugin>();
    }

    std::filesystem::path temp_dir() const { return *app->handle().path().temp_dir(); }
    std::filesystem::path updates_dir() const {
        return *app->handle().path().native_temp_dir() / "updates";
    }

    // Every file the updater left in the private temporary folder, beneath it included.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code, a folder that is missing or can't be opened gives an end iterator
        // instead of an exception, so the list comes back empty.
        for (auto& e : std::filesystem::recursive_directory_iterator(temp_dir(), ec))
            if (!e.is_directory()) out.push_back(e.path().filename().string());
        return out;
    }
};

// Builds a manifest with one package, filed under the target of the machine running the test so
// that the check finds it. The version goes in as given, which lets callers offer older or
// prefixed ones.
Json manifest(const std::string& version, const std::string& url, const std::string& sig) {
    return {{"version", version},
            {"notes", "fixes"},
            {"pub_date", "2026-01-02T03:04:05Z"},
            {"type", "force"},
            {"platforms", {{um::current_target(), {{"url", url}, {"signature", sig}}}}}};
}

// Searching for the line break together with the name skips the request line and keeps a name from
// matching in the middle of a value. The 4 added to the name's length covers the line break and
// the colon with its space, so for Accept the value starts 10 characters after the match. A
// missing header gives an empty string.
std::string header_of(const std::string& head, const std::string& name) {
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

// One app serves all cases, because the answer at its endpoint is replaced before each check. A
// pre-release such as 1.4.0-beta.1 counts as newer than 1.3.0, while 1.3.0-rc.1 comes before it
// and is no update. An offered v2.0.0 is reported without its v.
TEST(UpdaterCheck, OnlyANewerVersionIsAnUpdate) {
    HttpServer server;
    UpdaterApp t({server.url("/latest.json")}, "");
    ASSERT_TRUE(t.updater);
    const std::pair<const char*, const char*> cases[] = {
        {"1.3.1", "1.3.1"},  {"1.4.0-beta.1", "1.4.0-beta.1"},
        {"v2.0.0", "2.0.0"}, {"1.3.0", nullptr},
        {"1.2.9", nullptr},  {"1.3.0-rc.1", nullptr},
    };
    for (auto [offered, found] : cases) {
        SCOPED_TRACE(offered);
        server.answer("/latest.json", {200, manifest(offered, "https://x.test/p", "sig").dump()});
        auto r = t.updater->check();
        ASSERT_TRUE(r.ok()) << r.error();
        // Having no update is a success with an empty optional, not an error, so the two outcomes
        // are asserted separately.
        ASSERT_EQ(r->has_value(), found != nullptr);
        if (found) {
            EXPECT_EQ((*r)->version, found);
        }
    }
}

TEST(UpdaterCheck, TheUpdateCarriesTheManifestAndTheRequestOurHeaders) {
    HttpServer server;
    auto m = manifest("1.4.0", "https://x.test/pkg", "c2ln");
    server.answer("/latest.json", {200, m.dump()});
    UpdaterApp t({server.url("/latest.json")}, "");
    fw::plugins::CheckOptions options;
    options.headers = {{"X-Probe", "1"}};
    auto r = t.updater->check(options);
    ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "none" : r.error());
    // The first star opens the result and the second the optional inside it. The reference points
    // into r, so r must stay alive while u is read.
    const Update& u = **r;
    EXPECT_EQ(u.current_version, "1.3.0");
    EXPECT_EQ(u.version, "1.4.0");
    EXPECT_EQ(u.date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(u.body, "fixes");
    EXPECT_EQ(u.target, um::current_target());
    EXPECT_EQ(u.download_url, "https://x.test/pkg");
    EXPECT_EQ(u.signature, "c2ln");
    EXPECT_EQ(u.raw, m);  // the whole document, fields of the program's own included
    auto head = server.heads().at(0);
    EXPECT_EQ(header_of(head, "Accept"), "application/json");
    EXPECT_EQ(header_of(head, "User-Agent"), "updater-test/1.3.0 kelvo-updater");
    EXPECT_EQ(header_of(head, "X-Probe"), "1");
}

TEST(UpdaterCheck, BadAnswersAreErrorsAndTheNextEndpointIsTried) {
    HttpServer server;
    server.answer("/down", {500, "oops"});
    server.answer("/garbled", {200, "{not json"});
    server.answer("/empty", {204, ""});
    server.answer("/good", {200, manifest("1.5.0", "https://x.test/p", "s").dump()});
    server.answer("/no-platforms", {200, R"({"version":"1.5.0"})"});
    server.answer(
        "/other-platform",
        {200, R"({"version":"1.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"});
    server.answer("/no-version", {200, R"({"platforms":{}})"});
    server.answer("/bad-version", {200, R"({"version":"1.5"})"});

    struct Case {
        std::vector<std::string> paths;
        const char* error;  // nullptr: an update; "" : no update
    };
    // The third row has two failing endpoints ahead of a good one, so the check must go on after a
    // bad status and after a body that isn't JSON. With a single failing endpoint, its own error
    // is what the caller sees. The 204 answer means no update and isn't a failure.
    const Case cases[] = {
        {{"/down"}, "failed with status: 500"},
        {{"/garbled"}, "is not JSON"},
        {{"/down", "/garbled", "/good"}, nullptr},
        {{"/empty"}, ""},
        {{"/no-platforms"}, "has no platforms"},
        {{"/other-platform"}, "names no package for linux-"},
        {{"/no-version"}, "has no version"},
        {{"/bad-version"}, "is not a semantic version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.back());
        std::vector<std::string> urls;
        for (auto& p : c.paths) urls.push_back(server.url(p));
        // The endpoints are fixed when the app is built, so each case needs an app of its own.
        UpdaterApp t(urls, "");
        auto r = t.updater->check();
        // The null case is tested first because the next branch reads the first character of the
        // string.
        if (c.error == nullptr) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_TRUE(r->has_value());
        } else if (*c.error == 0) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
    }
}

// The other tests use plain HTTP against the loopback server, so the exemption depends on the
// host. The ftp row shows that a loopback host doesn't excuse another scheme. Either of two
// messages is accepted, since some rows may fail as addresses before their scheme is looked at.
TEST(UpdaterCheck, PlainHttpIsRefusedBeyondThisMachine) {
    for (const char* url : {"http://example.com/latest.json", "http://10.0.0.1/latest.json",
                            "ftp://127.0.0.1/latest.json", "file:///etc/passwd", "not a url"}) {
        SCOPED_TRACE(url);
        UpdaterApp t({url}, "");
        auto r = t.updater->check();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().find("is not an HTTPS address") != std::string::npos ||
                    r.error().find("is not a valid address") != std::string::npos)
            << r.error();
    }
    // This endpoint is never contacted, because only download is called. The package address comes
    // from the manifest, so it has to pass the same HTTPS rule separately from the endpoints.
    UpdaterApp t({"https://127.0.0.1:1/latest.json"}, "");
    Update u;
    u.version = "1.4.0";
    u.target = um::current_target();
    u.download_url = "http://example.com/pkg";
    auto d = t.updater->download(u, {}, {});
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().find("is not an HTTPS address"), std::string::npos) << d.error();
}

// ---- download and install -------------------------------------------------------------------

class UpdaterDownload : public ::testing::Test {
  protected:
    // The order matters: the key pair must exist before the package can be signed, and the public
    // key before the app is configured with it. When the tool is missing, the skip returns before
    // the key folder is made.
    void SetUp() override {
        if (!kelvo::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        char tmpl[] = "/tmp/kelvo-updater-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        keys_ = ::mkdtemp(tmpl);
        auto k = MinisignKey::create(keys_, "release");
        ASSERT_TRUE(k);
        key_ = *k;
        // The fixed seed gives the same bytes on each run. At 300000 bytes the package is expected
        // to arrive in more than one chunk, and it exceeds the 100000 byte limit used further
        // down.
        std::mt19937 rng(7);
        package_.resize(300000);
        for (auto& c : package_) c = static_cast<char>(rng());
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before it is signed.
        std::ofstream(keys_ / "package", std::ios::binary) << package_;
        auto sig = key_.sign(keys_ / "package", false);
        ASSERT_TRUE(sig);
        signature_ = base64(*sig);
        auto legacy = key_.sign(keys_ / "package", true);
        ASSERT_TRUE(legacy);
        legacy_signature_ = base64(*legacy);
        start_app();
    }
    // This also runs after a skip, when the folder name is still empty and there is nothing to
    // remove.
    void TearDown() override {
        std::error_code ec;
        if (!keys_.empty()) std::filesystem::remove_all(keys_, ec);
    }
    // Replaces the app with one that has another size limit. Any updater pointer taken from the
    // old app is invalid afterwards.
    void start_app(std::uint64_t max_package_bytes = std::uint64_t{512} << 20) {
        t_.reset();
        t_.emplace(std::vector<std::string>{server_.url("/latest.json")}, key_.public_base64,
                   max_package_bytes);
    }

    // Builds by hand what a check would return, so the download tests need no manifest. It carries
    // the prehashed signature; tests of the legacy form overwrite that field.
    Update update(const std::string& path) {
        Update u;
        u.current_version = "1.3.0";
        u.version = "1.4.0";
        u.target = um::current_target();
        u.download_url = server_.url(path);
        u.signature = signature_;
        return u;
    }

    // Counts what the two callbacks report. chunks_after_finish catches a chunk reported after the
    // finish call, which the plain totals would not show.
    struct Progress {
        std::size_t received = 0, chunks = 0, finished = 0, chunks_after_finish = 0;
        std::vector<std::optional<std::uint64_t>> totals;
    };
    base::Result<std::filesystem::path> download(const Update& u, Progress& p) {
        return t_->updater->download(
            u,
            [&](std::size_t n, std::optional<std::uint64_t> total) {
                p.received += n;
                ++p.chunks;
                if (p.finished) ++p.chunks_after_finish;
                p.totals.push_back(total);
            },
            [&] { ++p.finished; });
    }
    base::Result<std::filesystem::path> download(const std::string& path, Progress& p) {
        return download(update(path), p);
    }

    // Members are destroyed in reverse order, so the app declared last goes away while the server
    // is still there.
    HttpServer server_;
    std::filesystem::path keys_;
    MinisignKey key_;
    std::string package_, signature_, legacy_signature_;
    std::optional<UpdaterApp> t_;
};

// The file name is made from version and target alone, so all four rounds end at the same path,
// and each later download has to cope with the file the earlier one left.
TEST_F(UpdaterDownload, AVerifiedPackageIsReturnedWithProgressAndKeptWhereNoPageReaches) {
    for (bool chunked : {false, true}) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::string(chunked ? "chunked" : "with Content-Length") +
                         (legacy ? ", legacy signature" : ", prehashed signature"));
            server_.answer("/pkg", {200, package_, {}, chunked});
            auto u = update("/pkg");
            if (legacy) u.signature = legacy_signature_;
            Progress p;
            auto kept = download(u, p);
            ASSERT_TRUE(kept.ok()) << kept.error();
            EXPECT_EQ(p.received, package_.size());
            EXPECT_GT(p.chunks, 1u);
            EXPECT_EQ(p.finished, 1u);
            EXPECT_EQ(p.chunks_after_finish, 0u);
            // A chunked answer has no Content-Length, so the total must be absent in each call and
            // not zero or a guess.
            for (auto& total : p.totals) {
                if (chunked) {
                    EXPECT_FALSE(total.has_value());
                } else {
                    EXPECT_EQ(total, package_.size());
                }
            }
            EXPECT_EQ(*kept,
                      t_->updates_dir() / ("update-1.4.0-" + um::current_target() + ".package"));
            EXPECT_EQ(kelvo::testing::slurp(*kept), package_);
            struct stat st {};
            ASSERT_EQ(::stat(kept->c_str(), &st), 0);
            // The mask drops the file type bits and leaves the permissions: read and write for the
            // owner alone here, and access for the owner alone on the folder.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_EQ(::stat(t_->updates_dir().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            // The pages' file-system scope never reaches it, whatever it grants.
            auto& scope = t_->app->handle().page_file_scope();
            // Granting the root directory rules out a missing grant as the reason for the refusals
            // below, which reach the folder above the updates as well.
            ASSERT_TRUE(scope.allow_directory("/").ok());
            auto refused = scope.check(*kept);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().find("forbidden path"), std::string::npos);
            EXPECT_FALSE(scope.allows(t_->updates_dir().parent_path()));
        }
    }
    auto head = server_.heads().back();
    EXPECT_EQ(header_of(head, "Accept"), "application/octet-stream");
    EXPECT_EQ(header_of(head, "User-Agent"), "updater-test/1.3.0 kelvo-updater");
}

// The 302 is treated like the other failures. No progress is reported for any of them, so the body
// of an error page is never counted as package data.
TEST_F(UpdaterDownload, AnErrorStatusFailsWithItsNumberAndLeavesNothing) {
    for (int status : {404, 500, 302}) {
        SCOPED_TRACE(status);
        server_.answer("/pkg", {status, "<html>error page</html>"});
        Progress p;
        auto kept = download("/pkg", p);
        ASSERT_FALSE(kept.ok());
        EXPECT_EQ(kept.error(), "Download request failed with status: " + std::to_string(status));
        EXPECT_EQ(p.chunks, 0u);
        EXPECT_EQ(p.finished, 0u);
        EXPECT_EQ(t_->temp_files(), std::vector<std::string>{});
    }
}

TEST_F(UpdaterDownload, AChangedByteIsRefusedAfterTheStreamEndsAndNothingIsKept) {
    auto changed = package_;
    // Flips one bit of byte 150000, so the length stays right and the content alone is wrong.
    changed[changed.size() / 2] ^= 0x20;
    server_.answer("/pkg", {200, changed});
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy);
        auto u = update("/pkg");
        if (legacy) u.signature = legacy_signature_;
        Progress p;
        auto kept = download(u, p);
        ASSERT_FALSE(kept.ok());
        EXPECT_NE(kept.error().find("failed its signature check"), std::string::npos)
            << kept.error();
        // The finish callback marks the end of the stream, not success. It has already run when
        // the signature check fails, so callers must rely on the returned result.
        EXPECT_EQ(p.finished, 1u);
        EXPECT_EQ(t_->temp_files(), std::vector<std::string>{});
    }
}

// A package larger than the limit (announced or not) ends its download as it arrives; nothing
// of it stays, on disk or in memory.
TEST_F(UpdaterDownload, APackageBeyondTheLimitEndsItsDownload) {
    // Replaces the app from SetUp. The 300000 byte package announces a size above this limit,
    // while the endless answer can be stopped only by counting what arrives.
    start_app(100000);
    server_.answer("/pkg", {200, package_});
    server_.answer("/endless", {.endless = true});
    for (const char* path : {"/pkg", "/endless"}) {
        SCOPED_TRACE(path);
        Progress p;
        auto kept = download(path, p);
        ASSERT_FALSE(kept.ok());
        EXPECT_NE(kept.error().find("larger than 100000 bytes"), std::string::npos) << kept.error();
        EXPECT_LE(p.received, 100000u);
        EXPECT_EQ(p.finished, 0u);
        EXPECT_EQ(t_->temp_files(), std::vector<std::string>{});
    }
}

TEST_F(UpdaterDownload, InstallRefusesAPackageThatFailsTheCheckBeforeRunningAnything) {
    bool hook_ran = false;
    // The hook serves as a marker: if it runs, install has gone past the signature check towards
    // leaving the program.
    t_->updater->on_before_exit([&] { hook_ran = true; });
    auto tampered = keys_ / "tampered";
    auto bytes = package_;
    bytes.back() ^= 0x01;
    std::ofstream(tampered, std::ios::binary) << bytes;
    // The file is handed over by path and never went through download, so install must check the
    // bytes itself.
    auto s = t_->updater->install(update("/pkg"), tampered);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("failed its signature check"), std::string::npos) << s.error();
    EXPECT_FALSE(hook_ran);
    EXPECT_EQ(t_->temp_files(), std::vector<std::string>{});
    auto missing = t_->updater->install(update("/pkg"), keys_ / "nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(hook_ran);
    // The untouched package verifies with the configured key; a configuration without a usable
    // key refuses everything.
    std::vector<std::uint8_t> good(package_.begin(), package_.end());
    // Shows that key and signature are good, so the refusal above came from the changed byte.
    EXPECT_TRUE(t_->updater->verify(good, signature_).ok());
    UpdaterApp keyless({server_.url("/latest.json")}, "bm90IGEga2V5");
    // Uses the same bytes and signature that have just passed, so the key is the only difference,
    // and the error names the key instead of the signature.
    auto k = keyless.updater->verify(good, signature_);
    ASSERT_FALSE(k.ok());
    EXPECT_NE(k.error().find("public key is unusable"), std::string::npos) << k.error();
}

}  // namespace
