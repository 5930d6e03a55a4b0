/*
 * Holds the device pictures' geometry as a constant table and turns doubles scaled from it into
 * whole pixels. A composition looks up a row by file name, multiplies its numbers by a monitor's
 * scale and narrows the results with the conversions at the end. The table never changes, so calls
 * need no order or locking.
 */
#include "utils/wrap/frames.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/http.hpp"

namespace nv_screenshot_lib::utils::wrap {

namespace {

// Table order. The chooser lists the same models in its own order; keep both in step.
constexpr std::array<DeviceFrameModel, 15> kModels{{
    {"MacBookPro13.png", 1950.0, 1170.0, 254.5, 109.5, 1439.0, 898.25},
    {"MacBookPro14.png", 1900.0, 1200.0, 193.0, 57.0, 1512.0, 982.0},
    {"MacBookPro15.png", 2275.0, 1365.0, 298.5, 128.0, 1677.8, 1048.0},
    {"MacBookPro16.png", 2200.0, 1350.0, 236.0, 66.0, 1728.5, 1117.0},
    {"iMac24.png", 2400.0, 2100.0, 75.0, 112.0, 2246.0, 1266.28},
    {"iMac27.png", 2812.0, 2265.0, 126.5, 120.5, 2560.5, 1445.0},
    {"XDR.png", 2700.0, 2000.0, 70.0, 58.0, 2562.0, 1443.0},
    {"iPhone13ProMax.png", 390.0, 787.5, 23.0, 22.0, 344.0, 744.0},
    {"iPhone16ProMax.png", 393.75, 803.57, 19.88, 17.62, 354.0, 768.38},
    {"ipadPro11.png", 607.08, 784.7, 31.81, 29.96, 543.46, 724.79},
    {"ipadPro13.png", 900.0, 697.65, 37.15, 39.26, 825.7, 619.13},
    {"Dell.png", 1900.0, 1489.75, 23.5, 23.5, 1853.0, 1043.0},
    {"DellXPS.png", 1900.0, 1130.0, 158.0, 35.5, 1584.0, 883.0},
    {"Lenovo.png", 1900.0, 1492.17, 18.5, 44.0, 1863.0, 1045.0},
    {"HWMateBook.png", 1900.0, 1200.0, 228.5, 74.5, 1441.5, 965.0},
}};

}  // namespace

std::span<const DeviceFrameModel> device_frame_models() {
    return kModels;
}

// The row is returned by value, but its `wrap_file` still views the table's literal, so it
// outlives the argument.
base::Result<DeviceFrameModel> find_device_frame_model(std::string_view wrap_file) {
    for (const auto& m : kModels)
        if (m.wrap_file == wrap_file) return m;
    return base::err("未找到对应的模型配置");
}

base::Status check_wrap_name(std::string_view wrap_name) {
    auto refuse = [&] { return base::err(fmt::format("无效的模型文件名: {:?}", wrap_name)); };
    if (!kelvo::platform::is_plain_name(wrap_name)) return refuse();
    return {};
}

std::string frame_url(std::string_view static_base_url, std::string_view wrap_name) {
    std::string url(static_base_url);
    // The base is joined as it stands: one ending in "/" would give "//wrappers/".
    url += "/wrappers/";
    url += kelvo::platform::http::percent_encode(wrap_name);
    return url;
}

std::uint32_t as_size(double v) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these values
    // are caught before the cast. 1439.0 x 1.25 = 1798.75 gives 1798.
    if (std::isnan(v) || v <= 0) return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    if (v >= kMax) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// 1798.75 gives 1799, and 0.2 gives 1 where as_size alone gives 0.
std::uint32_t as_rounded_up_size(double v) {
    return as_size(std::ceil(v));
}

std::int32_t as_coordinate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::int64_t as_offset(double v) {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kTwo63 = 9223372036854775808.0;
    // The 64-bit maximum has no exact double, so the bound is 2^63 itself, with >= because that
    // value is already one too large.
    if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// At scale 1.25 an iPhone name gives 37.5, cut to 37, and "ipadPro11.png" gives 12.5, cut to 12.
std::uint32_t corner_radius(std::string_view wrap_file, double scale) {
    const double base = wrap_file.starts_with("iPhone") ? 30.0 : 10.0;
    return as_size(base * scale);
}

}  // namespace nv_screenshot_lib::utils::wrap
