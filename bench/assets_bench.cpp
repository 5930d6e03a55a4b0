// Cost of serving an embedded page asset, which is decompressed anew on every request.
// Baseline: copying the same number of bytes out of an uncompressed table.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include "fw/assets.hpp"

namespace {

// About the size of the largest script of the main page, with a minified script's redundancy.
std::string script_like(std::size_t size) {
    static const char* const kWords[] = {"function", "return",    "const ",    "this.",
                                         "props",    "=>",        "useState(", "null",
                                         "children", "className:"};
    std::string out;
    unsigned state = 12345;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += kWords[(state >> 16) % 10];
        out += static_cast<char>('a' + (state >> 8) % 26);
        if ((state & 7) == 0) out += ";\n";
    }
    out.resize(size);
    return out;
}

struct Fixture {
    std::string plain = script_like(1500000);
    std::vector<std::uint8_t> packed;
    std::vector<fw::AssetEntry> entries;
    fw::AssetTable table;

    Fixture() {
        std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
        packed.resize(size);
        BrotliEncoderCompress(10, 21, BROTLI_MODE_GENERIC, plain.size(),
                              reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                              packed.data());
        packed.resize(size);
        entries.push_back({"/assets/index-g1vpDZNk.js", packed.data(), packed.size()});
        entries.push_back({"/index.html", packed.data(), packed.size()});
        table = fw::AssetTable(entries.data(), entries.size());
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_CopyUncompressed(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(f.plain.size());
        std::memcpy(out.data(), f.plain.data(), f.plain.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_CopyUncompressed);

void BM_ServeAsset(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto served = fw::serve_asset(f.table, "/assets/index-g1vpDZNk.js");
        benchmark::DoNotOptimize(served->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.plain.size()));
}
BENCHMARK(BM_ServeAsset);

// A route window: three absent keys, then the main page.
void BM_ServeRoute(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto served = fw::serve_asset(f.table, "/about");
        benchmark::DoNotOptimize(served->bytes.data());
    }
}
BENCHMARK(BM_ServeRoute);

}  // namespace

BENCHMARK_MAIN();
