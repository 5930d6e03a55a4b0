// Format detection, codec dispatch and whole-file reads and writes.
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "codec_parts.hpp"
#include "platform/image.hpp"

namespace kelvo::platform {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string errno_text(int code) {
    return std::strerror(code);
}

}  // namespace

Image Image::blank(std::uint32_t width, std::uint32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(std::size_t{width} * height * 4, 0);
    return image;
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpeg";
    }
    return "unknown";
}

fw::Result<ImageFormat> format_from_signature(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    const char* other = nullptr;
    if (starts_with(bytes, {'G', 'I', 'F', '8'})) other = "GIF";
    if (starts_with(bytes, {'B', 'M'})) other = "BMP";
    if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) &&
        std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        other = "WebP";
    }
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A})) {
        other = "TIFF";
    }
    if (starts_with(bytes, {0x00, 0x00, 0x01, 0x00})) other = "ICO";
    if (other) return fw::err(fmt::format("unsupported image format: {}", other));
    if (bytes.empty()) return fw::err("no image data");
    return fw::err("the data is not an image of a known format");
}

fw::Result<ImageFormat> format_from_path(const std::filesystem::path& path) {
    const std::string ext = lower(path.extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext.empty()) {
        return fw::err(fmt::format("the file name {} has no extension that names an image format",
                                   path.filename().string()));
    }
    return fw::err(fmt::format("unsupported image file extension \"{}\"", ext));
}

fw::Result<Image> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return detail::decode_png(bytes);
        case ImageFormat::Jpeg:
            return detail::decode_jpeg(bytes);
    }
    return fw::err("unknown image format");
}

fw::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    auto format = format_from_signature(bytes);
    if (!format) return fw::err(format.error());
    return decode_image(bytes, *format);
}

namespace detail {

fw::Status check_encodable(const Image& image) {
    if (image.empty()) {
        return fw::err(
            fmt::format("cannot encode an image of {}x{} pixels", image.width, image.height));
    }
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return fw::err(fmt::format("the pixel buffer of a {}x{} image holds {} bytes", image.width,
                                   image.height, image.rgba.size()));
    }
    if (image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) {
        return fw::err("the image is too large to encode");
    }
    return {};
}

}  // namespace detail

fw::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngSpeed speed) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    switch (speed) {
        case PngSpeed::Stored:
            return detail::encode_png_stored(image);
        case PngSpeed::Fast:
            return detail::encode_png_fast(image);
        case PngSpeed::Default:
            break;
    }
    return detail::encode_png_default(image);
}

fw::Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    if (quality < 1 || quality > 100) {
        return fw::err(fmt::format("JPEG quality {} is outside 1..100", quality));
    }
    return detail::encode_jpeg(image, quality);
}

fw::Result<std::vector<std::uint8_t>> encode_image(const Image& image, ImageFormat format,
                                                   PngSpeed png_speed) {
    switch (format) {
        case ImageFormat::Png:
            return encode_png(image, png_speed);
        case ImageFormat::Jpeg:
            return encode_jpeg(image);
    }
    return fw::err("unknown image format");
}

fw::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fw::err(fmt::format("{}: {}", path.string(), errno_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = errno;
        ::close(fd);
        return fw::err(fmt::format("{}: {}", path.string(),
                                   S_ISDIR(st.st_mode) ? "is a folder"
                                   : code              ? errno_text(code)
                                                       : "not a regular file"));
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fw::err(fmt::format("{}: too large to read ({} bytes)", path.string(), st.st_size));
    }
    std::size_t done = 0;
    while (true) {
        if (done == bytes.size()) bytes.resize(done + 65536);  // the file grew meanwhile
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fw::err(fmt::format("{}: {}", path.string(), errno_text(code)));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

fw::Result<Image> read_image_file(const std::filesystem::path& path) {
    auto format = format_from_path(path);
    if (!format) return fw::err(format.error());
    auto bytes = read_file(path);
    if (!bytes) return fw::err(bytes.error());
    return decode_image(*bytes, *format);
}

fw::Status write_image_file(const std::filesystem::path& path, const Image& image,
                            PngSpeed png_speed) {
    auto format = format_from_path(path);
    if (!format) return fw::err(format.error());
    auto encoded = encode_image(image, *format, png_speed);
    if (!encoded) return fw::err(encoded.error());
    return write_file(path, *encoded);
}

namespace {

// Writes the pieces one after the other into a private name beside the target, renamed over it
// once complete. The file is created with 0666 so that the umask decides its mode, like any
// other new file, unless it is for its owner only.
fw::Status write_parts(const std::filesystem::path& path,
                       std::span<const std::span<const std::uint8_t>> parts, bool owner_only) {
    // The private name lies in the same folder, so that the rename stays within one file system.
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / fmt::format(".{}.{}-{}-{:08x}.part", path.filename().string(), ::getpid(),
                                    counter.fetch_add(1), entropy());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    owner_only ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fw::err(fmt::format("{}: {}", path.string(), errno_text(errno)));

    // The mode asked at creation is narrowed by the umask only; make sure of 0600.
    int code = owner_only && ::fchmod(fd, 0600) != 0 ? errno : 0;
    // Gathered writes of up to IOV_MAX pieces; a short write resumes inside its piece.
    std::vector<iovec> batch;
    std::size_t next = 0, offset = 0;  // the first piece not yet written, and how far it is
    while (code == 0 && next < parts.size()) {
        batch.clear();
        for (std::size_t i = next; i < parts.size() && batch.size() < IOV_MAX; ++i) {
            const std::size_t skip = i == next ? offset : 0;
            if (parts[i].size() == skip) continue;
            batch.push_back({const_cast<std::uint8_t*>(parts[i].data()) + skip,  // only read
                             parts[i].size() - skip});
        }
        if (batch.empty()) break;
        ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        auto done = static_cast<std::size_t>(n);
        while (next < parts.size() && done >= parts[next].size() - offset) {
            done -= parts[next].size() - offset;
            offset = 0;
            ++next;
        }
        offset += done;
    }
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return fw::err(fmt::format("{}: {}", path.string(), errno_text(code)));
    }
    return {};
}

}  // namespace

fw::Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      bool owner_only) {
    const std::span<const std::uint8_t> whole[] = {bytes};
    return write_parts(path, whole, owner_only);
}

fw::Status write_png_stored(const std::filesystem::path& path, const Image& image,
                            bool owner_only) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    detail::StoredPng png;
    try {
        if (auto made = detail::stored_png_parts(image, png); !made) return made;
    } catch (const std::bad_alloc&) {
        return fw::err("PNG encoding failed: out of memory");
    }
    return write_parts(path, png.parts, owner_only);
}

}  // namespace kelvo::platform
