// Codecs: round trips, decoding of the PNG kinds other programs write, format detection, damaged
// data, and file writes that never leave half a file behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "support/images.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::image;
using namespace kelvo::platform;
using kelvo::testing::max_channel_difference;
using kelvo::testing::pattern_image;
using kelvo::testing::read_bytes;
using kelvo::testing::run_program;
using kelvo::testing::TempDir;
using kelvo::testing::write_bytes;

// For the properties that must hold whichever way the pixel data is packed.
constexpr PngSpeed kAllSpeeds[] = {PngSpeed::Stored, PngSpeed::Fast, PngSpeed::Default};

TEST(PngCodec, EverySpeedRoundTripsExactly) {
    // Sizes around the writers' band splits, including a single row and a single column, and
    // rows longer than one stored block (65535 bytes), so that blocks end inside rows.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {1, 700}, {700, 1}, {333, 257}, {1920, 1080}, {16384, 3}, {20000, 9}};
    for (auto [w, h] : sizes) {
        // Not opaque, so alpha has to survive as well. At four bytes a pixel a row of 16384 takes
        // 65536 bytes, one more than a stored block holds even before its filter byte, and a row
        // of 20000 takes 80000.
        const Image source = pattern_image(w, h, /*opaque=*/false, w + h);
        for (PngSpeed speed : kAllSpeeds) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " speed " << int(speed));
            auto png = encode_png(source, speed);
            ASSERT_TRUE(png) << png.error();
            auto back = decode_image(*png);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, source);
        }
    }
}

// A cut-out encoded where it lies gives the bytes of its copy encoded: the rows are read with
// the picture's stride, never past the cut-out's own width.
TEST(PngCodec, AViewEncodesAsItsCopy) {
    const Image picture = pattern_image(1700, 700, /*opaque=*/false, 9);
    struct Case {
        const char* name;
        std::uint32_t x, y, w, h;
    };
    // The edge cases touch the borders exactly: 1000 + 700 = 1700 and 400 + 300 = 700. Reading one
    // pixel too many in a row would take in the start of the next row, and on the last row would
    // leave the buffer.
    const Case cases[] = {
        {"inside", 301, 17, 900, 650},
        {"at the right and bottom edges", 1000, 400, 700, 300},
        {"one column", 1699, 0, 1, 700},
        {"one row", 0, 699, 1700, 1},
        {"the whole picture", 0, 0, 1700, 700},
    };
    for (const Case& c : cases) {
        const ImageView view = crop_view(picture, c.x, c.y, c.w, c.h);
        const Image copy = crop(picture, c.x, c.y, c.w, c.h);
        // Fixes the baseline first: if the view and the copy held different pixels, comparing
        // their encoded bytes would say nothing about the stride.
        ASSERT_TRUE(copy_of(view) == copy);
        for (PngSpeed speed : kAllSpeeds) {
            SCOPED_TRACE(testing::Message() << c.name << " speed " << int(speed));
            auto from_view = encode_png(view, speed);
            ASSERT_TRUE(from_view) << from_view.error();
            EXPECT_TRUE(*from_view == *encode_png(copy, speed));  // megabytes: not printed
        }
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(*encode_jpeg(view) == *encode_jpeg(copy));
    }
    // The last column is 1699, so this cut-out starts just outside the picture and holds no
    // pixels; the encoder has to report that as an error.
    EXPECT_FALSE(encode_png(crop_view(picture, 1700, 0, 5, 5), PngSpeed::Fast));
}

