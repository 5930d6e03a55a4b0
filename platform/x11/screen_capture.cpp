// Screen capture over XCB: MIT-SHM GetImage into a segment that is kept between captures, or
// plain GetImage in strips when shared memory is missing or refused (a remote display).
//
// Pixels arrive in the root visual's format: 16, 24 or 32 bits per pixel in the server's byte
// order with the visual's channel masks (depth 24 and 32 are the common case; 16 and 30 work
// through the general path). They leave as RGBA: alpha 255 from the screen, straight
// (un-premultiplied) alpha from a 32-bit pixmap.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "image/parallel.hpp"
#include "platform/screen_capture.hpp"
#include "x11/xcb_display.hpp"

namespace kelvo::platform {

using image::Image;
using image::kMaxDecodedPixels;

namespace {

constexpr const char* kTarget = "kelvo::platform::screen_capture";

// Strip size of the GetImage fallback: bounds the memory of one reply.
constexpr std::size_t kStripBytes = 16u << 20;

// One colour channel of a pixel, described by its mask. The shift and bit count are derived once
// here, so that extract does no bit scanning per pixel. The arithmetic relies on the mask's set
// bits being contiguous: 0xF800 gives shift 11 and 5 bits. A zero mask stands for "no such
// channel" and leaves bits at 0.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    // Scales the channel to 0..255. Wide channels drop their low bits: 10-bit 1023 becomes 1023 >>
    // 2 = 255. Narrow ones are scaled with rounding, so full intensity reaches 255 instead of
    // stopping short as a plain shift would: 5-bit 16 gives (16 * 255 + 15) / 31 = 132 and 31
    // gives 255. The mask must not be zero, because max would then be a zero divisor;
    // convert_row_general tests the alpha mask for that reason.
    std::uint8_t extract(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        const std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// How the server packs pixels of one depth. A bits_per_pixel of 0 means that no usable format was
// found: open() rejects such a layout for the screen, and pixmap_bounds passes over it for 32-bit
// pixmaps.
struct PixelLayout {
    int depth = 0;
    int bits_per_pixel = 0;
    int scanline_pad = 32;  // bits
    bool msb_first = false;
    Channel red, green, blue;
    Channel alpha;  // none for the screen (opaque); premultiplied where a pixmap has one

    // Rounds a row up to the server's scanline padding, which is counted in bits. Five pixels of
    // 24 bits are 120 bits; with a pad of 32 that becomes 128 bits, so 16 bytes and not 15. A
    // wrong stride would shear the picture and upset the size checks in both fetch paths. The pad
    // must not be 0.
    std::size_t bytes_per_line(std::uint32_t width) const {
        const std::size_t bits = std::size_t{width} * bits_per_pixel;
        const std::size_t pad = static_cast<std::size_t>(scanline_pad);
        return (bits + pad - 1) / pad * pad / 8;
    }
    // Tests the size and the colour masks but not the byte order or the alpha mask; convert_rows
    // checks those two itself before it picks a fast path.
    bool standard32() const {
        return bits_per_pixel == 32 && red.mask == 0xFF0000 && green.mask == 0xFF00 &&
               blue.mask == 0xFF;
    }
};

// Copies what it needs into the string; the caller still has to free the error.
std::string error_text(const xcb_generic_error_t* e) {
    return fmt::format("X error {} (request {}.{})", int(e->error_code), int(e->major_code),
                       int(e->minor_code));
}

// Memory order B, G, R, X (depth 24 or 32 on a little-endian server): swap red and blue and
// set alpha. Kept apart, with restrict pointers and a local count, so that it vectorises.
void convert_row_bgrx(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                      std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t p;
        // memcpy reads the pixel without requiring src to be aligned for 32-bit access, and
        // compilers turn it into a plain load.
        std::memcpy(&p, src + x * 4, 4);
        const std::uint32_t v =
            ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
        std::memcpy(dst + x * 4, &v, 4);
    }
}

// Memory order B, G, R, A premultiplied (a 32-bit pixmap on a little-endian server): straight
// RGBA. A frozen screen is opaque but where no monitor is, so the common pixel is a swap.
std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t a) {
    // Divides the alpha back out, rounding to nearest: c = 64 with a = 128 gives (16320 + 64) /
    // 128 = 128. A colour larger than its alpha is not valid premultiplied data but can still
    // arrive: 200 with alpha 100 would give 510, which the cap turns into 255 instead of letting
    // it wrap. Callers must rule out a = 0 first.
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
}

void convert_row_bgra(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst,
                      std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, src + x * 4, 4);
        const std::uint32_t a = p >> 24;
        // A fully transparent pixel stays at 0 in all four bytes. Its colour cannot be recovered,
        // and unpremultiply would divide by zero.
        std::uint32_t v = 0;
        if (a == 255) {
            v = ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16) | 0xFF000000u;
        } else if (a != 0) {
            v = unpremultiply((p >> 16) & 0xFF, a) | (unpremultiply((p >> 8) & 0xFF, a) << 8) |
                (unpremultiply(p & 0xFF, a) << 16) | (a << 24);
        }
        std::memcpy(dst + x * 4, &v, 4);
    }
}

