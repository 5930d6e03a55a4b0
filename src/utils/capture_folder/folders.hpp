#pragma once
// The two folders the user chooses: the capture folder (`custom_screenshots_path`, where
// captures and recordings go instead of the local data folders) and the manual save folder
// (`manual_save_path`). A folder is checked (no system folder, creatable, writable), granted to
// the pages' file-system scope, stored, and granted again at every start.
//
// Any page can write the settings store, so a stored folder is not proof that the user chose it:
// the setters also keep what they stored in a record beside the store that no page can reach,
// and a folder is granted again at a start only when the record (or the default capture folder)
// names it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/print.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"

namespace nv_screenshot_lib::utils::capture_folder {

inline constexpr const char* kTarget = "nv_screenshot_lib::commands::custom_dir";
inline constexpr const char* kCustomKey = "custom_screenshots_path";
inline constexpr const char* kManualKey = "manual_save_path";

// Lines that go to standard output instead of the log, flushed at once.
using base::print_line;

// The text under which a folder is stored, compared and announced. On this system "/" is the
// only separator and "\" may be part of a name, so the path text stays as it is.
std::string stored_form(const std::filesystem::path& folder);

// A stored folder value: the text, or "" when the key is absent or holds no text.
std::string folder_text(const fw::Json& stored);

// Reads a folder key (absent or not text: "").
base::Result<std::string> stored_folder(const fw::AppHandle& app, const std::string& key);

// A stored folder that is about to receive files (exports, frames, copies): none when the key
// holds no folder; else the folder resolved (links and "..") and inside the pages' file-system
// scope, which holds a stored folder only when the record of the user's choice (or the default
// capture folder) stands behind it. A value that a page wrote into the store is refused with the
// scope's text ("forbidden path: ...") and nothing is created.
base::Result<std::optional<std::filesystem::path>> checked_stored_folder(const fw::AppHandle& app,
                                                                         const std::string& key);

// Where the path really leads (links resolved, "." and ".." applied; the missing end kept as
// written), for deciding whether two texts name one folder.
std::filesystem::path real_path(const std::filesystem::path& path);

// `path` is `folder` or lies beneath it, compared by whole components after real_path.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Folders of the operating system that never become a capture or save folder: the root and the
// system's own trees (/usr, /etc, /var, ...; drives under /run/media and /dev/shm excepted), also
// when reached through a link.
bool is_system_folder(const std::filesystem::path& folder);

// `Shots` in the user's Documents folder, in stored form.
base::Result<std::string> default_capture_folder(const fw::AppHandle& app);

struct FolderCheck {
    enum class Outcome { writable, system_folder, failed };
    Outcome outcome = Outcome::failed;
    std::string error;  // when failed: the user-facing reason
};

// Whether a folder may be used: not a system folder; made (with its parents) when missing; a
// probe file can be written in it (and is always removed again).
FolderCheck check_folder_writable(const std::string& folder);

// Adds the folder of a pattern ("<folder>/**") to the pages' file-system scope. Fails with
// "添加文件系统权限失败: <reason>".
base::Status grant_fs_scope(const fw::AppHandle& app, const std::string& pattern);

// The setters: check, create, grant, store (and record). A refusal has shown its error box (not
// waited for), is logged, and changes nothing.
base::Status set_custom_screenshots_path(const fw::AppHandle& app, const std::string& path);
base::Status set_manual_save_path(const fw::AppHandle& app, const std::string& path);

// Grants a stored folder again, when the user chose it in this program (the record names it) or
// it is the default capture folder. Fails with the grant's text otherwise.
base::Status grant_stored_folder(const fw::AppHandle& app, const std::string& key,
                                 const std::string& folder);

// The start-up step: both stored folders granted again where grant_stored_folder allows, the
// others logged and left out of the pages' reach. In the folders granted, the temporary files of
// the program's own pattern that a killed export, copy or migration left (platform::
// remove_stale_temporaries, that folder only) are removed on a thread of its own.
void regrant_chosen_folders(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::capture_folder