TEST(PngCodec, FastAndStoredFilesAreReadableByOtherDecoders) {
    // A missing tool fails the test instead of skipping it, so the check by a foreign decoder
    // cannot drop out unnoticed.
    if (!kelvo::testing::program_exists("convert")) GTEST_FAIL() << "ImageMagick is missing";
    TempDir dir;
    const Image source = pattern_image(640, 480, /*opaque=*/false);
    for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Stored}) {
        SCOPED_TRACE(int(speed));
        ASSERT_TRUE(write_image_file(dir / "ours.png", source, speed));
        // ImageMagick checks the CRCs and the zlib stream (with its checksum) while converting.
        ASSERT_EQ(run_program({"convert", (dir / "ours.png").string(),
                               "PNG32:" + (dir / "im.png").string()}),
                  0);
        // The PNG32 prefix made ImageMagick write 8-bit RGBA, so it could not reduce the picture
        // to a palette or to grey, and the pixels can be compared exactly.
        auto back = read_image_file(dir / "im.png");
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, source);
    }
}

// The fast writer's bands grow their buffers when a picture compresses badly; what a flat
// screen and noise compress to is one valid zlib stream either way, for our decoder and for
// Python's zlib, which checks each chunk's CRC, the stream's checksum and the rows' length.
// An opaque picture is written as RGB, any other as RGBA (the script prints the colour type).
TEST(PngCodec, FastFilesOfFlatAndNoisyPicturesAreOneValidStream) {
    if (!kelvo::testing::program_exists("python3")) GTEST_FAIL() << "python3 is missing";
    // A failed assert makes Python exit with a code other than 0, which the caller checks. Each
    // chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC over type and body, hence
    // the step of 12 + n. The raw length counts one filter byte a row: a 3x5 RGBA picture gives 5
    // * (3 * 4 + 1) = 65 bytes.
    constexpr const char* kCheck = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
at, idat, w, h = 8, b"", 0, 0
while at < len(data):
    n, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + n]
    assert struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] == zlib.crc32(kind + body), kind
    if kind == b"IHDR": w, h, depth, colour = struct.unpack(">IIBB", body[:10])
    if kind == b"IDAT": idat += body
    at += 12 + n
raw = zlib.decompress(idat)
channels = {2: 3, 6: 4}[colour]
assert len(raw) == h * (w * channels + 1), (len(raw), w, h, channels)
open(sys.argv[2], "w").write(str(colour))
)";
    TempDir dir;
    const auto script = dir / "check.py";
    const std::string check = kCheck;
    write_bytes(script, std::vector<std::uint8_t>(check.begin(), check.end()));
    // A linear congruential generator with a fixed start, so each run sees the same noise. The
    // unsigned product wraps modulo 2^32 on purpose. The byte is taken from bits 23 to 30 because
    // the low bits of such a generator repeat after short periods and would compress too well.
    // Alpha is noise too, which makes these pictures RGBA.
    auto noise = [](std::uint32_t w, std::uint32_t h) {
        Image img = Image::blank(w, h);
        std::uint32_t state = 7;
        for (auto& b : img.rgba) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 23);
        }
        return img;
    };
    // Pixels are 40, 41, 42, 255: flat enough to compress very well, yet with three different
    // colour values, so that swapped channels would show.
    auto flat = [](std::uint32_t w, std::uint32_t h) {
        Image img = Image::blank(w, h);
        for (std::size_t i = 0; i < img.rgba.size(); ++i)
            img.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 40 + i % 4);
        return img;
    };
    auto opaque = [](Image img) {
        for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
        return img;
    };
    // The colour type stands in the header, before any pixel data, so the writer must have looked
    // at the alpha of the whole picture first. A check that stopped early would write RGB here and
    // lose the 254.
    auto one_clear_pixel = [](Image img) {
        img.rgba.back() = 254;  // the last pixel of the last band
        return img;
    };
    struct Case {
        const char* what;
        Image source;
        const char* colour;  // PNG colour type: 2 RGB, 6 RGBA
    };
    const Case cases[] = {
        {"flat 3840x2160", flat(3840, 2160), "2"},
        {"flat 3840x2160, one pixel not opaque", one_clear_pixel(flat(3840, 2160)), "6"},
        {"noise 1920x1080", noise(1920, 1080), "6"},
        {"opaque noise 1920x1080", opaque(noise(1920, 1080)), "2"},
        {"noise 3x5", noise(3, 5), "6"},
        {"opaque noise 3x5", opaque(noise(3, 5)), "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto png = encode_png(c.source, PngSpeed::Fast);
        ASSERT_TRUE(png) << png.error();
        auto back = decode_image(*png);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c.source);
        write_bytes(dir / "fast.png", *png);
        EXPECT_EQ(run_program({"python3", script.string(), (dir / "fast.png").string(),
                               (dir / "colour.txt").string()}),
                  0);
        // The script leaves the colour type as plain text, such as "6". This tells which layout
        // was chosen, which the decoded picture cannot, since it is RGBA either way.
        const auto colour = read_bytes(dir / "colour.txt");
        EXPECT_EQ(std::string(colour.begin(), colour.end()), c.colour);
    }
}