// Handles any layout that open() accepts by assembling each pixel byte by byte, which is
// independent of this machine's own byte order. It is slower than the two fast paths and serves
// the pixels they do not cover.
void convert_row_general(const PixelLayout& layout, const std::uint8_t* src, std::uint8_t* dst,
                         std::size_t width) {
    const int bytes = layout.bits_per_pixel / 8;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* q = src + x * bytes;
        std::uint32_t p = 0;
        // Both loops build the same value from opposite ends: the bytes 12 34 (hex) from an
        // MSB-first server and 34 12 from an LSB-first one both give 0x1234, to which the channel
        // masks then apply.
        if (layout.msb_first) {
            for (int b = 0; b < bytes; ++b) p = (p << 8) | q[b];
        } else {
            for (int b = bytes - 1; b >= 0; --b) p = (p << 8) | q[b];
        }
        std::uint8_t* o = dst + x * 4;
        o[0] = layout.red.extract(p);
        o[1] = layout.green.extract(p);
        o[2] = layout.blue.extract(p);
        o[3] = 255;
        if (layout.alpha.mask) {
            const std::uint32_t a = layout.alpha.extract(p);
            o[3] = static_cast<std::uint8_t>(a);
            // The colours were stored premultiplied a few lines up and are corrected in place, so
            // this has to come after them. Alpha 0 turns the colours to 0 and avoids the division.
            for (int c = 0; c < 3; ++c) o[c] = a ? unpremultiply(o[c], a) : 0;
        }
    }
}

// Converts `height` rows of `width` server pixels into RGBA rows: alpha 255 without an alpha
// channel, else straight alpha.
void convert_rows(const PixelLayout& layout, const std::uint8_t* src, std::size_t src_stride,
                  std::uint32_t width, std::uint32_t height, std::uint8_t* dst,
                  std::size_t dst_stride) {
    // Wide rows hold more work, so the row count passed on shrinks as the width grows: 262144 /
    // 1921 = 136 rows at a width of 1920. The + 1 keeps the divisor from being 0, and the max
    // keeps the result at 1 or more for very wide rows.
    const std::size_t min_rows = std::max<std::size_t>(1, (256u * 1024) / (std::size_t{width} + 1));
    const bool standard = layout.standard32() && !layout.msb_first;
    // The converter is chosen once for the whole picture. An alpha mask other than 0xFF000000
    // matches neither fast path and goes through the general one.
    const bool bgrx = standard && !layout.alpha.mask;
    const bool bgra = standard && layout.alpha.mask == 0xFF000000u;
    // The ranges write disjoint rows, so they need no locking. All of them must be finished when
    // this call returns, because the callers then free the reply or let the next capture overwrite
    // the segment.
    image::detail::parallel_ranges(height, min_rows, [=, &layout](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            if (bgrx) {
                convert_row_bgrx(src + y * src_stride, dst + y * dst_stride, width);
            } else if (bgra) {
                convert_row_bgra(src + y * src_stride, dst + y * dst_stride, width);
            } else {
                convert_row_general(layout, src + y * src_stride, dst + y * dst_stride, width);
            }
        }
    });
}

// Owns the X connection and at most one shared segment. The public methods take mu_ for their
// whole run and the private helpers expect it to be held, so a helper must not lock it again:
// std::mutex is not recursive.
class XcbScreenCapturer final : public ScreenCapturer {
  public:
    XcbScreenCapturer(xcb_connection_t* conn, xcb_window_t root, PixelLayout layout,
                      PixelLayout argb, bool shm)
        : conn_(conn),
          root_(root),
          layout_(layout),
          argb_(argb),
          shm_available_(shm),
          shm_used_(shm) {}

