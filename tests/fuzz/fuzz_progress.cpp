// The setup program's progress file, as the installer page's reader takes it: any bytes in the
// file are read, decoded and parsed into a percent and a message, or into nothing. The message
// is one trimmed line of valid text, so its JSON always writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "base/io.hpp"
#include "fw/json.hpp"
#include "progress.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& progress_file() {
    static const fs::path file = fuzz::scratch_folder() / setup_wizard::kProgressFile;
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& file = progress_file();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !base::write_all(fd, std::span(data, size))) std::abort();
    ::close(fd);
    const auto read = setup_wizard::read_progress_text(file);
    if (!read.text) std::abort();
    const auto progress = setup_wizard::parse_progress(*read.text);
    if (!progress) return 0;
    if (progress->message.find('\n') != std::string::npos) __builtin_trap();
    if (setup_wizard::trim(progress->message) != progress->message) __builtin_trap();
    // Throws (and so fails the run) for text that is not valid UTF-8.
    (void)fw::dump_json(fw::Json(*progress));
    return 0;
}