TEST(PngCodec, StoredFilesAreWrittenStraightFromThePixels) {
    // More pieces than one gathered write takes (rows, filter bytes and block headers), rows
    // longer than a stored block, and the same bytes as the encoder's.
    TempDir dir;
    // The 1080 rows alone are more than the 1024 pieces Linux takes in one gathered write, so the
    // writer has to go on with further calls. A row of 20000 pixels is 80001 bytes with its filter
    // byte and needs more than one stored block.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {20000, 5}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const Image source = pattern_image(w, h, /*opaque=*/false, w);
        // The same name is used for each size, so the 1x1 file replaces a much larger one. Bytes
        // left over from the old file would show in the comparison below.
        const auto path = dir / "stored.png";
        ASSERT_TRUE(write_png_stored(path, source, /*owner_only=*/true));
        EXPECT_EQ(read_bytes(path), *encode_png(source, PngSpeed::Stored));
        auto back = read_image_file(path);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, source);
        // owner_only must give exactly read and write for the owner. The mask leaves special bits
        // out of the comparison.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    Image empty;
    // An empty picture must be refused without leaving a file under its name, not even one of zero
    // length.
    EXPECT_FALSE(write_png_stored(dir / "empty.png", empty));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    EXPECT_FALSE(write_png_stored(dir / "missing" / "x.png", pattern_image(4, 4)));
}

TEST(PngCodec, AStoredPictureWrittenAgainKeepsTheChecksumsOfItsUnchangedRows) {
    // A long picture rewritten step by step, its top rows as before and new rows below (or cut,
    // or of another width): each file written with the kept checksums must be the very file a
    // fresh write gives, and decode (libpng checks every chunk's CRC, zlib the stream's
    // checksum) to the picture.
    TempDir dir;
    const auto path = dir / "long.png";
    // The number of rows that share one checksum. The heights below are built from it so that they
    // land on band edges and just past them, whatever its value. In the steps of width 1999 it
    // serves merely as a height.
    const std::uint32_t band = stored_png_band_rows(2000);
    // unchanged is what the writer is told, which need not be true: one step claims more rows than
    // exist, another claims rows that were written at a different width.
    struct Step {
        std::uint32_t width, height, unchanged;
        const char* what;
    };
    const Step steps[] = {
        {2000, 700, 0, "first write"},
        {2000, 900, 600, "grown, the rows below 600 replaced"},
        {2000, 8 * band, 900, "grown to whole bands"},
        {2000, 8 * band + 300, 8 * band, "grown past the last band that was full"},
        {2000, 8 * band + 301, 2 * band + 5, "few rows unchanged"},
        {2000, 3 * band + 7, 3 * band + 7, "cut shorter"},
        {2000, 3 * band + 7, 9 * band, "more unchanged rows told than there are"},
        {1999, 3 * band + 7, 3 * band + 7, "another width"},
        {1999, 5 * band, 0, "nothing unchanged"},
    };
    // Carried through all the steps, so each write starts from what the one before it left. A
    // wrong checksum kept in one step can therefore surface in a later one.
    StoredPngChecksums kept;
    Image previous;
    std::uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A new seed each time makes the rows that are not copied below really differ from the old
        // ones, so a checksum reused by mistake changes the file.
        Image picture = pattern_image(step.width, step.height, /*opaque=*/false, ++seed);
        // The rows that can truly be the same. For the step that claims 9 * band, both pictures
        // have 3 * band + 7 rows, so that is the number copied; in the first step previous has no
        // rows and the result is 0.
        const std::uint32_t same = std::min({step.unchanged, step.height, previous.height});
        // Rows of another width have other bytes, so nothing is copied for the first step of width
        // 1999. The writer is still told that rows are unchanged and has to notice the new width
        // itself.
        if (previous.width == step.width) {
            std::copy_n(previous.rgba.begin(), std::size_t{same} * picture.stride(),
                        picture.rgba.begin());
        }
        ASSERT_TRUE(write_png_stored(path, picture, true, &kept, step.unchanged));
        // The encoder keeps no checksums between calls, so its bytes are the reference. The
        // decoding that follows would also catch an error common to both writers.
        EXPECT_EQ(read_bytes(path), *encode_png(picture, PngSpeed::Stored));
        auto back = read_image_file(path);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, picture);
        // Moved last, since the checks above still need the picture. The next step takes its
        // unchanged rows from here.
        previous = std::move(picture);
    }
    // A failed write forgets the checksums: the next one sums every band.
    EXPECT_FALSE(write_png_stored(dir / "missing" / "x.png", previous, true, &kept, 0));
    // After a failure the kept sums might not match any file that exists, so they must be gone and
    // not left for the next write to trust.
    EXPECT_EQ(kept.adlers.size(), 0u);
}

