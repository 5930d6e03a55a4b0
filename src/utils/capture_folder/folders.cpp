/*
 * Checks the folders the user picks for captures, opens them to the pages' file scope and restores
 * that access at a later start. A choice takes one path: system trees are refused, a real file is
 * written as a probe, the scope is granted, and the folder goes into a private record and then
 * into the settings store. At a start the folder comes from the store, but it is granted only if
 * the record, or the default folder for the custom key, has the same text. The system-folder test
 * runs on both paths, because a link may have changed in between.
 */
#include "utils/capture_folder/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/paths.hpp"
#include "fw/runtime.hpp"
#include "platform/files.hpp"
#include "plugins/fs.hpp"
#include "utils/page_paths.hpp"
#include "utils/store.hpp"
#include "window/dialogs.hpp"

namespace nv_screenshot_lib::utils::capture_folder {

namespace {

namespace fs = std::filesystem;
using fw::plugins::MessageKind;

constexpr const char* kProbeName = "__write_test__.tmp";
constexpr const char* kRecordName = "chosen_folders.json";
// Upper bound passed to the read of the record, 65536 bytes; the file holds one short entry for
// each key.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

// The system's own trees. A folder there, or reached through a link into one, is never used.
constexpr std::array<const char*, 17> kSystemFolders = {
    "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
    "/proc", "/run",  "/sbin", "/srv", "/sys", "/usr",   "/var",   "/snap"};

// Where, inside those trees, removable drives are mounted and the shared memory file system
// lies: folders of the user's there are fine.
constexpr std::array<const char*, 2> kUserFoldersInSystemTrees = {"/run/media", "/dev/shm"};

using base::errno_text;

// ---- the record of the folders the user chose --------------------------------------------------

// In the native part of the local data folder, which the pages' scope always denies.
fs::path record_path(const fw::AppHandle& app) {
    return app.path().app_local_data_dir() / fw::kNativeTempFolder / kRecordName;
}

// A record that is missing, unreadable, not valid JSON or not an object comes back as an empty
// object, so no folder counts as chosen. The parser is told not to throw: bad text gives a
// discarded value, which is not an object.
fw::Json read_record(const fw::AppHandle& app) {
    auto bytes = kelvo::platform::read_regular_file(record_path(app), kRecordLimit);
    if (!bytes) return fw::Json::object();
    auto parsed = fw::Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    return parsed.is_object() ? parsed : fw::Json::object();
}

base::Status write_record(const fw::AppHandle& app, const std::string& key,
                          const std::string& folder) {
    const fs::path path = record_path(app);
    std::error_code ec;
    // Creates the local data folder alone. The private folder below it is left to
    // own_private_folder, which has to establish it as the program's own before anything is
    // written there.
    fs::create_directories(path.parent_path().parent_path(), ec);
    if (auto owned = fw::own_private_folder(path.parent_path(), "the program's own data"); !owned)
        return owned;
    // The whole file is rewritten, so the present record is read first: setting one key must keep
    // the folder recorded under the other.
    fw::Json record = read_record(app);
    record[key] = folder;
    const std::string text = record.dump();
    // A view into `text`, not a copy; `text` has to live until the write below has returned.
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size());
    const std::array<std::span<const std::uint8_t>, 1> parts{part};
    kelvo::platform::AtomicWrite how;
    how.owner_only = true;
    how.durable = true;
    return kelvo::platform::write_file_atomically(path, parts, how);
}

// Compares the text exactly, without resolving paths: a record of "/home/u/Shots" does not match
// "/home/u/Shots/". This works because set_folder writes the same string to the record and to the
// store.
bool chosen_by_user(const fw::AppHandle& app, const std::string& key, const std::string& folder) {
    const fw::Json record = read_record(app);
    auto it = record.find(key);
    return it != record.end() && it->is_string() && it->get<std::string>() == folder;
}

// ---- the setters ------------------------------------------------------------------------------

struct SetterTexts {
    // Names the entry in the settings store and also the one in the record.
    const char* key;
    const char* system_folder;  // with the path
    const char* success;
    // Whether a success also switches on use_custom_screenshots_path; the manual folder has no
    // such switch.
    bool with_flag;
};

constexpr SetterTexts kCustomTexts{kCustomKey,
                                   "系统目录 \"{}\" 无法设置为图库路径。\n\n请选择其他目录。",
                                   "成功设置自定义截图路径: {}", true};
constexpr SetterTexts kManualTexts{kManualKey,
                                   "系统目录 \"{}\" 无法设置为手动保存路径。\n\n请选择其他目录。",
                                   "成功设置手动保存路径: {}", false};

// Logs the text, shows it to the user and returns it as the error, so that a caller can refuse in
// a single return statement.
base::Status refuse(const fw::AppHandle& app, const char* title, const std::string& text) {
    base::log::error(kTarget, "{}", text);
    window::dialogs::show_message_box(app, title, text, MessageKind::Error);
    return base::err(text);
}

// The steps are ordered so that a refusal or a failed grant returns before the record and the
// store are touched; the earlier choice then stays in force.
base::Status set_folder(const fw::AppHandle& app, const std::string& path, const SetterTexts& t) {
    const FolderCheck check = check_folder_writable(path);
    if (check.outcome == FolderCheck::Outcome::system_folder)
        return refuse(app, "系统目录", fmt::format(fmt::runtime(t.system_folder), path));
    if (check.outcome == FolderCheck::Outcome::failed)
        return refuse(app, "权限错误",
                      fmt::format("无法访问目录：{}\n\n错误：{}", path, check.error));
    base::log::info(kTarget, "路径权限检查通过: {}", path);
    std::error_code ec;
    // An existing directory is no error for create_directories, so this passes at once after a
    // successful check, and makes the folder again if it has gone since.
    fs::create_directories(path, ec);
    if (ec)
        return refuse(app, "权限错误",
                      fmt::format("无法创建/访问目录：{}\n\n错误：{}", path, ec.message()));

    const std::string pattern = path + "/**";
    base::log::info(kTarget, "尝试添加文件系统权限: {}", pattern);
    if (auto granted = grant_fs_scope(app, pattern); !granted) {
        base::log::error(kTarget, "添加文件系统权限失败: {}", granted.error());
        window::dialogs::show_message_box(
            app, "权限错误",
            fmt::format("无法添加文件夹权限：\n{}\n\n错误：{}", path, granted.error()),
            MessageKind::Error);
        return base::err(fmt::format("添加文件系统权限失败: {}", granted.error()));
    }

    // If recording fails, the folder still works in this run, as its scope is already granted. At
    // the next start grant_stored_folder refuses it, unless it is the default capture folder under
    // the custom key.
    const std::string stored = stored_form(path);
    // Recorded before it is stored: a store that names it is then always one the user chose.
    if (auto recorded = write_record(app, t.key, stored); !recorded)
        base::log::warn(kTarget, "记录用户选择的文件夹失败: {}", recorded.error());
    if (auto s = store::set_store_value(app, t.key, stored); !s) {
        base::log::error(kTarget, "保存设置失败 {}: {}", t.key, s.error());
        return s;
    }
    if (t.with_flag) {
        // A failure here is only logged: the folder itself is stored by now, and the call still
        // reports success.
        if (auto s = store::set_store_value(app, "use_custom_screenshots_path", true); !s)
            base::log::error(kTarget, "保存设置失败 use_custom_screenshots_path: {}", s.error());
    }
    base::log::info(kTarget, fmt::runtime(t.success), path);
    return {};
}

}  // namespace

