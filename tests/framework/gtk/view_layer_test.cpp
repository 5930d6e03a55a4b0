// The kept frame of a composited page view: which parts of the view changed from one frame to
// the next, tile by tile, for a real widget under a private display that paints as the web
// view's composited road does (only the parts it repaints, each over its background).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gtk/view_layer.hpp"
#include "support/x_server.hpp"

namespace {

using fw::gtk::ViewLayer;

using Rects = std::vector<std::array<int, 4>>;

// What the view repaints at its next frame (its background, then the boxes inside), and the
// boxes of its page; elsewhere it leaves the pixels it is given as they are.
Rects g_repainted;
Rects g_boxes;

struct BoxView {
    GtkDrawingArea parent;
};
struct BoxViewClass {
    GtkDrawingAreaClass parent;
};

G_DEFINE_TYPE(BoxView, box_view, GTK_TYPE_DRAWING_AREA)

gboolean box_view_draw(GtkWidget*, cairo_t* cr) {
    for (const auto& r : g_repainted) {
        cairo_save(cr);
        cairo_rectangle(cr, r[0], r[1], r[2], r[3]);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, ViewLayer::kUntouchedAlpha);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 0.9, 0.4, 0.1, 0.75);
        for (const auto& b : g_boxes) cairo_rectangle(cr, b[0], b[1], b[2], b[3]);
        cairo_fill(cr);
        cairo_restore(cr);
    }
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
        g_repainted.clear();
    }

    // The damage of the next repaint, as rectangles (x, y, width, height).
    static Rects repaint(ViewLayer& layer, GtkWidget* view) {
        cairo_region_t* damage = cairo_region_create();
        EXPECT_TRUE(layer.repaint(view, damage));
        Rects out = rects_of(damage);
        cairo_region_destroy(damage);
        return out;
    }
    static Rects rects_of(const cairo_region_t* region) {
        Rects out;
        for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            out.push_back({r.x, r.y, r.width, r.height});
        }
        return out;
    }
    // The kept frame's pixel (premultiplied ARGB).
    static std::uint32_t kept_at(const ViewLayer& layer, int x, int y) {
        cairo_surface_t* image = layer.image();
        cairo_surface_flush(image);
        const auto* row =
            cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }

    static kelvo::testing::XServer* server_;
    GtkWidget* window_ = nullptr;
};

kelvo::testing::XServer* ViewLayerTest::server_ = nullptr;

TEST_F(ViewLayerTest, OnlyTheTilesThatChangedAreDamaged) {
    // 333 x 211: the last column and row of tiles are partial.
    GtkWidget* view = view_of(333, 211);
    ViewLayer layer;
    const Rects whole{{0, 0, 333, 211}};
    struct Step {
        const char* what;
        Rects repainted;
        Rects boxes;
        Rects damage;   // tiles of 64 device pixels, clipped to the view
        Rects content;  // the tiles that hold a pixel of the page
    };
    const Step steps[] = {
        {"the first frame, all of it repainted", whole, {}, whole, {}},
        {"nothing repainted", {}, {}, {}, {}},
        {"all of it repainted alike", whole, {}, {}, {}},
        {"a box inside one tile",
         {{60, 60, 40, 40}},
         {{70, 70, 10, 10}},
         {{64, 64, 64, 64}},
         {{64, 64, 64, 64}}},
        {"the same box repainted", {{60, 60, 40, 40}}, {{70, 70, 10, 10}}, {}, {{64, 64, 64, 64}}},
        // What the view did not repaint keeps its pixels, though the frame holds none there.
        {"repainted elsewhere only", {{200, 150, 10, 10}}, {}, {}, {{64, 64, 64, 64}}},
        {"all of it repainted with the box", whole, {{70, 70, 10, 10}}, {}, {{64, 64, 64, 64}}},
        {"moved across a tile edge",
         {{60, 60, 80, 40}},
         {{120, 70, 10, 10}},
         {{64, 64, 128, 64}},
         {{64, 64, 128, 64}}},
        {"gone: repainted with the background alone",
         {{100, 60, 40, 40}},
         {},
         {{64, 64, 128, 64}},
         {}},
        {"one pixel in the last, partial tile",
         {{330, 200, 3, 11}},
         {{332, 210, 1, 1}},
         {{320, 192, 13, 19}},
         {{320, 192, 13, 19}}},
        {"a second box far off, the first kept",
         {{0, 0, 8, 8}},
         {{0, 0, 1, 1}},
         {{0, 0, 64, 64}},
         {{0, 0, 64, 64}, {320, 192, 13, 19}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        g_repainted = s.repainted;
        g_boxes = s.boxes;
        EXPECT_EQ(repaint(layer, view), s.damage);
        cairo_region_t* content = cairo_region_create();
        layer.add_content(content);
        EXPECT_EQ(rects_of(content), s.content);
        cairo_region_destroy(content);
    }
    ASSERT_NE(layer.image(), nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(layer.image()), 333);
    // The page's pixels are kept as painted, its background as transparent black.
    EXPECT_NE(kept_at(layer, 0, 0), 0u);
    EXPECT_NE(kept_at(layer, 332, 210), 0u);
    for (const auto& [x, y] : {std::array{1, 1}, {75, 75}, {125, 75}, {331, 210}, {200, 150}})
        EXPECT_EQ(kept_at(layer, x, y), 0u) << x << "," << y;
    // A released layer starts again from the whole view, as does one of another size.
    layer.release();
    EXPECT_EQ(layer.image(), nullptr);
    g_repainted = whole;
    EXPECT_EQ(repaint(layer, view), whole);
    gtk_widget_set_size_request(view, 200, 100);
    ASSERT_TRUE(kelvo::testing::XServer::wait_until([&] {
        while (gtk_events_pending()) gtk_main_iteration();
        return gtk_widget_get_allocated_width(view) == 200;
    }));
    EXPECT_EQ(repaint(layer, view), (Rects{{0, 0, 200, 100}}));
}

}  // namespace
