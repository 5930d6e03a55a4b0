// Screen capture under a private Xvfb: known pixels come back, in every root depth Xvfb offers,
// through shared memory and through plain GetImage; areas off the screen are transparent;
// another client's frozen 32-bit pixmap reads back with straight alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "platform/screen_capture.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::platform;
using kelvo::image::Image;
using kelvo::testing::TestWindow;
using kelvo::testing::TestWindowSpec;
using kelvo::testing::XServer;

// RGB pattern with every channel varying; with `exact16` only the values 0 and 255, which a
// 5-6-5 visual holds exactly.
std::vector<std::uint8_t> pattern_rgb(std::uint32_t w, std::uint32_t h, bool exact16) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            if (exact16) {
                const unsigned c = (x / 5 + y / 3) % 8;
                p[0] = c & 1 ? 255 : 0;
                p[1] = c & 2 ? 255 : 0;
                p[2] = c & 4 ? 255 : 0;
            } else {
                p[0] = static_cast<std::uint8_t>(x * 2);
                p[1] = static_cast<std::uint8_t>(y * 3);
                p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ 0x5A);
            }
        }
    }
    return rgb;
}

// Checks the window's area of `image`, whose pixel (ox, oy) shows the window's pixel (0, 0).
void expect_pattern(const Image& image, std::uint32_t ox, std::uint32_t oy, std::uint32_t w,
                    std::uint32_t h, const std::vector<std::uint8_t>& rgb) {
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* got = image.pixel(ox + x, oy + y);
            const std::uint8_t* want = &rgb[(std::size_t{y} * w + x) * 3];
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) {
                if (++wrong <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got[0]) << ","
                                  << int(got[1]) << "," << int(got[2]) << "," << int(got[3])
                                  << " want " << int(want[0]) << "," << int(want[1]) << ","
                                  << int(want[2]);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

std::unique_ptr<XServer> start_server(int depth) {
    auto server = XServer::start({.width = 320, .height = 240, .depth = depth});
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

void wait_viewable(const TestWindow& window) {
    ASSERT_TRUE(XServer::wait_until([&] { return window.viewable(); }));
}

class CaptureDepth : public ::testing::TestWithParam<int> {};

TEST_P(CaptureDepth, KnownPixelsComeBackThroughBothPaths) {
    const int depth = GetParam();
    auto server = start_server(depth);
    ASSERT_TRUE(server);
    const auto rgb = pattern_rgb(120, 80, depth == 16);
    TestWindowSpec spec{.x = 50,
                        .y = 40,
                        .width = 120,
                        .height = 80,
                        .title = "pattern",
                        .override_redirect = true};
    spec.pixels = rgb;
    TestWindow window(*server, spec);
    wait_viewable(window);

    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "MIT-SHM" : "GetImage");
        auto capturer = ScreenCapturer::open(server->display(), {.allow_shm = shm});
        ASSERT_TRUE(capturer) << capturer.error();
        auto bounds = (*capturer)->desktop_bounds();
        ASSERT_TRUE(bounds);
        EXPECT_EQ(*bounds, (ScreenRect{0, 0, 320, 240}));

        // Let the server paint the background pixmap (it does on map) before comparing.
        Image shot;
        ASSERT_TRUE(XServer::wait_until([&] {
            auto r = (*capturer)->capture({50, 40, 120, 80});
            if (!r) return false;
            shot = std::move(*r);
            return shot.pixel(119, 79)[0] == rgb[(79 * 120 + 119) * 3];
        }));
        EXPECT_EQ((*capturer)->uses_shm(), shm);
        ASSERT_EQ(shot.width, 120u);
        ASSERT_EQ(shot.height, 80u);
        expect_pattern(shot, 0, 0, 120, 80, rgb);

        // The whole desktop holds the window at its place.
        auto desktop = (*capturer)->capture_desktop();
        ASSERT_TRUE(desktop) << desktop.error();
        ASSERT_EQ(desktop->width, 320u);
        expect_pattern(*desktop, 50, 40, 120, 80, rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(RootDepths, CaptureDepth, ::testing::Values(24, 16, 30),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "Depth" + std::to_string(param.param);
                         });

TEST(ScreenCapture, AreasOffTheScreenAreTransparent) {
    auto server = start_server(24);
    ASSERT_TRUE(server);
    const auto rgb = pattern_rgb(80, 40, false);
    TestWindowSpec spec{.x = 0, .y = 200, .width = 80, .height = 40, .override_redirect = true};
    spec.pixels = rgb;
    TestWindow window(*server, spec);
    wait_viewable(window);
    auto capturer = ScreenCapturer::open(server->display());
    ASSERT_TRUE(capturer) << capturer.error();

    // 20 columns left of the screen and 60 rows below it; the window fills the rest.
    Image shot;
    ASSERT_TRUE(XServer::wait_until([&] {
        shot = *(*capturer)->capture({-20, 200, 100, 100});
        return shot.pixel(20 + 79, 39)[0] == rgb[(39 * 80 + 79) * 3];
    }));
    ASSERT_EQ(shot.width, 100u);
    ASSERT_EQ(shot.height, 100u);
    expect_pattern(shot, 20, 0, 80, 40, rgb);
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            if (x >= 20 && y < 40) continue;
            const std::uint8_t* p = shot.pixel(x, y);
            ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
        }
    }

    auto outside = (*capturer)->capture({400, -500, 10, 10});
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, Image::blank(10, 10));
    EXPECT_FALSE((*capturer)->capture({0, 0, 0, 10}));
    EXPECT_FALSE((*capturer)->capture({0, 0, 10, 0}));
}

