/*
 * Reads process facts from the text files of /proc below a given root. list_processes walks the
 * numbered folders and pairs a pid with the parent parsed from its stat line; read_process_memory
 * picks sums out of two files of one process. The parsers work on views into text that the caller
 * holds and answer nullopt for a shape they don't know, so bad text costs one link or one value,
 * not the whole call. No state is kept between calls.
 */
#include "platform/process_tree.hpp"

#include <string>
#include <string_view>

#include "linux/root_files.hpp"

namespace kelvo::platform {

namespace {

namespace fs = std::filesystem;
using root_files::parse_number;
using root_files::read_text;
using root_files::trim;
using root_files::under;

// The parent id of a stat line: "pid (comm) state ppid ...". The command name may hold blanks
// and parentheses, so the fields are counted from the last ")".
std::optional<pid_t> parent_of(std::string_view stat) {
    // For "42 (a) b) S 7 1" the last ")" leaves "S 7 1" after trimming; dropping the state leaves
    // "7 1", whose first word gives 7.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim(stat.substr(close + 1));
    const auto state_end = rest.find(' ');
    if (state_end == std::string_view::npos) return std::nullopt;
    rest = trim(rest.substr(state_end + 1));
    return parse_number<pid_t>(rest.substr(0, rest.find(' ')));
}

// The sum of the "kB" values of the named fields ("VmRSS:   123 kB"), in bytes; none when one
// of them is missing or unreadable.
std::optional<std::uint64_t> kib_fields(std::string_view text,
                                        std::initializer_list<std::string_view> names) {
    std::uint64_t total = 0;
    for (auto name : names) {
        std::optional<std::uint64_t> kib;
        for (std::string_view rest = text; !rest.empty();) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The ":" must follow the name at once, so a longer field that starts the same is
            // passed over. The size test comes first because it keeps the index within the line.
            if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':')
                continue;
            std::string_view value = trim(line.substr(name.size() + 1));
            if (!value.ends_with(" kB")) return std::nullopt;
            kib = parse_number<std::uint64_t>(value.substr(0, value.size() - 3));
            break;
        }
        // Tested before the addition so that neither the product nor the sum wraps past 64 bits. A
        // value of 123 kB adds 125952 bytes.
        if (!kib || *kib > (UINT64_MAX - total) / 1024) return std::nullopt;
        total += *kib * 1024;
    }
    return total;
}

}  // namespace

base::Result<std::vector<ProcessLink>> list_processes(const fs::path& root) {
    const fs::path proc = under(root, "/proc");
    std::error_code ec;
    fs::directory_iterator it(proc, ec);
    if (ec) return base::err(fmt::format("cannot list {}: {}", proc.string(), ec.message()));
    std::vector<ProcessLink> out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return base::err(fmt::format("cannot list {}: {}", proc.string(), ec.message()));
        const auto pid = parse_number<pid_t>(it->path().filename().string());
        // /proc also holds names such as "self" and "cpuinfo", which don't parse as a whole
        // number.
        if (!pid || *pid <= 0) continue;
        auto stat = read_text(it->path() / "stat");
        // A process may end between the listing and this read; it is then left out instead of
        // failing the list.
        if (!stat) continue;
        if (auto parent = parent_of(*stat)) out.push_back({*pid, *parent});
    }
    return out;
}

ProcessMemory read_process_memory(const fs::path& root, pid_t pid) {
    const fs::path folder = under(root, "/proc") / std::to_string(pid);
    ProcessMemory m;
    // The two files are read independently: if one can't be read, the other value is still filled
    // in.
    if (auto status = read_text(folder / "status"))
        m.resident_bytes = kib_fields(*status, {"VmRSS"});
    if (auto rollup = read_text(folder / "smaps_rollup"))
        m.private_bytes = kib_fields(*rollup, {"Private_Clean", "Private_Dirty"});
    return m;
}

}  // namespace kelvo::platform
