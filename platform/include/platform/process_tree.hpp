#pragma once
// The processes of the machine and their memory as /proc reports them, read below a root folder
// ("/" on a running system) so that tests can hand in a fixture tree. Each call reads afresh.
// Thread-safe.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform {

struct ProcessLink {
    pid_t pid = 0;
    pid_t parent = 0;
};

// Every process of <root>/proc with its parent, in no particular order. A process that ends
// while the list is read is left out. Fails only when the folder cannot be listed.
base::Result<std::vector<ProcessLink>> list_processes(const std::filesystem::path& root);

struct ProcessMemory {
    // Resident pages (VmRSS of status): what the process has in memory, shared pages included.
    std::optional<std::uint64_t> resident_bytes;
    // Resident pages that no other process maps (Private_Clean + Private_Dirty of
    // smaps_rollup). Reading it takes the right to trace the process; none without it.
    std::optional<std::uint64_t> private_bytes;
};

// The memory of one process; a figure that cannot be read (the process ended, a kernel thread,
// no right to read it) is none.
ProcessMemory read_process_memory(const std::filesystem::path& root, pid_t pid);

}  // namespace kelvo::platform