TEST(PngCodec, EmptyImagesAreRefused) {
    Image empty;
    empty.width = 0;
    empty.height = 5;
    for (PngSpeed speed : kAllSpeeds) {
        auto r = encode_png(empty, speed);
        ASSERT_FALSE(r);
        // The message names the size that was refused, width first, so that a report of the
        // failure tells what came in.
        EXPECT_NE(r.error().find("0x5"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(encode_jpeg(Image{}));
    // A 4x4 picture needs 64 bytes and this one is left with 10. The encoder has to compare the
    // buffer with the dimensions before it reads rows, or it would run past the end.
    Image broken = Image::blank(4, 4);
    broken.rgba.resize(10);
    EXPECT_FALSE(encode_png(broken, PngSpeed::Fast));
}

// Pictures with four colours, one of them fully transparent, so that a palette holds them
// exactly; other programs' PNG flavours must decode to the same RGBA.
Image four_colours(bool with_transparent) {
    Image img = Image::blank(9, 6);
    const std::uint8_t colours[4][4] = {
        {255, 0, 0, 255}, {0, 128, 255, 255}, {20, 200, 30, 255}, {0, 0, 0, 0}};
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Shifts the colours by two in each row: row 0 starts 0, 1, 2, 3 and row 1 starts 2,
            // 3, 0, 1. Rows read at a wrong offset or in a wrong order therefore do not match by
            // chance.
            int c = int((x + 2 * y) % 4);
            // Without transparency the fourth colour turns into the first, so the picture is fully
            // opaque and fits the kinds that have no alpha.
            if (!with_transparent && c == 3) c = 0;
            std::copy(colours[c], colours[c] + 4, img.pixel(x, y));
        }
    }
    return img;
}

Image grey_steps() {
    Image img = Image::blank(16, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            // Sixteen even steps from 0 to 15 * 17 = 255. The three channels are equal, so a grey
            // file can hold the picture without loss.
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 17);
            p[3] = 255;
        }
    }
    return img;
}

