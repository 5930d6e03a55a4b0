#pragma once
// GBK, the code page of the files that the packaged setup program reads and writes, and the
// byte-order-mark sniffing for files that may be GBK or Unicode.
//
// The mapping is the Encoding Standard's (its gb18030 index), not the C library's: glibc's GBK
// table maps a few hundred code points differently. Text on our side is UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::platform::gbk {

// The text as GBK bytes: ASCII byte for byte, the index's two-byte codes, U+20AC as 0x80, and a
// decimal numeric character reference ("&#128512;") for every code point GBK cannot hold.
// Bytes that are not valid UTF-8 count as U+FFFD (and so become "&#65533;").
std::string encode(std::string_view utf8);

// GBK bytes as text. Decoding accepts the whole gb18030 byte range (single bytes, two-byte codes
// and four-byte sequences); an invalid sequence becomes U+FFFD and decoding goes on after it.
std::string decode(std::span<const std::uint8_t> bytes);

// Bytes whose encoding their first bytes name: EF BB BF UTF-8, FF FE UTF-16 little-endian,
// FE FF UTF-16 big-endian (the mark is not part of the text); without a mark, GBK. Invalid
// sequences in any of them become U+FFFD.
std::string decode_with_bom(std::span<const std::uint8_t> bytes);

// The pieces, for their tests.
std::string decode_utf8(std::span<const std::uint8_t> bytes);
std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian);
// The code point that a two-byte code stands for, or 0 when it stands for none.
char32_t index_code_point(std::uint8_t lead, std::uint8_t trail);

}  // namespace kelvo::platform::gbk
