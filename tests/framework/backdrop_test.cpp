// Backdrops: the conversion into the toolkit's premultiplied layout, and a window holding one
// until it is replaced, cleared or hidden.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fw/app.hpp"

namespace {

using kelvo::fakes::FakeBackend;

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
        return fw::Backdrop::from_rgba(width, 1, std::vector<std::uint8_t>(width * 4, 0xff)).value();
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
