// The image component: pages turn PNG bytes, PNG files or raw RGBA pixels into an image handle
// and read its pixels and size back. Pixel bytes travel as base64 text (a JSON array of numbers
// is accepted too); from_bytes also takes the PNG as the raw payload.
#include <fstream>
#include <iterator>

#include "core/app_core.hpp"
#include "core/permissions.hpp"
#include "fw/args.hpp"
#include "image/image.hpp"

namespace fw::detail {

namespace {

// 512 MiB of RGBA: larger pictures than any desktop capture, small enough never to exhaust
// memory on a page's whim.
constexpr std::uint64_t kMaxPixels = 128ull * 1024 * 1024;
// A PNG file larger than this is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 256ull * 1024 * 1024;

using kelvo::image::Image;

// Bytes as base64 text or as an array of numbers 0..255.
std::optional<std::vector<std::uint8_t>> bytes_arg(Invoke& call, std::string_view key) {
    auto v = arg_or_reject<Json>(call, key);
    if (!v) return std::nullopt;
    // Carries the command and argument names into the error texts below.
    ArgRequest req{call.command, key, call.body};
    if (v->is_string()) {
        auto b = kelvo::image::base64_decode(v->get_ref<const std::string&>());
        if (!b) {
            call.reject(arg_error(req, "expected base64 text"));
            return std::nullopt;
        }
        return std::move(*b);
    }
    if (v->is_array()) {
        std::vector<std::uint8_t> out;
        out.reserve(v->size());
        for (const auto& e : *v) {
            // Negative numbers and fractions are not of the unsigned JSON type, so they are
            // refused here just like 256. One bad element rejects the whole array.
            if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) {
                call.reject(arg_error(req, "expected an array of byte values 0 to 255"));
                return std::nullopt;
            }
            out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
        }
        return out;
    }
    call.reject(
        arg_error(req, "expected base64 text or an array of bytes, got " + describe_json(*v)));
    return std::nullopt;
}

// Accepts PNG only and hands the pixel limit to the decoder, so decoded images are held to the
// same limit that "new" applies to raw pixels.
base::Result<Image> decode_png(const std::vector<std::uint8_t>& bytes) {
    return kelvo::image::decode_image(bytes, kelvo::image::ImageFormat::Png, kMaxPixels);
}

Json size_json(const Image& i) {
    return {{"width", i.width}, {"height", i.height}};
}

// The operations that create an image store it in the resource table under the label of the
// calling window and reply with its id. The reading operations find it again from that id and the
// same label, so pixels cross the bridge only when a page asks for them.
class ImagePlugin final : public Plugin {
  public:
    std::string name() const override { return "image"; }
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "new") {
            auto rgba = bytes_arg(call, "rgba");
            if (!rgba) return true;
            auto width = arg_or_reject<std::uint32_t>(call, "width");
            if (!width) return true;
            auto height = arg_or_reject<std::uint32_t>(call, "height");
            if (!height) return true;
            // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the
            // limit below.
            std::uint64_t pixels = std::uint64_t(*width) * *height;
            // The pixel limit is tested before the multiplication by 4, which keeps that product
            // small. The byte count must match exactly: 2 x 3 pixels need 24 bytes.
            if (*width == 0 || *height == 0 || pixels > kMaxPixels || rgba->size() != pixels * 4) {
                call.reject(
                    fmt::format("invalid image: {} bytes of RGBA for {} x {} pixels "
                                "(expected width x height x 4, both at least 1)",
                                rgba->size(), *width, *height));
                return true;
            }
            add(app, call, Image{*width, *height, std::move(*rgba)});
            return true;
        }
        if (op == "from_bytes") {
            std::vector<std::uint8_t> bytes;
            // A raw payload is the PNG itself and has no named arguments; otherwise the "bytes"
            // argument is read.
            if (call.body.is_raw()) {
                bytes = call.body.bytes();
            } else {
                auto b = bytes_arg(call, "bytes");
                if (!b) return true;
                bytes = std::move(*b);
            }
            auto img = decode_png(bytes);
            if (!img) return call.reject(img.error()), true;
            add(app, call, std::move(*img));
            return true;
        }
        if (op == "from_path") {
            auto path = arg_or_reject<std::string>(call, "path");
            if (!path) return true;
            std::filesystem::path p(*path);
            if (!p.is_absolute()) {
                call.reject(
                    fmt::format("invalid args `path` for command `{}`: {} is not an "
                                "absolute path",
                                call.command, *path));
                return true;
            }
            // Pages read images only where they may read files.
            auto resolved = resolve_path(p);
            // A path that cannot be resolved is refused as forbidden too, with the path as given
            // in place of the resolved one. The size query and the read below use the resolved
            // path that was checked, not the page's spelling of it.
            if (!resolved ||
                !detail::CoreAccess::of(app)->permissions->fs_scope->allows_resolved(*resolved)) {
                call.reject(forbidden_path_error(p, resolved ? *resolved : p));
                return true;
            }
            std::error_code ec;
            // The error_code form reports a missing file as a value instead of throwing, so the
            // page gets a message with the reason.
            auto size = std::filesystem::file_size(*resolved, ec);
            if (ec)
                return call.reject(fmt::format("cannot read {}: {}", *path, ec.message())), true;
            if (size > kMaxFileBytes)
                return call.reject(fmt::format("cannot read {}: the file is too large", *path)),
                       true;
            std::ifstream in(*resolved, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            // The iterators read the stream's buffer directly and do not set its state flags, so
            // this test catches a file that could not be opened, which would otherwise reach the
            // decoder as empty data.
            if (!in.good() && !in.eof())
                return call.reject(fmt::format("cannot read {}", *path)), true;
            auto img = decode_png(bytes);
            if (!img) return call.reject(fmt::format("{}: {}", *path, img.error())), true;
            add(app, call, std::move(*img));
            return true;
        }
        if (op == "rgba" || op == "size") {
            auto rid = arg_or_reject<std::uint32_t>(call, "rid");
            if (!rid) return true;
            // The label is part of the lookup, so an id is looked for among the calling window's
            // images, and one that is not found there is an error.
            auto img = app.resources().get<Image>(*rid, call.window_label);
            if (!img)
                return call.reject(fmt::format("no image with rid {} in this page", *rid)), true;
            // The size goes back as numbers, while the pixels are sent as base64 text, four bytes
            // for each pixel before encoding.
            if (op == "size")
                call.resolve(size_json(*img));
            else
                call.resolve(kelvo::image::base64_encode(img->rgba));
            return true;
        }
        return false;
    }

  private:
    // The common end of the three creating operations. The pixels are moved into the shared
    // object, not copied, and the id in the reply is what the page passes to "rgba" and "size".
    static void add(const AppHandle& app, Invoke& call, Image img) {
        auto rid = app.resources().add(call.window_label, std::make_shared<Image>(std::move(img)));
        call.resolve(rid);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() {
    return std::make_unique<ImagePlugin>();
}

}  // namespace fw::detail
