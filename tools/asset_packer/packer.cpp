#include "packer.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <brotli/encode.h>

namespace kelvo::asset_packer {

namespace fs = std::filesystem;

namespace {

base::Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::err("cannot open " + path.string());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return base::err("cannot read " + path.string());
    return data;
}

// Window bits that just cover the file: a larger window gains nothing and makes every
// request's decoder allocate more.
int window_bits_for(std::size_t size) {
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
    return bits;
}

// FNV-1a, 64 bits. Only tells the compiler's dependency check that the blob changed.
std::uint64_t fingerprint(std::string_view data) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : data) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(char c) {
    return is_ident_start(c) || (c >= '0' && c <= '9');
}

std::vector<std::string_view> split_namespace(std::string_view name_space) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = name_space.find("::", start);
        parts.push_back(name_space.substr(start, pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 2;
    }
    return parts;
}

// Assembler symbol of the blob, unique per namespace ("a::bc" -> "kelvo_asset_blob_1a2bc").
std::string blob_symbol(std::string_view name_space) {
    std::string symbol = "kelvo_asset_blob_";
    for (std::string_view part : split_namespace(name_space)) {
        symbol += std::to_string(part.size());
        symbol += part;
    }
    return symbol;
}

// Escapes a path for a Makefile-style depfile as Ninja reads it.
std::string depfile_escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

base::Result<std::vector<SourceFile>> collect_files(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        return base::err("front-end folder " + dist.string() +
                         " does not exist or is not a folder (build the pages first)");
    }
    const fs::path root = fs::canonical(dist, ec);
    if (ec) return base::err("cannot resolve " + dist.string() + ": " + ec.message());

    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) {
            // Folders are walked; anything else (sockets, dangling links) cannot be a page.
            if (!it->is_directory(type_ec)) {
                return base::err("not a regular file: " + it->path().string());
            }
            continue;
        }
        const fs::path relative = it->path().lexically_relative(root);
        files.push_back({"/" + relative.generic_string(), it->path()});
    }
    if (ec) return base::err("cannot list " + root.string() + ": " + ec.message());
    if (files.empty()) return base::err("front-end folder " + root.string() + " holds no file");

    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    return files;
}

base::Result<std::vector<std::uint8_t>> compress(std::string_view data, int quality) {
    if (quality < BROTLI_MIN_QUALITY || quality > BROTLI_MAX_QUALITY) {
        return base::err("Brotli quality must be 0 to 11, not " + std::to_string(quality));
    }
    std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
    if (out_size == 0) return base::err("file too large to compress");
    std::vector<std::uint8_t> out(out_size);
    if (!BrotliEncoderCompress(quality, window_bits_for(data.size()), BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &out_size, out.data())) {
        return base::err("Brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

bool valid_namespace(std::string_view name_space) {
    if (name_space.empty()) return false;
    for (std::string_view part : split_namespace(name_space)) {
        if (part.empty() || !is_ident_start(part.front())) return false;
        if (!std::all_of(part.begin(), part.end(), is_ident_char)) return false;
    }
    return true;
}

std::string cpp_string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            // Octal escapes stop after three digits, unlike hex ones, so a following character
            // can never be swallowed into the escape.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string render_source(std::string_view name_space, const fs::path& blob_path,
                          std::uint64_t blob_fingerprint, const Summary& summary) {
    const std::string symbol = blob_symbol(name_space);
    std::string assembler_path;
    for (char c : blob_path.string()) {
        if (c == '"' || c == '\\') assembler_path += '\\';
        assembler_path += c;
    }

    std::ostringstream out;
    out << "// Generated by kelvo_asset_packer; do not edit.\n"
        << "// " << summary.entries.size() << " entries, " << summary.original_bytes
        << " bytes of files, " << summary.compressed_bytes << " bytes compressed.\n";
    char fp[32];
    std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(blob_fingerprint));
    // The fingerprint makes this file change whenever the blob does, so the compiler's
    // dependency check (which cannot see into .incbin) rebuilds the object.
    out << "// Blob fingerprint: " << fp << "\n\n"
        << "#include <cstddef>\n#include <cstdint>\n\n#include \"fw/assets.hpp\"\n\n"
        << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " << symbol
        << "[];\n\n"
        << "__asm__(\n"
        << "    \".pushsection .rodata." << symbol << ",\\\"a\\\"\\n\"\n"
        << "    \".globl " << symbol << "\\n\"\n"
        << "    \".hidden " << symbol << "\\n\"\n"
        << "    \".type " << symbol << ", STT_OBJECT\\n\"\n"
        << "    \"" << symbol << ":\\n\"\n"
        << "    " << cpp_string_literal(".incbin \"" + assembler_path + "\"\n") << "\n"
        << "    \".size " << symbol << ", . - " << symbol << "\\n\"\n"
        << "    \".popsection\\n\");\n\n"
        << "namespace " << name_space << " {\n\n"
        << "extern const fw::AssetEntry kAssets[];\n"
        << "extern const std::size_t kAssetCount;\n\n"
        << "const fw::AssetEntry kAssets[] = {\n";
    for (const PackedEntry& e : summary.entries) {
        out << "    {" << cpp_string_literal(e.key) << ", " << symbol << " + " << e.offset << ", "
            << e.size << "},\n";
    }
    out << "};\n\n"
        << "const std::size_t kAssetCount = " << summary.entries.size() << ";\n\n"
        << "}  // namespace " << name_space << "\n";
    return out.str();
}

base::Result<bool> write_if_changed(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto existing = read_file(path);
        if (existing && *existing == content) return false;
    }
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return base::err("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return base::err("cannot write " + temp.string());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return base::err("cannot write " + temp.string());
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return base::err("cannot replace " + path.string() + ": " + ec.message());
    }
    return true;
}

