#pragma once
// Unpacking of zip archives (deflate, bzip2 and zstd entries; stored ones too).
//
// Nothing may land outside the target folder: an archive with an absolute entry name, a ".."
// component, a symbolic-link entry or a name that is not a plain relative path is refused
// before anything is written. Files are created new (never through an existing name or link),
// every entry's CRC-32 and size are checked, and the data streams through a small buffer, so
// memory stays flat whatever the archive's size. Modes are set, not left to the umask: files
// 0644, or 0755 for an entry made on Unix with its run bit; folders 0755.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelvo::platform::zip {

struct Limits {
    // The sum of the entries' sizes, and the number of entries (zip bombs).
    std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
    std::uint64_t max_entries = 100'000;
};

struct Error {
    enum class Kind {
        open,       // the archive file cannot be opened
        read,       // it is not a readable zip archive (no central directory)
        unpack,     // an entry is refused or cannot be unpacked and written
        cancelled,  // Progress::before_entry said to stop
    };
    Kind kind = Kind::unpack;
    std::string detail;  // what and why, naming the entry
};

// What an unpacking tells its caller, entry by entry in archive order (folder entries too),
// on the unpacking thread. `count` is the number of entries in the archive.
struct Progress {
    // Before entry `index` (from 0): false stops the unpacking there, as Error::Kind::cancelled.
    std::function<bool(std::uint64_t index, std::uint64_t count)> before_entry;
    // Once the entry has been written; `done` counts it.
    std::function<void(std::uint64_t done, std::uint64_t count)> after_entry;
};

// Unpacks every entry into `folder`, which must exist; sub-folders are made as the entries
// need them. On an error, what was written so far stays (the caller removes the folder).
base::Result<void, Error> extract(const std::filesystem::path& archive,
                                  const std::filesystem::path& folder, Limits limits = {},
                                  const Progress& progress = {});
// The same from an archive that is open already (a verified download), read from its start;
// the descriptor stays the caller's. `name` names the archive in errors.
base::Result<void, Error> extract(int archive, std::string_view name,
                                  const std::filesystem::path& folder, Limits limits = {},
                                  const Progress& progress = {});

}  // namespace kelvo::platform::zip
