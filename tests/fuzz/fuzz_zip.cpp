// The zip reader: any bytes as an archive (a download that passed its digest, or not), unpacked
// from an open descriptor into a folder of its own. It unpacks or refuses; whatever it does,
// nothing appears beside the folder, every entry it wrote lies inside it, and nothing crashes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "base/io.hpp"
#include "platform/files.hpp"
#include "platform/zip.hpp"
#include "scratch.hpp"

namespace fs = std::filesystem;
namespace zip = kelvo::platform::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (!base::write_all(fd, std::span(data, size))) std::abort();
    const fs::path& scratch = fuzz::scratch_folder();
    const fs::path out = scratch / "out";
    fs::create_directory(out);
    // Small limits, so that the refusals of large archives are reached with small inputs.
    (void)zip::extract(fd, "fuzz.zip", out, zip::Limits{1u << 20, 64});
    ::close(fd);
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(scratch)) beside += entry.path() != out;
    if (beside != 0) __builtin_trap();
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_symlink()) __builtin_trap();
    if (kelvo::platform::remove_tree(out)) std::abort();
    return 0;
}