    ~XcbScreenCapturer() override {
        // Comes before the disconnect because detaching still sends a request over the connection.
        release_segment();
        xcb_disconnect(conn_);
    }

    base::Result<ScreenRect> desktop_bounds() override {
        std::lock_guard lock(mu_);
        return root_bounds();
    }

    base::Result<Image> capture_desktop() override {
        // Held through the conversion as well, not just the request: the pixels are read straight
        // from the shared segment, which a second capture would overwrite.
        std::lock_guard lock(mu_);
        // The size is asked for on each capture, so a change of the screen's resolution is picked
        // up without reopening.
        auto bounds = root_bounds();
        if (!bounds) return base::err(bounds.error());
        return capture_locked(root_, layout_, *bounds, *bounds);
    }

    base::Result<Image> capture(const ScreenRect& area) override {
        std::lock_guard lock(mu_);
        auto bounds = root_bounds();
        if (!bounds) return base::err(bounds.error());
        // The area may reach beyond the root window; the pixels outside it keep what Image::blank
        // put there.
        return capture_locked(root_, layout_, *bounds, area);
    }

    base::Status capture_pixmap_into(std::uint32_t pixmap, const ScreenRect& area, Image& canvas,
                                     std::uint32_t x, std::uint32_t y) override {
        std::lock_guard lock(mu_);
        if (auto ok = check_area(area); !ok) return ok;
        // The sums are made in 64 bits because x + width could wrap in 32 and pass the test. The
        // buffer size is compared too, since the rows are written through a raw pointer computed
        // from the canvas's dimensions.
        if (std::uint64_t{x} + area.width > canvas.width ||
            std::uint64_t{y} + area.height > canvas.height ||
            canvas.rgba.size() != std::size_t{canvas.width} * canvas.height * 4)
            return base::err(fmt::format("an area of {}x{} does not fit the picture at {},{}",
                                         area.width, area.height, x, y));
        auto bounds = pixmap_bounds(pixmap);
        if (!bounds) return base::err(bounds.error());
        const auto& [size, layout] = *bounds;
        // Stricter than capture(): fetch_into would silently skip the parts off the pixmap, and
        // the canvas would keep its old pixels there.
        if (area.x < 0 || area.y < 0 ||
            std::int64_t{area.x} + area.width > std::int64_t{size.width} ||
            std::int64_t{area.y} + area.height > std::int64_t{size.height})
            return base::err("the area lies outside the frozen picture");
        // Writes directly into the caller's canvas with the canvas's own stride, so no
        // intermediate image is needed. If the fetch fails midway, rows already converted stay in
        // the canvas.
        return fetch_into(pixmap, *layout, size, area, canvas.pixel(x, y), canvas.stride());
    }

    bool uses_shm() const override {
        std::lock_guard lock(mu_);
        // Tells how the latest fetch got its pixels. Before the first one it holds what open()
        // found out about the extension.
        return shm_used_;
    }

  private:
    // The pixmap's size and the layout of its pixels: 32-bit ARGB, or the screen's own.
    base::Result<std::pair<ScreenRect, const PixelLayout*>> pixmap_bounds(xcb_pixmap_t pixmap) {
        auto geometry = drawable_geometry(pixmap);
        if (!geometry) return base::err(geometry.error());
        const int depth = geometry->second;
        // A window of the screen's depth would pass for a frozen picture.
        if (auto* attributes = xcb_get_window_attributes_reply(
                conn_, xcb_get_window_attributes(conn_, pixmap), nullptr)) {
            // A reply means that the id names a window. For a real pixmap the request fails, and
            // passing a null error pointer makes XCB discard that expected error.
            std::free(attributes);
            return base::err("a window is not a frozen picture");
        }
        using Found = std::pair<ScreenRect, const PixelLayout*>;
        // Depth 32 is tried first, so on a screen that is itself 32 deep a pixmap is still read
        // with its alpha channel. The returned pointer refers to a member and is valid as long as
        // this object.
        if (depth == 32 && argb_.bits_per_pixel) return Found{geometry->first, &argb_};
        if (depth == layout_.depth) return Found{geometry->first, &layout_};
        return base::err(
            fmt::format("the frozen picture has depth {}, neither 32 nor the screen's {}", depth,
                        layout_.depth));
    }

