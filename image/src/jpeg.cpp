// JPEG through libjpeg-turbo. Its errors arrive by longjmp; as in png.cpp, the frames with a
// setjmp hold no C++ objects that need destruction, and buffers live in their callers.
#include <jerror.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "codec_parts.hpp"

namespace kelvo::image::detail {

namespace {

// Converts between JPEG bytes held in memory and RGBA pictures. Both directions run the same way:
// the public function installs the error callbacks and creates the codec object, and a helper with
// its own setjmp does the libjpeg work and returns false if an error jumped. The error text
// travels in the JpegErrors beside the codec object, where the public function picks it up for its
// result. Decoding takes two such helpers, because the pixel buffer can only be allocated once the
// header has given the size.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
    // The cast holds only while mgr is the first member of JpegErrors, since libjpeg knows just
    // the address of mgr.
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are ignored, except those that mean the picture is incomplete: libjpeg would fill the
// missing part with grey and report success.
void on_jpeg_message(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages.
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) {
        on_jpeg_error(cinfo);
    }
}

struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
};

bool jpeg_read_header_rgba(JpegDecoder* d, const std::uint8_t* data, std::size_t size,
                           std::uint64_t max_pixels) {
    if (setjmp(d->errors.jump)) return false;
    jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d->cinfo, TRUE);
    // Checked before jpeg_start_decompress, which allocates the decoder's working memory. No jump
    // happens here, so the message is filled in by hand for the caller.
    if (std::uint64_t{d->cinfo.image_width} * d->cinfo.image_height > max_pixels) {
        std::snprintf(d->errors.message, sizeof d->errors.message, "the picture is too large");
        return false;
    }
    // Must come after jpeg_read_header, which sets a default output format, and before
    // decompression starts.
    d->cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d->cinfo);
    return true;
}

bool jpeg_read_rows(JpegDecoder* d, std::uint8_t* pixels, std::size_t stride) {
    // Armed again because the frame of the header step has returned, and a jump into it would be
    // undefined.
    if (setjmp(d->errors.jump)) return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        // libjpeg advances output_scanline itself. With a stride of 400, scanline 3 is written
        // from byte 1200.
        JSAMPROW row = pixels + std::size_t{d->cinfo.output_scanline} * stride;
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

struct JpegEncoder {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* out;
    unsigned long out_size;
};

bool jpeg_write_rgba(JpegEncoder* e, const ImageView* image, int quality) {
    if (setjmp(e->errors.jump)) return false;
    jpeg_mem_dest(&e->cinfo, &e->out, &e->out_size);
    e->cinfo.image_width = image->width;
    e->cinfo.image_height = image->height;
    e->cinfo.input_components = 4;
    e->cinfo.in_color_space = JCS_EXT_RGBX;  // the alpha byte is skipped
    // Needs in_color_space already set, and resets the quality tables, so jpeg_set_quality has to
    // follow.
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, quality, TRUE);
    jpeg_start_compress(&e->cinfo, TRUE);
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image->row(e->cinfo.next_scanline));
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

}  // namespace

base::Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
    if (bytes.empty()) return base::err("invalid JPEG data: no data");
    JpegDecoder d{};
    // Fills in the whole handler table, so the two replacements below must come after it.
    d.cinfo.err = jpeg_std_error(&d.errors.mgr);
    d.errors.mgr.error_exit = on_jpeg_error;
    d.errors.mgr.emit_message = on_jpeg_message;
    jpeg_create_decompress(&d.cinfo);
    // Releases the decoder on every return below. It sits in this frame, which the jumps do not
    // unwind.
    struct Destroy {
        JpegDecoder* d;
        ~Destroy() { jpeg_destroy_decompress(&d->cinfo); }
    } destroy{&d};

    if (!jpeg_read_header_rgba(&d, bytes.data(), bytes.size(), max_pixels)) {
        return base::err(fmt::format("invalid JPEG data: {}", d.errors.message));
    }
    Image image;
    try {
        // output_width and output_height are valid only after jpeg_start_decompress.
        image = Image::blank(d.cinfo.output_width, d.cinfo.output_height);
    } catch (const std::bad_alloc&) {
        return base::err("no memory for the JPEG picture");
    }
    if (d.cinfo.output_components != 4) return base::err("invalid JPEG data: unexpected layout");
    if (!jpeg_read_rows(&d, image.rgba.data(), image.stride())) {
        return base::err(fmt::format("invalid JPEG data: {}", d.errors.message));
    }
    // Colour channels come from the decoder; the alpha byte of JCS_EXT_RGBA is already 255.
    return image;
}

base::Result<std::vector<std::uint8_t>> encode_jpeg(ImageView image, int quality) {
    JpegEncoder e{};
    e.cinfo.err = jpeg_std_error(&e.errors.mgr);
    e.errors.mgr.error_exit = on_jpeg_error;
    jpeg_create_compress(&e.cinfo);
    const bool ok = jpeg_write_rgba(&e, &image, quality);
    // Runs on success and failure alike. The finished output is a separate malloc'ed buffer, so it
    // can still be copied afterwards.
    jpeg_destroy_compress(&e.cinfo);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(e.out, e.out + e.out_size);
    std::free(e.out);
    if (!ok) return base::err(fmt::format("JPEG encoding failed: {}", e.errors.message));
    return out;
}

}  // namespace kelvo::image::detail
