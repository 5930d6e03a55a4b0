#pragma once
// The folder where a fuzz target writes the files of a run (archives unpacked, progress files):
// the one run.sh makes and removes (KELVO_FUZZ_SCRATCH), else a new folder in memory where the
// machine has it (a run writes there thousands of times a second), left for the caller to remove.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::filesystem::path& scratch_folder() {
    namespace fs = std::filesystem;
    static const fs::path folder = [] {
        if (const char* given = std::getenv("KELVO_FUZZ_SCRATCH"); given && *given == '/')
            return fs::path(given);
        const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
        std::string pattern = (base / "kelvo-fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

}  // namespace fuzz