    // The drawable's size at (0, 0) and its depth.
    base::Result<std::pair<ScreenRect, int>> drawable_geometry(xcb_drawable_t drawable) {
        if (xcb_connection_has_error(conn_)) return base::err("the X connection is broken");
        xcb_generic_error_t* e = nullptr;
        auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, drawable), &e);
        if (!g) {
            // Without a reply there may be no error either, for example when the connection broke;
            // free accepts the null pointer then.
            std::string text = e ? error_text(e) : "no reply";
            std::free(e);
            return base::err(text);
        }
        std::pair<ScreenRect, int> out{ScreenRect{0, 0, g->width, g->height}, int(g->depth)};
        std::free(g);
        return out;
    }

    base::Result<ScreenRect> root_bounds() {
        auto g = drawable_geometry(root_);
        if (!g) return base::err(fmt::format("cannot read the root window's size: {}", g.error()));
        return g->first;
    }

    // `area` of the drawable of size `bounds`, its pixels in `layout`.
    base::Result<Image> capture_locked(xcb_drawable_t drawable, const PixelLayout& layout,
                                       const ScreenRect& bounds, const ScreenRect& area) {
        // Checked before the image is allocated, so an absurd size costs no memory.
        if (auto ok = check_area(area); !ok) return base::err(ok.error());
        Image out = Image::blank(area.width, area.height);
        if (auto done = fetch_into(drawable, layout, bounds, area, out.pixel(0, 0), out.stride());
            !done)
            return base::err(done.error());
        return out;
    }

    static base::Status check_area(const ScreenRect& area) {
        if (area.width == 0 || area.height == 0) {
            return base::err(
                fmt::format("cannot capture an area of {}x{} pixels", area.width, area.height));
        }
        // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass.
        if (std::uint64_t{area.width} * area.height > kMaxDecodedPixels) {
            return base::err(fmt::format("the capture area of {}x{} pixels is too large",
                                         area.width, area.height));
        }
        return {};
    }

    // Writes the part of `area` that lies on the drawable into the rows at `base` (the area's
    // pixel (0, 0)); the rest is left as it is.
    base::Status fetch_into(xcb_drawable_t drawable, const PixelLayout& layout,
                            const ScreenRect& bounds, const ScreenRect& area, std::uint8_t* base,
                            std::size_t stride) {
        // Clips the area to the drawable. With area.x = -100, a width of 300 and a drawable 1920
        // wide, x0 is 0 and x1 is 200. The 64-bit sums also avoid mixing a signed origin with an
        // unsigned width, where a negative origin would turn into a huge number.
        const std::int64_t x0 = std::max<std::int64_t>(area.x, 0);
        const std::int64_t y0 = std::max<std::int64_t>(area.y, 0);
        const std::int64_t x1 =
            std::min<std::int64_t>(std::int64_t{area.x} + area.width, bounds.width);
        const std::int64_t y1 =
            std::min<std::int64_t>(std::int64_t{area.y} + area.height, bounds.height);
        if (x0 >= x1 || y0 >= y1) return {};  // wholly off the drawable

        // X coordinates and sizes are 16-bit; the root window always fits them.
        const auto x = static_cast<std::int16_t>(x0), y = static_cast<std::int16_t>(y0);
        const auto w = static_cast<std::uint16_t>(x1 - x0);
        const auto h = static_cast<std::uint16_t>(y1 - y0);
        // Skips the clipped-off rows and columns of the destination: in the example above x0 -
        // area.x is 100, so writing starts 400 bytes into the row.
        std::uint8_t* dst = base + static_cast<std::size_t>(y0 - area.y) * stride +
                            static_cast<std::size_t>(x0 - area.x) * 4;
        // fetch_shm converts nothing until its checks have passed, so a failure has not touched
        // dst and the plain path can fill the same rows from the start.
        if (shm_available_) {
            auto status = fetch_shm(drawable, layout, x, y, w, h, dst, stride);
            if (status) {
                shm_used_ = true;
                return {};
            }
            base::log::warn(kTarget, "shared-memory capture failed ({}); using GetImage",
                            status.error());
        }
        shm_used_ = false;
        return fetch_plain(drawable, layout, x, y, w, h, dst, stride);
    }

    base::Status ensure_segment(std::size_t bytes) {
        // The segment is kept while it is large enough and replaced when a bigger capture comes,
        // so repeated captures of one size skip the system calls and the attach round trip.
        if (seg_ && segment_size_ >= bytes) return {};
        release_segment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return base::err(fmt::format("shmget: {}", base::errno_text(errno)));
        void* addr = shmat(id, nullptr, 0);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): shmat's error value
        if (addr == reinterpret_cast<void*>(-1)) {
            // Saved first, because the shmctl call may change errno before the message is built.
            const int code = errno;
            shmctl(id, IPC_RMID, nullptr);
            return base::err(fmt::format("shmat: {}", base::errno_text(code)));
        }
        const xcb_shm_seg_t seg = xcb_generate_id(conn_);
        // The checked request waits for the server's answer, so the segment is marked for removal
        // only once the attach has been decided. The final 0 means not read-only: the server has
        // to write the pixels into it.
        xcb_generic_error_t* e =
            xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, id, 0));
        // Both sides are attached (or the server refused): the segment goes away with the last
        // detach, also when this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (e) {
            std::string text = error_text(e);
            std::free(e);
            shmdt(addr);
            return base::err(fmt::format("the server refused the segment: {}", text));
        }
        // The members are set only after both sides have succeeded. On each failure above they
        // stay cleared, so release_segment has nothing to detach twice.
        seg_ = seg;
        segment_ = static_cast<std::uint8_t*>(addr);
        segment_size_ = bytes;
        return {};
    }

    void release_segment() {
        // A seg_ of 0 means that there is no segment, which makes repeated calls harmless.
        if (!seg_) return;
        xcb_shm_detach(conn_, seg_);
        // The detach sits in XCB's output buffer until it is flushed; without this the server
        // could hold on to the old segment's memory until some later request.
        xcb_flush(conn_);
        shmdt(segment_);
        seg_ = 0;
        segment_ = nullptr;
        segment_size_ = 0;
    }

    base::Status fetch_shm(xcb_drawable_t drawable, const PixelLayout& layout, std::int16_t x,
                           std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t* dst,
                           std::size_t dst_stride) {
        const std::size_t bpl = layout.bytes_per_line(w);
        if (auto st = ensure_segment(bpl * h); !st) {
            // Final for this object: later captures go straight to GetImage. A failed image
            // request further down does not clear the flag, so shared memory is tried again at the
            // next capture.
            shm_available_ = false;  // the server or the system will not share memory
            return st;
        }
        xcb_generic_error_t* e = nullptr;
        // Waiting for the reply is what makes the segment readable: it arrives after the server
        // has written the pixels. The mask ~0u asks for all bit planes, and the 0 places the image
        // at the segment's start.
        auto* reply = xcb_shm_get_image_reply(
            conn_,
            xcb_shm_get_image(conn_, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
            &e);
        if (!reply) {
            std::string text = e ? error_text(e) : "no reply";
            std::free(e);
            return base::err(text);
        }
        // Guards against converting stale bytes of an earlier capture, which the segment may still
        // contain.
        const bool complete = reply->size >= bpl * h;
        std::free(reply);
        if (!complete) return base::err("the server returned fewer bytes than asked for");
        convert_rows(layout, segment_, bpl, w, h, dst, dst_stride);
        return {};
    }

    base::Status fetch_plain(xcb_drawable_t drawable, const PixelLayout& layout, std::int16_t x,
                             std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint8_t* dst,
                             std::size_t dst_stride) {
        const std::size_t bpl = layout.bytes_per_line(w);
        // As many whole rows as fit in kStripBytes, but at least one even if a single row is
        // larger. At 3840 pixels of 32 bits a row takes 15360 bytes, so a strip has 1092 rows and
        // a height of 2160 needs two requests, of 1092 and 1068 rows. The clamp needs h to be at
        // least 1, which fetch_into ensures by returning early on an empty area.
        const std::uint16_t strip =
            static_cast<std::uint16_t>(std::clamp<std::size_t>(kStripBytes / bpl, 1, h));
        for (std::uint16_t row = 0; row < h; row = static_cast<std::uint16_t>(row + strip)) {
            const auto n = static_cast<std::uint16_t>(std::min<int>(strip, h - row));
            xcb_generic_error_t* e = nullptr;
            auto* reply =
                xcb_get_image_reply(conn_,
                                    xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x,
                                                  static_cast<std::int16_t>(y + row), w, n, ~0u),
                                    &e);
            if (!reply) {
                std::string text = e ? error_text(e) : "the X connection is broken";
                std::free(e);
                return base::err(fmt::format("GetImage failed: {}", text));
            }
            const std::size_t length = xcb_get_image_data_length(reply);
            // Tested with "less than" because X replies are padded to a multiple of 4 bytes, so
            // the data may be slightly longer than the rows.
            if (length < bpl * n) {
                std::free(reply);
                return base::err("GetImage returned fewer bytes than asked for");
            }
            // The pixel data lies inside the reply, so the reply is freed after the conversion.
            convert_rows(layout, xcb_get_image_data(reply), bpl, w, n,
                         dst + std::size_t{row} * dst_stride, dst_stride);
            std::free(reply);
        }
        return {};
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    PixelLayout layout_;  // the screen's
    PixelLayout argb_;    // 32-bit pixmaps' (no bits per pixel: the server has none)
    // Goes from true to false at most once, when a segment cannot be set up.
    bool shm_available_;
    bool shm_used_;
    // Set and cleared together with segment_ and segment_size_.
    xcb_shm_seg_t seg_ = 0;
    std::uint8_t* segment_ = nullptr;
    std::size_t segment_size_ = 0;
    // Mutable so that the const uses_shm() can lock it.
    mutable std::mutex mu_;
};

}  // namespace

