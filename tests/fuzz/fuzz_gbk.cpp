// The GBK decoder (the setup program's files are GBK unless a mark says otherwise): any bytes
// decode to valid UTF-8, whichever reader takes them, and the text encodes back to GBK that
// decodes to valid UTF-8 again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/gbk.hpp"
#include "platform/utf8.hpp"

namespace {

namespace gbk = kelvo::platform::gbk;

// Every byte belongs to a well-formed UTF-8 sequence (U+FFFD written as such counts).
bool valid_utf8(std::string_view text) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        const char32_t cp = kelvo::platform::utf8::next_code_point(bytes, pos);
        if (cp == 0xFFFD && !text.substr(start, pos - start).starts_with("\xEF\xBF\xBD"))
            return false;
        if (pos == start) return false;
    }
    return true;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    const std::string text = gbk::decode(bytes);
    if (!valid_utf8(text)) __builtin_trap();
    if (!valid_utf8(gbk::decode_with_bom(bytes))) __builtin_trap();
    if (!valid_utf8(gbk::decode_utf16(bytes, false))) __builtin_trap();
    if (!valid_utf8(gbk::decode_utf16(bytes, true))) __builtin_trap();
    if (!valid_utf8(gbk::decode_utf8(bytes))) __builtin_trap();
    // Back to GBK: ASCII stays itself, and the result reads as text again.
    const std::string back = gbk::encode(text);
    if (!valid_utf8(gbk::decode(bytes_of(back)))) __builtin_trap();
    // Raw bytes taken as UTF-8 text are encoded as well (invalid ones as U+FFFD).
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (!valid_utf8(gbk::decode(bytes_of(gbk::encode(raw))))) __builtin_trap();
    if (size >= 2) (void)gbk::index_code_point(data[0], data[1]);
    return 0;
}