// The one text form of a folder for the record, the store and the default folder, which are later
// compared as strings. Nothing is normalised, so a trailing slash stays.
std::string stored_form(const fs::path& folder) {
    return folder.string();
}

std::string folder_text(const fw::Json& stored) {
    return stored.is_string() ? stored.get<std::string>() : std::string();
}

// A key that is not set, or holds something other than text, gives an empty string; an error means
// that the store could not be read.
base::Result<std::string> stored_folder(const fw::AppHandle& app, const std::string& key) {
    auto v = store::get_store_value(app, key, fw::Json(nullptr));
    if (!v) return base::err(v.error());
    return folder_text(*v);
}

// Three outcomes: an error when the read or the page-path check fails, an empty optional when no
// folder is set, and otherwise the path as the check returned it.
base::Result<std::optional<fs::path>> checked_stored_folder(const fw::AppHandle& app,
                                                            const std::string& key) {
    auto folder = stored_folder(app, key);
    if (!folder) return base::err(folder.error());
    if (folder->empty()) return std::optional<fs::path>();
    auto checked = page_paths::checked(app, *folder);
    if (!checked) return base::err(checked.error());
    return std::optional<fs::path>(std::move(*checked));
}

// Resolves links in the part of the path that exists and normalises the rest, so a folder yet to
// be created can be judged too: with "/home/u/l" linking to "/etc", "/home/u/l/new" becomes
// "/etc/new". If that fails, the path is only tidied as text and its links stay unresolved.
fs::path real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) real = path.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

