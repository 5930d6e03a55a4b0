// Backdrops: the conversion into the toolkit's premultiplied layout, a window holding one until
// it is replaced, cleared or hidden, and the uncovered parts of a frozen screen's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/geometry.hpp"
#include "fakes/fake_backend.hpp"
#include "fw/app.hpp"

namespace {

using kelvo::fakes::FakeBackend;

TEST(Backdrop, UncoveredPartsOfAPictureAreDisjointAndComplete) {
    using base::ScreenArea;
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::vector<ScreenArea> areas;
    } cases[] = {
        {"nothing covered", 10, 5, {}},
        {"all covered", 10, 5, {{0, 0, 10, 5}}},
        {"two monitors of unequal height", 4480, 1440, {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}},
        {"a gap between, one beyond the edges", 100, 50, {{-10, -10, 40, 40}, {60, 20, 80, 80}}},
        {"mirrored and overlapping", 30, 30, {{0, 0, 20, 20}, {0, 0, 20, 20}, {10, 10, 20, 20}}},
        {"wholly outside", 8, 8, {{20, 20, 5, 5}, {-9, 0, 5, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mark = [&](std::vector<int>& count, const ScreenArea& a) {
            const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, c.w);
            const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, c.h);
            for (std::int64_t y = std::max(a.y, 0); y < y1; ++y)
                for (std::int64_t x = std::max(a.x, 0); x < x1; ++x)
                    ++count[static_cast<std::size_t>(y * c.w + x)];
        };
        std::vector<int> covered(std::size_t{c.w} * c.h, 0), seen(covered.size(), 0);
        for (const auto& a : c.areas) mark(covered, a);
        for (const auto& g : base::uncovered(c.w, c.h, c.areas)) {
            ASSERT_GE(g.x, 0);
            ASSERT_GE(g.y, 0);
            ASSERT_LE(g.x + std::int64_t{g.width}, c.w);
            ASSERT_LE(g.y + std::int64_t{g.height}, c.h);
            mark(seen, g);
        }
        // Every pixel no area covers lies in exactly one gap, every covered pixel in none.
        for (std::size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], covered[i] ? 0 : 1) << "pixel " << i % c.w << "," << i / c.w;
    }
}