TEST(PngCodec, DecodesOtherProgramsFlavours) {
    if (!kelvo::testing::program_exists("convert")) GTEST_FAIL() << "ImageMagick is missing";
    struct Case {
        const char* name;
        Image source;
        std::vector<std::string> args;  // between input and output
        std::string prefix;
    };
    // The prefix on the output name makes ImageMagick write that kind of PNG. The grey cases use
    // plain PNG and set the colour type by a define: 0 is grey, 4 is grey with alpha. Going to 16
    // bits loses nothing: 200 becomes 200 * 257 = 51400, whose high byte is 200 again.
    Case cases[] = {
        {"palette with tRNS", four_colours(true), {}, "PNG8:"},
        {"16-bit RGBA", four_colours(true), {"-depth", "16"}, "PNG64:"},
        {"16-bit RGB", four_colours(false), {"-depth", "16"}, "PNG48:"},
        {"RGB", four_colours(false), {}, "PNG24:"},
        {"interlaced RGBA", four_colours(true), {"-interlace", "PNG"}, "PNG32:"},
        {"8-bit grey",
         grey_steps(),
         {"-define", "png:color-type=0", "-define", "png:bit-depth=8"},
         "PNG:"},
        {"grey with alpha", grey_steps(), {"-define", "png:color-type=4"}, "PNG:"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input comes from our own writer, so a fault there would show here as well; the round
        // trip tests above tell the two apart.
        ASSERT_TRUE(write_image_file(dir / "in.png", c.source));
        std::vector<std::string> argv = {"convert", (dir / "in.png").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(c.prefix + (dir / "out.png").string());
        ASSERT_EQ(run_program(argv), 0);
        auto decoded = read_image_file(dir / "out.png");
        ASSERT_TRUE(decoded) << decoded.error();
        // Asserted before the loop, which takes its coordinates from the source and would read
        // outside a smaller decoded picture.
        ASSERT_EQ(decoded->width, c.source.width);
        ASSERT_EQ(decoded->height, c.source.height);
        for (std::uint32_t y = 0; y < c.source.height; ++y) {
            for (std::uint32_t x = 0; x < c.source.width; ++x) {
                const std::uint8_t* want = c.source.pixel(x, y);
                const std::uint8_t* got = decoded->pixel(x, y);
                ASSERT_EQ(got[3], want[3]) << x << "," << y;
                if (want[3] == 0) continue;  // colour of a transparent pixel is free
                ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3))
                    << x << "," << y;
            }
        }
    }
}

TEST(JpegCodec, RoundTripAndForeignFiles) {
    // Smooth content: JPEG is lossy on noise by design.
    Image source = Image::blank(120, 80);
    for (std::uint32_t y = 0; y < 80; ++y) {
        for (std::uint32_t x = 0; x < 120; ++x) {
            std::uint8_t* p = source.pixel(x, y);
            // The values stay within a byte: red reaches 119 * 2 = 238 and green 79 * 3 = 237.
            // Blue is 68 up to x = 60 and 188 after it, the one sharp edge in the picture.
            p[0] = static_cast<std::uint8_t>(x * 2);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(128 + (x > 60 ? 60 : -60));
            p[3] = 255;
        }
    }
    auto jpeg = encode_jpeg(source, 98);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto back = decode_image(*jpeg);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, 120u);
    ASSERT_EQ(back->height, 80u);
    double total = 0;
    for (std::size_t i = 0; i < source.rgba.size(); ++i) {
        // JPEG stores no alpha, so the decoder must fill in 255 exactly. Only the colour bytes
        // count towards the error.
        if (i % 4 == 3) {
            ASSERT_EQ(back->rgba[i], 255);
        } else {
            total += std::abs(int(source.rgba[i]) - int(back->rgba[i]));
        }
    }
    // The mean error for one colour value: 120 * 80 * 4 = 38400 bytes, three quarters of which,
    // 28800, are colour. A swap of channels or a shifted row would go well beyond 2.
    EXPECT_LT(total / (source.rgba.size() * 3 / 4), 2.0);

    if (!kelvo::testing::program_exists("convert")) GTEST_FAIL() << "ImageMagick is missing";
    TempDir dir;
    ASSERT_TRUE(write_image_file(dir / "src.png", source));
    // A grey JPEG has one component instead of three and must still come out as RGBA with full
    // alpha.
    for (const char* colours : {"sRGB", "Gray"}) {
        SCOPED_TRACE(colours);
        ASSERT_EQ(run_program({"convert", (dir / "src.png").string(), "-colorspace", colours,
                               "-quality", "95", (dir / "x.jpg").string()}),
                  0);
        auto decoded = read_image_file(dir / "x.jpg");
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 120u);
        EXPECT_EQ(decoded->pixel(5, 5)[3], 255);
    }
}