base::Result<std::unique_ptr<ScreenCapturer>> ScreenCapturer::open(const std::string& display,
                                                                   CaptureOptions options) {
    auto opened = x11::open_xcb_display(display);
    if (!opened) return base::err(opened.error());
    xcb_connection_t* conn = opened->conn;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const xcb_screen_t* screen = opened->screen;

    PixelLayout layout;
    layout.depth = screen->root_depth;
    layout.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // If no format matches the root depth, bits_per_pixel stays 0 and the check below refuses the
    // screen.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            layout.bits_per_pixel = f.data->bits_per_pixel;
            layout.scanline_pad = f.data->scanline_pad;
        }
    }
    const xcb_visualtype_t* visual = nullptr;
    // The inner break leaves just one loop; the !visual condition ends the outer one.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    // The pixels must carry their colours directly in bit fields, since the converters know no
    // colour map. The pad check also keeps bytes_per_line from dividing by 0.
    if (!visual ||
        (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
         visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) ||
        (layout.bits_per_pixel != 16 && layout.bits_per_pixel != 24 &&
         layout.bits_per_pixel != 32) ||
        layout.scanline_pad < 8) {
        xcb_disconnect(conn);
        return base::err(fmt::format(
            "the root visual (depth {}, {} bits per pixel) is not a true-colour visual that can "
            "be captured",
            int(screen->root_depth), layout.bits_per_pixel));
    }
    layout.red = Channel(visual->red_mask);
    layout.green = Channel(visual->green_mask);
    layout.blue = Channel(visual->blue_mask);
    PixelLayout argb;
    argb.depth = 32;
    argb.msb_first = layout.msb_first;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 32 && f.data->bits_per_pixel == 32) {
            // Left at 0 when the server offers no such format; pixmap_bounds takes that as "no
            // ARGB pixmaps here".
            argb.bits_per_pixel = 32;
            argb.scanline_pad = f.data->scanline_pad;
        }
    }
    // These masks are fixed rather than read from a visual, since a pixmap has a depth but no
    // visual. On an LSB-first server they lead convert_rows to convert_row_bgra.
    argb.red = Channel(0xFF0000);
    argb.green = Channel(0xFF00);
    argb.blue = Channel(0xFF);
    argb.alpha = Channel(0xFF000000u);

    bool shm = false;
    if (options.allow_shm) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_shm_id);
        if (ext && ext->present) {
            auto* version = xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr);
            // This shows only that the server speaks the extension. Whether it can reach this
            // machine's memory turns out at the first attach in ensure_segment, which a remote
            // display refuses.
            shm = version != nullptr;
            std::free(version);
        }
        if (!shm) base::log::info(kTarget, "the X server has no MIT-SHM; captures use GetImage");
    }
    // From here on the capturer owns the connection and closes it in its destructor.
    return std::unique_ptr<ScreenCapturer>(
        new XcbScreenCapturer(conn, screen->root, layout, argb, shm));
}

}  // namespace kelvo::platform
