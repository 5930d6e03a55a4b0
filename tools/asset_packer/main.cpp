// kelvo_asset_packer --dist DIR --namespace NS --source OUT.cpp --blob OUT.bin
//                    [--depfile OUT.d] [--quality 0-11] [--jobs N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packer.hpp"

namespace {

constexpr const char* kUsage =
    "usage: kelvo_asset_packer --dist DIR --namespace NS --source OUT.cpp --blob OUT.bin\n"
    "                          [--depfile OUT.d] [--quality 0-11] [--jobs N]\n";

// Takes a whole decimal number within min and max, both included; out is left untouched on
// failure.
bool parse_number(std::string_view text, long min, long max, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol needs a terminating null, which a string_view does not promise.
    const std::string s(text);
    const long value = std::strtol(s.c_str(), &end, 10);
    // Text left over, as in "5x", is refused. A number too large for long is clamped by strtol to
    // its limit, which the range check then rejects for the bounds used here.
    if (*end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

}  // namespace

// Exits with 0 on success or help, 1 when packing fails and 2 for a wrong command line.
int main(int argc, char** argv) {
    kelvo::asset_packer::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Help is handled above because it takes no value; from here on each option needs one.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelvo_asset_packer: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        // Moves i on to the value, so in the error below argv[i - 1] is the option and argv[i] its
        // value.
        const std::string_view value = argv[++i];
        long number = 0;
        if (arg == "--dist") {
            options.dist = value;
        } else if (arg == "--namespace") {
            options.name_space = value;
        } else if (arg == "--source") {
            options.source_out = value;
        } else if (arg == "--blob") {
            options.blob_out = value;
        } else if (arg == "--depfile") {
            options.depfile = value;
        } else if (arg == "--quality" && parse_number(value, 0, 11, number)) {
            options.quality = static_cast<int>(number);
        } else if (arg == "--jobs" && parse_number(value, 0, 1024, number)) {
            options.jobs = static_cast<unsigned>(number);
        } else {
            // Unknown options end here, and so do bad numbers: "--quality 12" fails parse_number,
            // matches no later branch and is reported with its value.
            std::fprintf(stderr, "kelvo_asset_packer: bad argument %s %s\n%s", argv[i - 1], argv[i],
                         kUsage);
            return 2;
        }
    }
    // An empty value counts as missing. The depfile, quality and jobs may be left out and then
    // keep the defaults of Options.
    if (options.dist.empty() || options.name_space.empty() || options.source_out.empty() ||
        options.blob_out.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // A steady clock keeps the reported duration right even if the system time is changed
    // meanwhile.
    const auto start = std::chrono::steady_clock::now();
    auto summary = kelvo::asset_packer::pack(options);
    if (!summary) {
        std::fprintf(stderr, "kelvo_asset_packer: %s\n", summary.error().c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Ends with ", unchanged" when neither the source nor the blob was written.
    std::printf("kelvo_asset_packer: %zu files, %llu -> %llu bytes (quality %d) in %.2f s%s\n",
                summary->entries.size(), static_cast<unsigned long long>(summary->original_bytes),
                static_cast<unsigned long long>(summary->compressed_bytes), options.quality,
                seconds, summary->source_written || summary->blob_written ? "" : ", unchanged");
    return 0;
}
