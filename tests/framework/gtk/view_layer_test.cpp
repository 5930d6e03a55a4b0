// The kept frame of a composited page view: which parts of the view changed from one frame to
// the next, tile by tile, for a real widget under a private display, and the tile digest that
// tells them apart.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gtk/view_layer.hpp"
#include "support/x_server.hpp"

namespace {

using fw::gtk::tile_digest;
using fw::gtk::ViewLayer;

using Rects = std::vector<std::array<int, 4>>;

// A view that paints boxes over transparent pixels from its class's draw handler, as the web
// view does.
Rects g_boxes;

struct BoxView {
    GtkDrawingArea parent;
};
struct BoxViewClass {
    GtkDrawingAreaClass parent;
};

G_DEFINE_TYPE(BoxView, box_view, GTK_TYPE_DRAWING_AREA)

gboolean box_view_draw(GtkWidget*, cairo_t* cr) {
    cairo_set_source_rgba(cr, 0.9, 0.4, 0.1, 0.75);
    for (const auto& b : g_boxes) cairo_rectangle(cr, b[0], b[1], b[2], b[3]);
    cairo_fill(cr);
    return FALSE;
}

void box_view_class_init(BoxViewClass* c) {
    GTK_WIDGET_CLASS(c)->draw = box_view_draw;
}
void box_view_init(BoxView*) {}

class ViewLayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto server = kelvo::testing::XServer::start({});
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server).release();
        g_setenv("DISPLAY", server_->display().c_str(), TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // A shown view of the size, allocated.
    GtkWidget* view_of(int width, int height) {
        window_ = gtk_offscreen_window_new();
        GtkWidget* view = GTK_WIDGET(g_object_new(box_view_get_type(), nullptr));
        gtk_widget_set_size_request(view, width, height);
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show_all(window_);
        EXPECT_TRUE(kelvo::testing::XServer::wait_until([&] {
            while (gtk_events_pending()) gtk_main_iteration();
            return gtk_widget_get_allocated_width(view) == width &&
                   gtk_widget_get_allocated_height(view) == height;
        }));
        return view;
    }
    void TearDown() override {
        if (window_) gtk_widget_destroy(window_);
        g_boxes.clear();
    }

    // The damage of the next repaint, as rectangles (x, y, width, height).
    static Rects repaint(ViewLayer& layer, GtkWidget* view) {
        cairo_region_t* damage = cairo_region_create();
        EXPECT_TRUE(layer.repaint(view, damage));
        Rects out;
        for (int i = 0; i < cairo_region_num_rectangles(damage); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(damage, i, &r);
            out.push_back({r.x, r.y, r.width, r.height});
        }
        cairo_region_destroy(damage);
        return out;
    }

    static kelvo::testing::XServer* server_;
    GtkWidget* window_ = nullptr;
};

kelvo::testing::XServer* ViewLayerTest::server_ = nullptr;

TEST_F(ViewLayerTest, OnlyTheTilesThatChangedAreDamaged) {
    // 333 x 211: the last column and row of tiles are partial.
    GtkWidget* view = view_of(333, 211);
    ViewLayer layer;
    struct Step {
        const char* what;
        Rects boxes;
        Rects damage;  // tiles of 64 device pixels, clipped to the view
    };
    const Step steps[] = {
        {"the first frame", {}, {{0, 0, 333, 211}}},
        {"nothing changed", {}, {}},
        {"a box inside one tile", {{70, 70, 10, 10}}, {{64, 64, 64, 64}}},
        {"the same box again", {{70, 70, 10, 10}}, {}},
        {"moved across a tile edge", {{120, 70, 10, 10}}, {{64, 64, 128, 64}}},
        {"gone: its tiles hold the transparent pixels again", {}, {{64, 64, 128, 64}}},
        {"one pixel in the last, partial tile", {{332, 210, 1, 1}}, {{320, 192, 13, 19}}},
        {"a second box far off, the first kept",
         {{332, 210, 1, 1}, {0, 0, 1, 1}},
         {{0, 0, 64, 64}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        g_boxes = s.boxes;
        EXPECT_EQ(repaint(layer, view), s.damage);
    }
    ASSERT_NE(layer.image(), nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(layer.image()), 333);
    // A released layer starts again from the whole view, as does one of another size.
    layer.release();
    EXPECT_EQ(layer.image(), nullptr);
    EXPECT_EQ(repaint(layer, view), (Rects{{0, 0, 333, 211}}));
    gtk_widget_set_size_request(view, 200, 100);
    ASSERT_TRUE(kelvo::testing::XServer::wait_until([&] {
        while (gtk_events_pending()) gtk_main_iteration();
        return gtk_widget_get_allocated_width(view) == 200;
    }));
    EXPECT_EQ(repaint(layer, view), (Rects{{0, 0, 200, 100}}));
}

TEST(ViewLayerDigest, EveryPixelOfATileCounts) {
    // A tile of 13 x 5 pixels (an odd width, like the last tile of a row) inside a wider row.
    constexpr int kStride = 40, kW = 13, kH = 5;
    std::vector<std::uint32_t> pixels(kStride * kH);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x01020304u * (i % 7 + 1);
    const std::uint64_t base = tile_digest(pixels.data(), kStride, kW, kH);
    EXPECT_EQ(tile_digest(pixels.data(), kStride, kW, kH), base);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kStride; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            auto changed = pixels;
            changed[y * kStride + x] ^= 0x00000100u;
            const bool inside = x < kW;
            EXPECT_EQ(tile_digest(changed.data(), kStride, kW, kH) != base, inside);
        }
    }
    // Two pixels swapped, and all of the tile cleared.
    auto swapped = pixels;
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(tile_digest(swapped.data(), kStride, kW, kH), base);
    std::vector<std::uint32_t> clear(pixels.size(), 0);
    EXPECT_NE(tile_digest(clear.data(), kStride, kW, kH), base);
}

}  // namespace
