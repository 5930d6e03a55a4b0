/*
 * Keeps a JSON record in each install root that maps file names to SHA-256 digests, and checks
 * files on disk against it. A file must be recorded before verification accepts it. Changes read
 * the whole record, edit it in memory and write it back under one mutex, so threads of this
 * process cannot lose each other's entries. Verification remembers the identity of a file that
 * matched, and skips the hashing while that identity stays the same.
 */
#include "platform/installed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"

namespace kelvo::platform::installed {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kRecordName = ".installed.json";
constexpr std::uint64_t kRecordLimit = std::uint64_t{4} << 20;

// Every change of the record, and the cache, behind one lock: an FFmpeg install and a runtime
// install may end at the same time.
std::mutex g_mutex;
// The files found as recorded, by path, with the state they were in then.
std::map<fs::path, FileIdentity>& verified_states() {
    // Callers hold g_mutex. The map lives only in memory, so a new process hashes each file again
    // at its first check.
    static std::map<fs::path, FileIdentity> states;
    return states;
}

// A missing, unreadable or malformed record counts as empty, so verify then refuses files it has
// not already matched. Parsing is told not to throw; bad text gives a discarded value, which is
// not an object.
Json read_record(const fs::path& root) {
    auto bytes = read_regular_file(root / kRecordName, kRecordLimit);
    if (!bytes) return Json::object();
    auto parsed = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

base::Status write_record(const fs::path& root, const Json& record) {
    const std::string text = record.dump();
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size());
    const std::array<std::span<const std::uint8_t>, 1> parts{part};
    AtomicWrite how;
    how.owner_only = true;
    how.durable = true;
    return write_file_atomically(root / kRecordName, parts, how);
}

FileIdentity identity_of(const struct stat& st) {
    // Whole nanoseconds in one integer: 2 s and 5 ns become 2,000,000,005. The change time is
    // included because a program can set the modification time back, but that itself updates the
    // change time.
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

base::Status unsafe(const fs::path& path, const struct stat& st) {
    if (st.st_uid != ::geteuid())
        return base::err(fmt::format("{} belongs to another user", path.string()));
    // Mode 0644 passes, while 0664 is refused for its group write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return base::err(fmt::format("{} may be written by other users", path.string()));
    return {};
}

}  // namespace

base::Status owner_only_writable(const fs::path& path) {
    struct stat st {};
    // lstat looks at a symbolic link itself; Linux reports links with mode 0777, so the check
    // below refuses them.
    if (::lstat(path.c_str(), &st) != 0)
        return base::err(fmt::format("{}: {}", path.string(), base::errno_text()));
    return unsafe(path, st);
}

base::Status record(const fs::path& root, const std::vector<std::string>& names) {
    std::lock_guard l(g_mutex);
    Json record = read_record(root);
    // The record is written only after every name has been hashed, so one failure leaves the file
    // on disk as it was.
    for (const auto& name : names) {
        auto file = open_regular_file(root / name);
        if (!file) return base::err(file.error());
        auto digest = sha256_of_descriptor(file->get(), (root / name).string());
        if (!digest) return base::err(digest.error());
        record[name] = *digest;
        // Drops the earlier match, so the next verify compares the file with the recorded digest
        // again.
        verified_states().erase(root / name);
    }
    return write_record(root, record);
}

base::Status forget(const fs::path& root, std::string_view prefix) {
    std::lock_guard l(g_mutex);
    Json record = read_record(root);
    Json kept = Json::object();
    // Plain text prefix, not a path component: "ff" matches both "ff/a" and "ffmpeg".
    for (auto& [name, digest] : record.items())
        if (!std::string_view(name).starts_with(prefix)) kept[name] = digest;
    // Equal sizes mean that no name matched, so there is nothing to rewrite.
    if (kept.size() == record.size()) return {};
    std::erase_if(verified_states(), [&](const auto& entry) {
        return entry.first.string().starts_with((root / prefix).string());
    });
    return write_record(root, kept);
}

std::vector<std::string> recorded(const fs::path& root, std::string_view prefix) {
    std::lock_guard l(g_mutex);
    std::vector<std::string> names;
    const Json record = read_record(root);
    for (const auto& [name, digest] : record.items())
        if (std::string_view(name).starts_with(prefix)) names.push_back(name);
    return names;
}

base::Status verify(const fs::path& root, std::string_view name) {
    const fs::path path = root / std::string(name);
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps a FIFO from blocking
    // the open. All later checks and the hash use this descriptor, so replacing the path meanwhile
    // cannot mix two files.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return base::err(fmt::format("{}: {}", path.string(), base::errno_text()));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return base::err(fmt::format("{}: {}", path.string(), base::errno_text()));
    if (!S_ISREG(st.st_mode))
        return base::err(fmt::format("{}: not a regular file", path.string()));
    if (auto s = unsafe(path, st); !s) return s;
    // Taken before hashing: a write during the hash changes the file's times, so the stored
    // identity will not match next time.
    const auto id = identity_of(st);
    std::lock_guard l(g_mutex);
    // Ownership and mode were checked above even for a remembered file; only the record lookup and
    // the hash are skipped.
    if (auto it = verified_states().find(path); it != verified_states().end() && it->second == id)
        return {};
    const Json record = read_record(root);
    auto it = record.find(std::string(name));
    if (it == record.end() || !it->is_string())
        return base::err(fmt::format("{}: not installed by this program", path.string()));
    auto digest = sha256_of_descriptor(file.get(), path.string());
    if (!digest) return base::err(digest.error());
    if (*digest != it->get<std::string>())
        return base::err(fmt::format("{}: changed since it was installed", path.string()));
    verified_states()[path] = id;
    return {};
}

}  // namespace kelvo::platform::installed