TEST(ImageFormats, SignatureDecides) {
    // error_part is text that the error must contain when format is empty. Known but unsupported
    // formats are named in it, so a user learns more than that the file was refused.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<ImageFormat> format;
        std::string error_part;
    };
    // RIFF is a container for several kinds of data, so the WebP case carries its second mark at
    // byte 8. The cut PNG signature has six of its eight bytes and must not pass as PNG.
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, ImageFormat::Png, ""},
        {{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::Jpeg, ""},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A}, std::nullopt, "not an image"},  // cut signature
        {{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt, "GIF"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, std::nullopt, "WebP"},
        {{'B', 'M', 0, 0}, std::nullopt, "BMP"},
        {{}, std::nullopt, "no image data"},
        {{'h', 'e', 'l', 'l', 'o'}, std::nullopt, "not an image"},
    };
    for (const Case& c : cases) {
        auto f = format_from_signature(c.bytes);
        if (c.format) {
            ASSERT_TRUE(f) << f.error();
            EXPECT_EQ(*f, *c.format);
        } else {
            ASSERT_FALSE(f);
            EXPECT_NE(f.error().find(c.error_part), std::string::npos) << f.error();
        }
    }
}

TEST(ImageFormats, ExtensionDecides) {
    // Letter case does not matter and the last extension counts, so x.png.txt is refused. A bare
    // "png" is a name without an extension.
    const std::pair<const char*, std::optional<ImageFormat>> cases[] = {
        {"/a/b/1700000000000.png", ImageFormat::Png},
        {"shot.PNG", ImageFormat::Png},
        {"x.jpg", ImageFormat::Jpeg},
        {"x.JPEG", ImageFormat::Jpeg},
        {"x.gif", std::nullopt},
        {"x.png.txt", std::nullopt},
        {"png", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [path, want] : cases) {
        auto f = format_from_path(path);
        EXPECT_EQ(f.ok(), want.has_value()) << path;
        // The line above does not stop the test on a mismatch, so both sides are checked before
        // they are read.
        if (f && want) {
            EXPECT_EQ(*f, *want) << path;
        }
    }
    // The extension picks the decoder even when the content is of another format.
    TempDir dir;
    auto png = encode_png(pattern_image(4, 4), PngSpeed::Fast);
    write_bytes(dir / "really-png.jpg", *png);
    auto r = read_image_file(dir / "really-png.jpg");
    // The bytes are a valid PNG, so an error that speaks of JPEG shows that there was no second
    // attempt by signature.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("JPEG"), std::string::npos) << r.error();
}

// The CRC-32 that PNG uses, computed bit by bit from the low end. 0u - (c & 1u) is all ones when
// the low bit is set and zero otherwise, which applies the polynomial without a branch: c = 2 just
// shifts to 1, while c = 1 shifts to 0 and becomes 0xEDB88320.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(ImageDecoding, DamagedDataIsAnErrorNotAPicture) {
    const auto png = *encode_png(pattern_image(64, 64), PngSpeed::Default);
    const auto jpeg = *encode_jpeg(pattern_image(64, 64), 90);
    // Both helpers take the vector by value, so the encoded originals stay whole for the other
    // cases.
    auto cut = [](std::vector<std::uint8_t> v, std::size_t keep) {
        v.resize(keep);
        return v;
    };
    auto flip = [](std::vector<std::uint8_t> v, std::size_t at) {
        // XOR with a value other than zero is certain to change the byte, whatever it was.
        v[at] ^= 0x5A;
        return v;
    };
    // A valid header of a 65536 x 65536 picture (16 GiB of pixels) and a small pixel chunk.
    std::vector<std::uint8_t> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Appends one complete chunk to huge. The length counts the data alone, while the CRC covers
    // type and data. Both are written high byte first: 7 bytes of data give 0, 0, 0, 7.
    auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        for (int shift = 24; shift >= 0; shift -= 8)
            huge.push_back(std::uint8_t(data.size() >> shift));
        huge.insert(huge.end(), body.begin(), body.end());
        const std::uint32_t crc = crc32_of(body.data(), body.size());
        for (int shift = 24; shift >= 0; shift -= 8) huge.push_back(std::uint8_t(crc >> shift));
    };
    // Width and height are each 0, 1, 0, 0, which is 65536, followed by 8 bits a channel and
    // colour type 6, RGBA.
    chunk("IHDR", {0, 1, 0, 0, 0, 1, 0, 0, 8, 6, 0, 0, 0});
    chunk("IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF});
    chunk("IEND", {});
    auto too_large = decode_image(huge);
    ASSERT_FALSE(too_large);
    // The checksums are right, so the refusal has to come from the size and not from damage. It
    // must come before memory for the pixels is asked for.
    EXPECT_NE(too_large.error().find("too large"), std::string::npos) << too_large.error();

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // 20 bytes of PNG are the signature, the length and type of the header chunk and the width,
    // with the height missing. Three bytes of JPEG get as far as the start marker and the first
    // byte of the next one.
    std::vector<Case> cases = {
        {"PNG cut in the pixel data", cut(png, png.size() / 2)},
        {"PNG cut in the header", cut(png, 20)},
        {"PNG with a damaged pixel chunk", flip(png, png.size() / 2)},
        {"JPEG cut in the scan", cut(jpeg, jpeg.size() / 2)},
        {"JPEG header only", cut(jpeg, 3)},
    };
    for (const Case& c : cases) {
        auto r = decode_image(c.bytes);
        EXPECT_FALSE(r) << c.name;
        // A case that wrongly decodes is reported above without ending the loop, and then there is
        // no error text to look at.
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << c.name;
        }
    }
}

