// QR decoding of codes made by qrencode, placed at known spots of a luminance picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/image.hpp"
#include "image/qr.hpp"
#include "platform/image_files.hpp"
#include "support/images.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::image;
using namespace kelvo::platform;

struct Box {
    int x, y, width, height;
};

Box bounds(const QrCode& code) {
    int x0 = code.corners[0].x, x1 = x0, y0 = code.corners[0].y, y1 = y0;
    for (const auto& p : code.corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Image qr_picture(const kelvo::testing::TempDir& dir, const std::string& name,
                 const std::string& text) {
    const auto path = dir / name;
    // 4 pixels a module, a quiet zone of 2 modules (8 pixels).
    EXPECT_EQ(
        kelvo::testing::run_program({"qrencode", "-s", "4", "-m", "2", "-o", path.string(), text}),
        0);
    auto img = read_image_file(path);
    EXPECT_TRUE(img) << (img ? "" : img.error());
    return img ? *img : Image{};
}

TEST(Qr, TwoCodesInOnePicture) {
    if (!kelvo::testing::program_exists("qrencode")) GTEST_FAIL() << "qrencode is missing";
    kelvo::testing::TempDir dir;
    const std::string first = "https://example.com/first?x=1";
    const std::string second = "第二个二维码 second code";
    const Image a = qr_picture(dir, "a.png", first);
    const Image b = qr_picture(dir, "b.png", second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    Image canvas = kelvo::testing::solid_image(700, 420, 255, 255, 255, 255);
    overlay(canvas, a, 40, 60);
    overlay(canvas, b, 380, 200);
    auto codes = decode_qr_codes(to_luma(canvas));
    ASSERT_TRUE(codes) << codes.error();
    ASSERT_EQ(codes->size(), 2u);

    // Each code's symbol starts after the quiet zone and spans the rest of its picture.
    struct Want {
        const std::string* text;
        Box box;
    };
    const Want wants[] = {
        {&first, {40 + 8, 60 + 8, int(a.width) - 16, int(a.height) - 16}},
        {&second, {380 + 8, 200 + 8, int(b.width) - 16, int(b.height) - 16}},
    };
    for (const Want& want : wants) {
        const auto it = std::find_if(codes->begin(), codes->end(),
                                     [&](const QrCode& c) { return c.text == *want.text; });
        ASSERT_NE(it, codes->end()) << *want.text;
        const Box got = bounds(*it);
        // Corner points lie on module edges, within one module (4 pixels).
        EXPECT_NEAR(got.x, want.box.x, 4) << *want.text;
        EXPECT_NEAR(got.y, want.box.y, 4) << *want.text;
        EXPECT_NEAR(got.width, want.box.width, 4) << *want.text;
        EXPECT_NEAR(got.height, want.box.height, 4) << *want.text;
    }

    // A rectangle of the picture, read where it lies (its rows 700 bytes apart): only the code
    // inside it, with its corners in the rectangle's pixels.
    const GrayImage luma = to_luma(canvas);
    auto inside = decode_qr_codes(crop_view(luma, 300, 150, 400, 270));
    ASSERT_TRUE(inside) << inside.error();
    ASSERT_EQ(inside->size(), 1u);
    EXPECT_EQ((*inside)[0].text, second);
    const Box got = bounds((*inside)[0]);
    EXPECT_NEAR(got.x, 380 + 8 - 300, 4);
    EXPECT_NEAR(got.y, 200 + 8 - 150, 4);
    EXPECT_NEAR(got.width, int(b.width) - 16, 4);
    EXPECT_NEAR(got.height, int(b.height) - 16, 4);
}

TEST(Qr, NoCodeAndNoPicture) {
    auto none = decode_qr_codes(to_luma(kelvo::testing::pattern_image(200, 120)));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(decode_qr_codes(GrayImage{}));
    GrayImage broken{10, 10, std::vector<std::uint8_t>(5)};
    EXPECT_FALSE(decode_qr_codes(broken));
    const std::vector<std::uint8_t> values(100, 255);
    EXPECT_FALSE(decode_qr_codes(GrayView{}));
    EXPECT_FALSE(decode_qr_codes(GrayView(values.data(), 10, 0, 10)));
    EXPECT_FALSE(decode_qr_codes(GrayView(values.data(), 10, 10, 9)));  // rows overlap
    EXPECT_FALSE(decode_qr_codes(GrayView(nullptr, 10, 10, 10)));
    auto blank = decode_qr_codes(GrayView(values.data(), 5, 10, 10));
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_TRUE(blank->empty());
}

}  // namespace
