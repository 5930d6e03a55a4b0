#pragma once
// What the program installed in a folder of its own (FFmpeg, the local model's runtime): the
// SHA-256 of each file as it was installed, kept in a record in that folder, and the check that
// a file is still exactly that before it runs. A file that fails the check is not run; its
// owner reinstalls it.
//
// The record is `.installed.json` in the root folder, names relative to the root ("ffmpeg",
// "ollama/ollama-lib"). A check is made once per state of the file: the digest is computed again
// only when the file's identity (inode, size, modification and status-change times) changed,
// and any write, replacement, chmod or new link changes it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform::installed {

// Records the digests of the files under their names, as they are now, beside those recorded
// already (a name recorded before gets its new digest).
base::Status record(const std::filesystem::path& root, const std::vector<std::string>& names);

// Drops every name that begins with `prefix` from the record (a folder removed).
base::Status forget(const std::filesystem::path& root, std::string_view prefix);

// The names recorded that begin with `prefix`, in the record's order.
std::vector<std::string> recorded(const std::filesystem::path& root, std::string_view prefix);

// Whether the file under `name` is what was recorded: a regular file (not a link) of this user
// that no other user may write, whose digest is the recorded one. The error says which of these
// fails.
base::Status verify(const std::filesystem::path& root, std::string_view name);

// A file, folder or link that this user does not own, or that the group or others may write:
// what the program must not run, or run from. The error names the path and says why.
base::Status owner_only_writable(const std::filesystem::path& path);

}  // namespace kelvo::platform::installed
