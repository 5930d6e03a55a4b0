#pragma once
// The update check and the update record `update_info`: whether a newer release is published,
// what the pages are told of it, whether the update window opens, whether the program is
// blocked while a forced update is pending, and the package that the check downloads in the
// same run (kept for the update page, or installed at once for a silent forced update).
//
// Packages are kept in the native part of the private temporary folder (no page reaches it),
// verified when they arrive and again when they are installed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::utils::system {

inline constexpr std::uint64_t kDayMillis = 86'400'000;
inline constexpr std::uint64_t kWeekMillis = 604'800'000;

// True only while the settings key `forbidden` holds the boolean true (a forced update, or the
// update page downloading): the tray and the capture shortcut do nothing then. A store that
// cannot be read counts as false (logged).
bool is_forbidden(const fw::AppHandle& app);

// Milliseconds since the Unix epoch by the system clock, rounded down.
std::uint64_t current_time_millis();

// Whether at least `interval_ms` have passed since `update_window_last_close` (a missing value,
// or one that is not a non-negative integer, counts as 0; a time in the future counts as
// passed, as does a store that cannot be read).
bool update_interval_elapsed(const fw::AppHandle& app, std::uint64_t interval_ms);

// Whether the update window may open again for the release the stored record already names:
// "time" always, "day" and "week" after their interval, any other text always (with a warning).
bool should_show_update_window(const fw::AppHandle& app, const std::string& pop_frequency);

// The record a check writes for a found release of `version` (the updater's version text) from
// the manifest and the record stored before: `version`, `notes` and `pub_date` copied when the
// manifest has them, `show_dot` and `skip` carried over for the same release, and the release's
// `type` and `pop_frequency` ("normal" and "time" unless the manifest gives a text).
fw::Json update_record(const fw::Json& manifest, const std::string& version,
                       const fw::Json& stored);
// Whether `stored` names the release of `version`.
bool same_release(const fw::Json& stored, const std::string& version);

// Where a kept package of the moment `millis` lies in `folder`.
std::filesystem::path update_package_path(const std::filesystem::path& folder,
                                          std::uint64_t millis);

// The whole percent of `received` bytes out of the announced `total`, rounded down and never
// above 100 (100 only once everything has arrived). Without a total the share is unknown:
// none, and the download reports 100 when it ends.
std::optional<std::uint32_t> download_percent(std::uint64_t received,
                                              std::optional<std::uint64_t> total);

// What runs right before the updater ends the program for an installer: the clean-up of the
// exit rule (a recording in progress is stopped, the local model server is stopped) and the save
// of the settings that an ordinary exit writes, which the installer's immediate exit would
// otherwise skip.
void on_update_before_exit(const fw::AppHandle& app);
// Gives the updater that hook (again: the last one set counts).
void set_update_exit_hook(const fw::AppHandle& app);

// One update check: the manifest, the record, the update window by the release's type and
// pop-up frequency, then the package (kept in a file of its own, or installed at once for
// "quietForce"). Fails with the updater's or the file system's error; the silent install's
// failure is only logged.
//
// One check downloads at a time: a check that overlaps a download finds it under way and ends
// without downloading. A kept package replaces the one kept before (its file is removed).
fw::Task<base::Status> run_update_check(fw::AppHandle app);

// Removes from the updater's folder the packages that no check of this run keeps: those of an
// earlier run (the folder usually lies in memory) and what an interrupted download left. The
// package this run keeps, and a download under way, stay. Returns how many files went.
std::size_t clear_stale_update_packages(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::system