// What changes sides when a dimmed picture's hole moves: the parts of one rectangle outside
// others, in the rectangle's own coordinates (also left of and above the origin).
TEST(Backdrop, DifferenceKeepsExactlyWhatNoOtherAreaCovers) {
    using base::ScreenArea;
    struct Case {
        const char* name;
        ScreenArea area;
        std::vector<ScreenArea> minus;
    } cases[] = {
        {"nothing taken", {5, 7, 10, 4}, {}},
        {"moved apart", {0, 0, 6, 6}, {{10, 10, 6, 6}}},
        {"moved by a little", {10, 10, 20, 15}, {{13, 8, 20, 15}}},
        {"grown from its corner", {2, 2, 8, 8}, {{2, 2, 12, 11}}},
        {"shrunk inside", {0, 0, 30, 20}, {{5, 5, 10, 10}}},
        {"touching edges only", {0, 0, 10, 10}, {{10, 0, 5, 10}, {0, 10, 10, 5}}},
        {"left of and above the origin", {-12, -8, 10, 10}, {{-5, -20, 4, 40}}},
        {"an empty area", {3, 3, 0, 9}, {{0, 0, 2, 2}}},
        {"an empty area taken", {1, 1, 6, 6}, {{3, 3, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inside = [](const ScreenArea& a, std::int64_t x, std::int64_t y) {
            return x >= a.x && y >= a.y && x < std::int64_t{a.x} + a.width &&
                   y < std::int64_t{a.y} + a.height;
        };
        const auto parts = base::difference(c.area, c.minus);
        for (const auto& p : parts) EXPECT_TRUE(p.width > 0 && p.height > 0);
        // Every pixel of the area that no other covers lies in exactly one part, others in none.
        for (std::int64_t y = -25; y < 40; ++y)
            for (std::int64_t x = -25; x < 40; ++x) {
                const bool kept =
                    inside(c.area, x, y) &&
                    std::none_of(c.minus.begin(), c.minus.end(),
                                 [&](const ScreenArea& m) { return inside(m, x, y); });
                const auto in_parts =
                    std::count_if(parts.begin(), parts.end(),
                                  [&](const ScreenArea& p) { return inside(p, x, y); });
                ASSERT_EQ(in_parts, kept ? 1 : 0) << "pixel " << x << "," << y;
            }
    }
}

TEST(Backdrop, ConvertsStraightRgbaToPremultipliedArgb) {
    struct Case {
        std::uint8_t r, g, b, a;
        std::uint32_t word;
    } cases[] = {
        {0x12, 0x34, 0x56, 0xff, 0xff123456u},  // opaque: channels move, nothing scales
        {0xff, 0x80, 0x00, 0x00, 0x00000000u},  // transparent: colour dropped
        {0xff, 0xff, 0xff, 0x80, 0x80808080u},  // white at half: 255 * 128 / 255 = 128
        {0xc8, 0x64, 0x02, 0x40, 0x40321901u},  // 200, 100, 2 at 64: 50.2, 25.1, 0.5 rounded
    };
    std::vector<std::uint8_t> rgba;
    for (auto& c : cases) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    auto b = fw::Backdrop::from_rgba(std::size(cases), 1, rgba);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_EQ(b->pixels->size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((*b->pixels)[i], cases[i].word) << "pixel " << i;
}

TEST(Backdrop, RefusesSizesThatDoNotFit) {
    std::vector<std::uint8_t> four(16, 0);
    EXPECT_FALSE(fw::Backdrop::from_rgba(0, 4, four).ok());
    EXPECT_FALSE(fw::Backdrop::from_rgba(3, 1, four).ok());  // 12 bytes expected
    EXPECT_FALSE(fw::Backdrop::from_rgba(32768, 1, std::vector<std::uint8_t>(32768 * 4)).ok());
    EXPECT_TRUE(fw::Backdrop::from_rgba(2, 2, four).ok());
}

struct Loop {
    FakeBackend* backend = nullptr;
    std::optional<fw::App> app;
    std::thread thread;
    Loop() {
        fw::Context ctx;
        ctx.identity = {"Test", "1.0.0", "com.example.backdrop"};
        fw::WindowConfig panel;
        panel.label = "panel";
        panel.visible = false;
        panel.transparent = true;
        ctx.windows = {panel};
        auto be = std::make_unique<FakeBackend>();
        backend = be.get();
        auto built = fw::Builder().build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok());
        app.emplace(std::move(built.value()));
        thread = std::thread([this] { app->run(); });
        for (int i = 0; i < 500 && !backend->window("panel"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Loop() {
        app->handle().exit(0);
        thread.join();
    }
};

TEST(Backdrop, WindowHoldsItUntilReplacedClearedOrHidden) {
    Loop loop;
    auto w = loop.app->handle().get_window("panel");
    ASSERT_TRUE(w.has_value());
    auto* fake = loop.backend->window("panel");
    auto frame = [](std::uint32_t width) {
        return fw::Backdrop::from_rgba(width, 1, std::vector<std::uint8_t>(width * 4, 0xff))
            .value();
    };
    auto held = [&] {
        return loop.app->handle().run_on_main_sync([&] { return fake->backdrop(); });
    };

    ASSERT_TRUE(w->set_backdrop(frame(2)).ok());
    ASSERT_TRUE(held());
    EXPECT_EQ(held()->width, 2u);
    ASSERT_TRUE(w->show().ok());
    ASSERT_TRUE(w->set_backdrop(frame(3)).ok());
    EXPECT_EQ(held()->width, 3u);
    ASSERT_TRUE(w->clear_backdrop().ok());
    EXPECT_FALSE(held());
    ASSERT_TRUE(w->set_backdrop(frame(4)).ok());
    ASSERT_TRUE(w->hide().ok());
    EXPECT_FALSE(held()) << "a hidden window keeps no backdrop";

    // A backdrop whose pixels do not match its size never reaches the toolkit.
    fw::Backdrop broken = frame(2);
    broken.width = 5;
    EXPECT_FALSE(w->set_backdrop(broken).ok());
    EXPECT_FALSE(w->set_backdrop(fw::Backdrop{}).ok());
    EXPECT_EQ(loop.app->handle().run_on_main_sync([&] { return fake->backdrops_set(); }), 3);

    ASSERT_TRUE(w->destroy().ok());
    for (int i = 0; i < 500 && w->exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(w->set_backdrop(frame(2)).ok());
}

}  // namespace