TEST(ScreenCapture, SharedCapturerServesSeveralThreads) {
    auto server = start_server(24);
    ASSERT_TRUE(server);
    const auto rgb = pattern_rgb(64, 64, false);
    TestWindowSpec spec{.x = 10, .y = 10, .width = 64, .height = 64, .override_redirect = true};
    spec.pixels = rgb;
    TestWindow window(*server, spec);
    wait_viewable(window);
    auto capturer = ScreenCapturer::open(server->display());
    ASSERT_TRUE(capturer);
    ASSERT_TRUE(XServer::wait_until([&] {
        auto r = (*capturer)->capture({10, 10, 64, 64});
        return r && r->pixel(63, 63)[0] == rgb[(63 * 64 + 63) * 3];
    }));
    // Different sizes from each thread make the shared segment grow and be reused meanwhile.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::uint32_t extra = static_cast<std::uint32_t>((t * 20 + i) % 50);
                auto r = (*capturer)->capture({10, 10, 64 + extra, 64 + extra});
                if (!r || r->pixel(5, 7)[1] != rgb[(7 * 64 + 5) * 3 + 1] ||
                    r->pixel(63, 63)[2] != rgb[(63 * 64 + 63) * 3 + 2]) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ScreenCapture, FrozenPixmapsComeBackWithStraightAlpha) {
    // Another client's pixmap of depth 32, premultiplied: opaque, half-covered and empty pixels.
    auto server = start_server(24);
    ASSERT_TRUE(server);
    xcb_connection_t* c = server->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Native words 0xAARRGGBB: red opaque, green at alpha 128 (premultiplied 64), nothing,
    // then blue opaque, white at alpha 51 and grey opaque.
    const std::uint32_t words[6] = {0xFFFF0000u, 0x80004000u, 0x00000000u,
                                    0xFF0000FFu, 0x33333333u, 0xFF808080u};
    // A 3x2 pixmap of that depth holding the words.
    auto pixmap_of = [&](std::uint8_t depth) {
        const xcb_pixmap_t p = xcb_generate_id(c);
        xcb_create_pixmap(c, depth, p, screen->root, 3, 2);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, p, 0, nullptr);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, 3, 2, 0, 0, 0, depth, sizeof words,
                      reinterpret_cast<const std::uint8_t*>(words));
        xcb_free_gc(c, gc);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all done
        return p;
    };
    const xcb_pixmap_t pixmap = pixmap_of(32);

    auto capturer = ScreenCapturer::open(server->display());
    ASSERT_TRUE(capturer) << capturer.error();
    // The whole pixmap.
    Image whole = Image::blank(3, 2);
    ASSERT_TRUE((*capturer)->capture_pixmap_into(pixmap, {0, 0, 3, 2}, whole, 0, 0));
    const std::vector<std::uint8_t> want = {255, 0,   0,   255, 0,   128, 0,   128,
                                            0,   0,   0,   0,   0,   0,   255, 255,
                                            255, 255, 255, 51,  128, 128, 128, 255};
    EXPECT_EQ(whole.rgba, want);

    // Into a bigger picture at an offset: only that rectangle changes.
    Image canvas = Image::blank(5, 4);
    std::fill(canvas.rgba.begin(), canvas.rgba.end(), std::uint8_t{7});
    ASSERT_TRUE((*capturer)->capture_pixmap_into(pixmap, {1, 1, 2, 1}, canvas, 3, 2));
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            const std::uint8_t* px = canvas.pixel(x, y);
            const std::vector<std::uint8_t> seen(px, px + 4);
            if (y == 2 && x == 3)
                EXPECT_EQ(seen, (std::vector<std::uint8_t>{255, 255, 255, 51}));
            else if (y == 2 && x == 4)
                EXPECT_EQ(seen, (std::vector<std::uint8_t>{128, 128, 128, 255}));
            else
                EXPECT_EQ(seen, (std::vector<std::uint8_t>(4, 7))) << x << "," << y;
        }
    EXPECT_FALSE((*capturer)->capture_pixmap_into(pixmap, {2, 0, 2, 1}, canvas, 0, 0));
    EXPECT_FALSE((*capturer)->capture_pixmap_into(pixmap, {0, 0, 2, 1}, canvas, 4, 0));

    // A pixmap of the screen's depth (what an overlay of the screen's visual freezes into)
    // comes back opaque, whatever its unused top byte holds.
    const xcb_pixmap_t opaque = pixmap_of(screen->root_depth);
    Image flat = Image::blank(3, 2);
    ASSERT_TRUE((*capturer)->capture_pixmap_into(opaque, {0, 0, 3, 2}, flat, 0, 0));
    const std::vector<std::uint8_t> flat_want = {255, 0,  0,  255, 0,   64,  0,   255,
                                                 0,   0,  0,  255, 0,   0,   255, 255,
                                                 51,  51, 51, 255, 128, 128, 128, 255};
    EXPECT_EQ(flat.rgba, flat_want);
    xcb_free_pixmap(c, opaque);

    // The screen (a window, not a frozen picture) and a pixmap that is gone are refused.
    EXPECT_FALSE((*capturer)->capture_pixmap_into(screen->root, {0, 0, 2, 2}, canvas, 0, 0));
    xcb_free_pixmap(c, pixmap);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_FALSE((*capturer)->capture_pixmap_into(pixmap, {0, 0, 2, 2}, canvas, 0, 0));
}

TEST(ScreenCapture, UnreachableDisplayIsAnError) {
    auto capturer = ScreenCapturer::open(":9999");
    ASSERT_FALSE(capturer);
    EXPECT_NE(capturer.error().find(":9999"), std::string::npos) << capturer.error();
}

}  // namespace
