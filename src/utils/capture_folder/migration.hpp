#pragma once
// Moving the gallery's captures and recordings into a new capture folder, and dropping the
// thumbnails whose capture is gone. The thumbnails in `Thumbnails` (local data folder) are the
// gallery's list: only a file that a thumbnail names is ever moved, and the thumbnails stay.
//
// Names: a capture is <ms>.png, a recording <ms>.mp4 or <ms>.gif; their thumbnails <ms>.png,
// <ms>_gif.png and <ms>_<N>s.png.
//
// Moving never replaces a file: a name that is already taken in the new folder by another file
// keeps both where they are and counts as a failed move; across file systems a file is copied,
// checked and only then removed (platform::move_file). Everything here blocks on the disk: call
// it off the main thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "lib/events.hpp"

namespace nv_screenshot_lib::utils::capture_folder {

// The capture timestamp of a thumbnail's name: one trailing ".png" removed, then cut before the
// first "_".
std::string thumbnail_timestamp(std::string_view file_name);

// The name of the capture or recording that a thumbnail stands for in a capture folder:
// "<ms>.gif" for "<ms>_gif...", "<ms>.mp4" for "<ms>_<N>s.png", else the thumbnail's own name.
std::string capture_name_of_thumbnail(std::string_view file_name);

// Payload of `migration_progress`; members in this order.
using MigrationProgress = events::MigrationProgress;

// Moves the captures (`Screenshots`) and recordings (`ScreenRecordings`) that the thumbnails
// name into `target`, which must exist, with one `migration_progress` to `save_window` and
// `main` per file. True when no move failed.
base::Result<bool> migrate_files_to_custom_path(const fw::AppHandle& app,
                                                const std::filesystem::path& target);

// Moves what the thumbnails name from the previous capture folder into the new one (made when
// missing), with one `migration_progress` to `save_window` per file. Failed moves show in the
// events and the log only.
base::Status migrate_from_old_custom_path(const fw::AppHandle& app, const std::string& old_folder,
                                          const std::string& new_folder);

// One migration of the gallery at a time in the program: a folder change holds the turn from
// reading the previous folder to its last event, the move into the default folder for its
// whole run. Two that overlapped would each move a list of their own and leave the files in one
// folder and the setting on the other. The lock is not re-entrant; hold it off the main thread.
[[nodiscard]] std::unique_lock<std::mutex> wait_for_migration_turn();
// The turn when no migration runs; a lock that owns nothing when one does.
[[nodiscard]] std::unique_lock<std::mutex> try_migration_turn();

// Removes the thumbnails whose capture and recordings are all gone and sends
// `screenshots_refreshed` to `main`. Removes nothing while a folder it would look in is missing
// (a capture folder on a drive that is not plugged in), and refuses while a migration runs
// (its files lie in neither folder completely).
base::Status reflash_screenshots(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::capture_folder
