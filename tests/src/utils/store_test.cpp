// The two settings-store helpers over the fake store plug-in (in memory and a file).
#include <fstream>
#include <thread>

#include "src/lib/shell_fixture.hpp"
#include "utils/store.hpp"

namespace {

namespace store = nv_screenshot_lib::utils::store;
using shell_test::Shell;

fw::Json read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return fw::Json::parse(in, nullptr, false);
}

struct StoreHelpers : ::testing::Test {
    std::filesystem::path dir;
    std::optional<Shell> shell;
    StoreHelpers() {
        dir = std::filesystem::temp_directory_path() /
              ("kelvo-store-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        shell.emplace(std::vector<fw::WindowConfig>{shell_test::window_config("main")}, dir);
    }
    ~StoreHelpers() override {
        shell.reset();
        std::filesystem::remove_all(dir);
    }
    const fw::AppHandle& app() { return shell->handle(); }
};

TEST_F(StoreHelpers, ReadsGiveTheStoredValueOrTheCallersDefault) {
    ASSERT_FALSE(std::filesystem::exists(dir / "store.json"));
    struct Case {
        const char* key;
        std::optional<fw::Json> stored;  // none: absent
        fw::Json fallback;
        fw::Json expected;
    } cases[] = {
        {"never_written", std::nullopt, 42, 42},
        {"stored_null", nullptr, "default", nullptr},
        {"text_for_a_flag", "yes", false, "yes"},
        {"object", fw::Json{{"a", 1}}, fw::Json::object(), fw::Json{{"a", 1}}},
    };
    auto s = shell->store->store();
    for (auto& c : cases)
        if (c.stored) s->set(c.key, *c.stored);
    for (auto& c : cases) {
        auto v = store::get_store_value(app(), c.key, c.fallback);
        ASSERT_TRUE(v.ok()) << c.key;
        EXPECT_EQ(*v, c.expected) << c.key;
    }
    // Reading changes nothing, in memory or on disk.
    EXPECT_FALSE(s->has("never_written"));
    EXPECT_EQ(s->saves(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "store.json"));
}

TEST_F(StoreHelpers, WritesReachTheFileBeforeReturning) {
    ASSERT_TRUE(store::set_store_value(app(), "k", 1).ok());
    EXPECT_EQ(read_file(dir / "store.json"), (fw::Json{{"k", 1}}));
    ASSERT_TRUE(store::set_store_value(app(), "k", "second").ok());
    EXPECT_EQ(read_file(dir / "store.json")["k"], "second");
    EXPECT_EQ(store::get_store_value(app(), "k", nullptr).value(), "second");
    // A value written by a page through the plug-in is what native code reads next.
    shell->store->store()->set("from_page", true);
    EXPECT_EQ(store::get_store_value(app(), "from_page", false).value(), true);
    // Native code opens with the plug-in's defaults: 100 ms autosave, no default values.
    for (auto& o : shell->store->loads()) {
        EXPECT_EQ(o.autosave, std::chrono::milliseconds(100));
        EXPECT_EQ(o.defaults, fw::Json::object());
    }
}

TEST_F(StoreHelpers, WritesInsideASaveOnceScopeReachTheFileOnceWhenItEnds) {
    auto s = shell->store->store();
    {
        store::SaveOnce outer(app());
        ASSERT_TRUE(store::set_store_value(app(), "a", 1).ok());
        {
            store::SaveOnce inner(app());
            ASSERT_TRUE(store::set_store_value(app(), "b", 2).ok());
        }
        // Readers see the values at once; the file waits for the outermost scope.
        EXPECT_EQ(store::get_store_value(app(), "b", nullptr).value(), 2);
        EXPECT_EQ(s->saves(), 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "store.json"));
        // Another thread's write is saved at once, with what this one has set.
        std::thread([&] { ASSERT_TRUE(store::set_store_value(app(), "c", 3).ok()); }).join();
        EXPECT_EQ(read_file(dir / "store.json"), (fw::Json{{"a", 1}, {"b", 2}, {"c", 3}}));
        ASSERT_TRUE(store::set_store_value(app(), "a", "last").ok());
    }
    EXPECT_EQ(s->saves(), 2);
    EXPECT_EQ(read_file(dir / "store.json")["a"], "last");
    // Once it has ended, every write is saved again before it returns.
    ASSERT_TRUE(store::set_store_value(app(), "d", 4).ok());
    EXPECT_EQ(s->saves(), 3);
    EXPECT_EQ(read_file(dir / "store.json")["d"], 4);
    // A scope without writes saves nothing.
    { store::SaveOnce nothing(app()); }
    EXPECT_EQ(s->saves(), 3);
}

TEST_F(StoreHelpers, FailuresAreReturned) {
    shell->store->fail_load = "no app data folder";
    auto r = store::get_store_value(app(), "k", 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no app data folder");
    auto w = store::set_store_value(app(), "k", 1);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Failed to create store: no app data folder");

    shell->store->fail_load.reset();
    shell->store->store()->fail_save = "disk full";
    w = store::set_store_value(app(), "k", 2);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "disk full");
    // The in-memory store already holds the new value.
    EXPECT_EQ(store::get_store_value(app(), "k", nullptr).value(), 2);
}

TEST(StoreHelpersWithoutPlugin, AreAnErrorNotACrash) {
    fw::Builder builder;
    fw::Context ctx;
    ctx.identity = {"Test", "1.0.0", "com.example.shell-test"};
    auto app = builder.build(std::move(ctx), std::make_unique<kelvo::fakes::FakeBackend>());
    ASSERT_TRUE(app.ok());
    EXPECT_FALSE(store::get_store_value(app->handle(), "k", 1).ok());
    auto w = store::set_store_value(app->handle(), "k", 1);
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().rfind("Failed to create store: ", 0), 0u);
}

}  // namespace