base::Result<Summary> pack(const Options& options) {
    if (!valid_namespace(options.name_space)) {
        return base::err("not a C++ namespace name: \"" + options.name_space + "\"");
    }
    if (options.source_out.empty() || options.blob_out.empty()) {
        return base::err("both the source and the blob output must be given");
    }
    auto files = collect_files(options.dist);
    if (!files) return base::err(files.error());

    struct Slot {
        std::vector<std::uint8_t> compressed;
        std::uint64_t original_size = 0;
        std::string error;
    };
    std::vector<Slot> slots(files->size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < slots.size(); i = next++) {
            auto data = read_file((*files)[i].path);
            if (!data) {
                slots[i].error = data.error();
                continue;
            }
            slots[i].original_size = data->size();
            auto packed = compress(*data, options.quality);
            if (!packed) {
                slots[i].error = (*files)[i].path.string() + ": " + packed.error();
                continue;
            }
            slots[i].compressed = std::move(*packed);
        }
    };
    unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, slots.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();

    Summary summary;
    std::string blob;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].error.empty()) return base::err(slots[i].error);
        const auto& c = slots[i].compressed;
        summary.entries.push_back({(*files)[i].key, blob.size(), c.size(), slots[i].original_size});
        summary.original_bytes += slots[i].original_size;
        summary.compressed_bytes += c.size();
        blob.append(reinterpret_cast<const char*>(c.data()), c.size());
    }

    std::error_code ec;
    fs::path blob_path = fs::absolute(options.blob_out, ec);
    if (ec) return base::err("cannot resolve " + options.blob_out.string() + ": " + ec.message());

    // The blob first: the source refers to it.
    auto blob_written = write_if_changed(blob_path, blob);
    if (!blob_written) return base::err(blob_written.error());
    auto source_written = write_if_changed(
        options.source_out, render_source(options.name_space, blob_path.lexically_normal(),
                                          fingerprint(blob), summary));
    if (!source_written) return base::err(source_written.error());
    summary.blob_written = *blob_written;
    summary.source_written = *source_written;

    if (!options.depfile.empty()) {
        // Folders are listed too, so adding or removing a file re-runs the step.
        std::string deps =
            depfile_escape(fs::absolute(options.source_out).lexically_normal().string()) + ":";
        std::vector<std::string> folders{fs::canonical(options.dist).string()};
        for (const SourceFile& f : *files) {
            deps += " \\\n  " + depfile_escape(f.path.string());
            const std::string folder = f.path.parent_path().string();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
            }
        }
        for (const std::string& folder : folders) deps += " \\\n  " + depfile_escape(folder);
        deps += "\n";
        auto dep_written = write_if_changed(options.depfile, deps);
        if (!dep_written) return base::err(dep_written.error());
    }
    return summary;
}

}  // namespace kelvo::asset_packer