// Compares whole components of the resolved paths, not characters: "/usr/local/x" lies within
// "/usr", "/usrdata" does not. A folder lies within itself.
bool lies_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = real_path(path), f = real_path(folder);
    auto pi = p.begin(), fi = f.begin();
    for (; fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // the trailing empty component of "/a/"
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

bool is_system_folder(const fs::path& folder) {
    if (!folder.is_absolute()) return false;
    const fs::path real = real_path(folder);
    if (real == "/") return true;
    // Tested before the system trees, because "/run/media/u/disk" also lies within "/run" and
    // would be refused there. The mount root "/run/media" itself gets no exception and falls
    // through to the loop below.
    for (const char* user : kUserFoldersInSystemTrees)
        if (lies_within(real, user) && real != user) return false;
    // lies_within resolves the listed names as well, so where "/bin" is a link to "/usr/bin" both
    // spellings are recognised.
    for (const char* system : kSystemFolders)
        if (lies_within(real, system)) return true;
    return false;
}

// Only computes the path and creates nothing. It goes through stored_form so that
// grant_stored_folder can compare it with the stored text.
base::Result<std::string> default_capture_folder(const fw::AppHandle& app) {
    const fs::path documents = app.path().document_dir();
    if (documents.empty() || !documents.is_absolute()) return base::err("无法获取文档目录");
    return stored_form(documents / "Shots");
}

// Finds out by writing a small file instead of reading permission bits, which would not show a
// read-only mount or a full disk. A missing folder is created on the way and stays, even if the
// probe then fails.
FolderCheck check_folder_writable(const std::string& folder) {
    print_line(fmt::format("is_admin: {}", ::geteuid() == 0));
    FolderCheck out;
    if (is_system_folder(folder)) {
        out.outcome = FolderCheck::Outcome::system_folder;
        return out;
    }
    std::error_code ec;
    // The status of the link itself is asked for, so a link whose target is missing counts as
    // present and is not created over; opening the probe below then reports the error.
    if (!fs::exists(fs::symlink_status(folder, ec))) {
        fs::create_directories(folder, ec);
        if (ec) {
            out.error = fmt::format("无法创建目录: {}", ec.message());
            return out;
        }
    }
    // A file of the probe's name that is already there belongs to someone: the probe then takes
    // a name of its own.
    fs::path probe = fs::path(folder) / kProbeName;
    // O_EXCL makes the call create a new file or fail with EEXIST, so an existing file is neither
    // opened nor truncated, and the unlink below removes the probe made here.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        probe = kelvo::platform::temporary_beside(probe);
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        out.error = fmt::format("该文件夹无操作权限: {}", errno_text(errno));
        return out;
    }
    constexpr std::string_view kProbe = "test";
    const bool written = base::write_all(fd, kProbe);
    // Saved at once, because close and unlink may overwrite errno before the message is built.
    const int write_error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) {
        out.error = fmt::format("该文件夹无操作权限: {}", errno_text(write_error));
        return out;
    }
    out.outcome = FolderCheck::Outcome::writable;
    return out;
}

base::Status grant_fs_scope(const fw::AppHandle& app, const std::string& pattern) {
    std::string folder = pattern;
    while (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/**") == 0)
        folder.resize(folder.size() - 3);
    if (auto s = app.page_file_scope().allow_directory(folder); !s)
        return base::err(fmt::format("添加文件系统权限失败: {}", s.error()));
    base::log::info(kTarget, "成功添加文件系统权限: {}", pattern);
    return {};
}

base::Status set_custom_screenshots_path(const fw::AppHandle& app, const std::string& path) {
    return set_folder(app, path, kCustomTexts);
}

base::Status set_manual_save_path(const fw::AppHandle& app, const std::string& path) {
    return set_folder(app, path, kManualTexts);
}

// The text in the store is not enough for a grant: it must equal the recorded choice for the same
// key.
base::Status grant_stored_folder(const fw::AppHandle& app, const std::string& key,
                                 const std::string& folder) {
    bool trusted = chosen_by_user(app, key, folder);
    // The default capture folder may stand in the store without having been picked, so it is
    // accepted without a record, but for the custom key only.
    if (!trusted && key == kCustomKey) {
        auto fallback = default_capture_folder(app);
        trusted = fallback && *fallback == folder;
    }
    if (!trusted)
        return base::err(
            fmt::format("添加文件系统权限失败: {} 不是用户在本程序中选择的文件夹", folder));
    // What the record names was checked when it was chosen; a link put in its place since
    // must not lead the pages into the system's folders.
    if (is_system_folder(folder))
        return base::err(fmt::format("添加文件系统权限失败: {} 是系统目录", folder));
    return grant_fs_scope(app, folder + "/**");
}

void regrant_chosen_folders(const fw::AppHandle& app) {
    const fs::path local = app.path().app_local_data_dir();
    // Collects the folders whose grant succeeded, so the clean-up below leaves out those that were
    // refused or skipped.
    std::vector<fs::path> granted;
    // The keys are handled independently: an unreadable setting or a refused folder is logged and
    // the other key still gets its turn.
    for (const char* key : {kCustomKey, kManualKey}) {
        auto folder = stored_folder(app, key);
        if (!folder) {
            base::log::error(kTarget, "读取设置失败 {}: {}", key, folder.error());
            continue;
        }
        // The local data folder is the pages' already (and its clean-up the start's own).
        if (folder->empty() || lies_within(*folder, local)) continue;
        if (auto s = grant_stored_folder(app, key, *folder); !s)
            base::log::warn(kTarget, "恢复文件夹权限失败 {}: {}", key, s.error());
        else
            granted.emplace_back(*folder);
    }
    if (granted.empty()) return;
    // What a killed export or migration left there under a temporary name of the program's own
    // pattern goes; a name of any other pattern, and anything in a subfolder, stays. Off the
    // start's thread: the folder may be large, or on a slow drive.
    fw::runtime().start([granted = std::move(granted)](const std::stop_token&) {
        std::size_t removed = 0;
        for (const auto& folder : granted)
            removed += kelvo::platform::remove_stale_temporaries(folder, 0);
        if (removed > 0) base::log::info(kTarget, "已清理所选文件夹中残留的临时文件: {}", removed);
    });
}

}  // namespace nv_screenshot_lib::utils::capture_folder
