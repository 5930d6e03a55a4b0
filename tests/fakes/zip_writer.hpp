/*
 * Builds a whole archive in memory in one pass over the entries. Each entry is packed first, so
 * its CRC and both sizes are known when its header goes out and nothing has to be patched
 * afterwards. Two strings grow side by side: one takes the local headers with the packed data, the
 * other the central directory records that point back into the first. At the end the directory is
 * appended to the data, and a closing record says where it starts. Entries come out in the order
 * given, and neither names nor modes are checked.
 */
#pragma once
// A small zip writer for tests and benchmarks: stored, deflate, bzip2 and zstd entries, Unix
// modes (files, folders, links), any entry name as it stands (hostile ones included) and a
// wrong CRC on request. No zip64: archives stay below 4 GiB.
#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::fakes {

struct ZipEntry {
    // These numbers are written to the headers as they stand, so they must remain the zip format's
    // own method ids.
    enum Method : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };
    std::string name;
    std::string data;
    Method method = deflate;
    // st_mode bits (0100755 a file, 040755 a folder, 0120777 a link); none: made elsewhere.
    std::optional<std::uint32_t> unix_mode;
    // Goes into both the local header and the central record, so a reader sees the same wrong
    // value whichever it trusts.
    std::optional<std::uint32_t> crc;  // recorded in place of the real one
};

namespace zip_detail {

// Low byte first, as zip wants: 0x0800 becomes the bytes 00 08. Bits above the sixteenth are
// dropped.
inline void put16(std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

inline std::string compress(const ZipEntry& e) {
    const std::string& in = e.data;
    switch (e.method) {
        case ZipEntry::stored:
            return in;
        case ZipEntry::deflate: {
            z_stream z{};
            // The negative window size asks for a raw deflate stream; zip entries carry no zlib
            // header or trailer.
            deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // Room for the worst case, which lets the single Z_FINISH call below complete the
            // stream.
            std::string out(deflateBound(&z, in.size()), '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        }
        case ZipEntry::bzip2: {
            // Capacity on the way in, packed length on the way out. 1000 input bytes get 1000 + 10
            // + 600 = 1610 bytes of room.
            unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
            std::string out(size, '\0');
            if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                                         static_cast<unsigned>(in.size()), 9, 0, 30) != BZ_OK)
                throw std::runtime_error("bzip2 failed");
            out.resize(size);
            return out;
        }
        case ZipEntry::zstd: {
            std::string out(ZSTD_compressBound(in.size()), '\0');
            const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
            // The result is either a length or an error code in the same type, so it has to be
            // tested before it is used as a size.
            if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
            out.resize(n);
            return out;
        }
    }
    return in;  // any other method: the bytes as given
}

}  // namespace zip_detail

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    using namespace zip_detail;
    std::string out, central;
    for (const auto& e : entries) {
        const std::string packed = compress(e);
        const std::uint32_t crc =
            e.crc ? *e.crc
                  : static_cast<std::uint32_t>(
                        crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
        // Taken before the local header is appended. After one stored entry "a" holding "hi", the
        // next offset is 30 + 1 + 2 = 33.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint16_t version = e.method == ZipEntry::zstd ? 63 : 46;
        // The run of fields that local header and central record share in the same order; only
        // what stands before and after it differs.
        auto common = [&](std::string& s) {
            put16(s, version);
            put16(s, 0x0800);  // names in UTF-8
            put16(s, e.method);
            put16(s, 0);     // time
            put16(s, 0x21);  // date: 1980-01-01
            put32(s, crc);
            put32(s, static_cast<std::uint32_t>(packed.size()));
            put32(s, static_cast<std::uint32_t>(e.data.size()));
            put16(s, static_cast<std::uint32_t>(e.name.size()));
            put16(s, 0);  // extra
        };
        put32(out, 0x04034b50);
        common(out);
        out += e.name;
        out += packed;

        put32(central, 0x02014b50);
        // The high byte 3 means made on Unix, which tells readers to look for a mode in the
        // external attributes.
        put16(central, (e.unix_mode ? 3u << 8 : 0u) | 63u);  // made by
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        // The mode sits in the upper half: 0100755 is 0x81ED and becomes 0x81ED0000.
        put32(central, e.unix_mode ? *e.unix_mode << 16 : 0u);
        put32(central, offset);
        central += e.name;
    }
    // The directory's start, so it must be read before the directory is appended.
    const std::uint32_t at = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice: entries on this disk, then entries in total.
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

inline void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::ofstream(path, std::ios::binary) << make_zip(entries);
}

}  // namespace kelvo::fakes