TEST(ImageFiles, WritesAreAllOrNothing) {
    TempDir dir;
    const Image picture = pattern_image(50, 40);
    const auto target = dir / "keep.png";
    ASSERT_TRUE(write_image_file(target, picture));
    const auto before = read_bytes(target);

    // Failures of every kind leave the existing file as it was and no temporary file behind.
    Image empty;
    // Three causes in turn: a picture without pixels, an extension no encoder belongs to, and a
    // directory that does not exist. The first aims at the existing file, which is the one that
    // could be lost.
    EXPECT_FALSE(write_image_file(target, empty));
    EXPECT_FALSE(write_image_file(dir / "x.bmp", picture));
    EXPECT_FALSE(write_image_file(dir / "missing" / "x.png", picture));
    EXPECT_EQ(read_bytes(target), before);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(e.path().filename().string());
    }
    // Comparing the full listing finds a leftover temporary file whatever its name, and also an
    // x.bmp that was begun and given up.
    EXPECT_EQ(names, std::vector<std::string>{"keep.png"});

    // Replacing works and gives the new picture.
    const Image other = pattern_image(10, 10, true, 7);
    ASSERT_TRUE(write_image_file(target, other, PngSpeed::Fast));
    EXPECT_EQ(*read_image_file(target), other);
    ASSERT_TRUE(write_image_file(dir / "y.jpeg", other));
    // JPEG is lossy, so this asks for a readable file and not for equal pixels.
    EXPECT_TRUE(read_image_file(dir / "y.jpeg"));

    auto missing = read_image_file(dir / "nothing.png");
    ASSERT_FALSE(missing);
    // The system's own reason must reach the caller, so that a missing file can be told from a
    // damaged one.
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

}  // namespace
