#include "utils/capture_folder/migration.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "utils/capture_folder/folders.hpp"

namespace nv_screenshot_lib::utils::capture_folder {

namespace {

namespace fs = std::filesystem;

using Message = std::function<std::string(const std::string& reason)>;

// A folder's entries by name and the type the listing tells (DT_UNKNOWN where it tells none),
// read with readdir: no path object per entry. Fails as the listing of the folder fails.
struct Entry {
    std::string name;
    unsigned char type;
};
base::Result<std::vector<Entry>, std::error_code> read_entries(const fs::path& folder,
                                                               bool& opened) {
    opened = false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return base::err(std::error_code(errno, std::generic_category()));
    opened = true;
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0) return base::err(std::error_code(code, std::generic_category()));
            return entries;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type});
    }
}

// The names of the entries of a folder that are not folders (links followed), in listing
// order. An entry whose type cannot be read is passed over; one that cannot be read at all
// ends the listing.
base::Result<std::vector<std::string>> list_files(const fs::path& folder, const Message& open_error,
                                                  const Message& entry_error) {
    bool opened = false;
    auto entries = read_entries(folder, opened);
    if (!entries)
        return base::err(opened ? entry_error(entries.error().message())
                                : open_error(entries.error().message()));
    std::vector<std::string> names;
    names.reserve(entries->size());
    std::string path = (folder / "").string();
    const std::size_t prefix = path.size();
    for (auto& e : *entries) {
        if (e.type == DT_DIR) continue;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            path.resize(prefix);
            path += e.name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        names.push_back(std::move(e.name));
    }
    return names;
}

// Whether something is at the path. Only "no such file" answers no: a path that cannot be looked
// at (no permission, an I/O error) may well hold a file.
bool present(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a folder holds, for looking many names up without a stat for each. A name listed as a
// symbolic link, or whose type the listing does not tell, is looked at by itself (a dangling
// link is no file); a folder that cannot be listed (other than one that is not there) leaves
// every name to be looked at by itself.
class FolderNames {
  public:
    explicit FolderNames(const fs::path& folder) : folder_(folder) {
        bool opened = false;
        auto entries = read_entries(folder, opened);
        if (!entries) {
            const std::error_code ec = entries.error();
            listed_ = !opened && (ec == std::errc::no_such_file_or_directory ||
                                  ec == std::errc::not_a_directory);
            return;
        }
        std::string path = (folder / "").string();
        const std::size_t prefix = path.size();
        for (auto& e : *entries) {
            // The listing's own types: no look at each entry.
            unsigned char type = e.type;
            if (type == DT_UNKNOWN) {
                path.resize(prefix);
                path += e.name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) {
                    by_itself_.insert(std::move(e.name));
                    continue;
                }
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_DIR;
            }
            if (type == DT_LNK)
                by_itself_.insert(std::move(e.name));
            else
                (type == DT_REG ? regular_ : other_).insert(std::move(e.name));
        }
        listed_ = true;
    }

    // Something is there under the name (links followed).
    bool present(const std::string& name) const {
        if (!listed_ || by_itself_.contains(name)) return capture_folder::present(folder_ / name);
        return regular_.contains(name) || other_.contains(name);
    }
    // A regular file is there under the name itself (a link to one is not).
    bool regular(const std::string& name) const {
        if (!listed_ || by_itself_.contains(name)) return regular_file_at(folder_ / name);
        return regular_.contains(name);
    }

  private:
    fs::path folder_;
    std::unordered_set<std::string> regular_, other_, by_itself_;
    bool listed_ = false;
};

// The trace lines of a migration, printed in blocks rather than with a write for each file.
class TraceLines {
  public:
    ~TraceLines() { flush(); }
    void add(const std::string& line) { add("{}", line); }
    template <class... A>
    void add(fmt::format_string<A...> f, A&&... args) {
        if (!text_.empty()) text_ += '\n';
        fmt::format_to(std::back_inserter(text_), f, std::forward<A>(args)...);
        if (text_.size() >= 64 * 1024) flush();
    }
    void flush() {
        if (!text_.empty()) print_line(text_);
        text_.clear();
    }

  private:
    std::string text_;
};

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

base::Result<fs::path> local_data(const fw::AppHandle& app) {
    fs::path local = app.path().app_local_data_dir();
    if (local.empty() || !local.is_absolute())
        return base::err(fmt::format("获取应用数据目录失败: {}", "无法解析本地数据目录"));
    return local;
}

// The capture and recording folders: the capture folder for both when one is set (flat), else
// `Screenshots` and `ScreenRecordings` of the local data folder.
base::Result<std::pair<fs::path, fs::path>> capture_folders(const fw::AppHandle& app,
                                                            const fs::path& local) {
    auto custom = stored_folder(app, kCustomKey);
    if (!custom) return base::err(custom.error());
    if (!custom->empty()) return std::pair{fs::path(*custom), fs::path(*custom)};
    return std::pair{local / "Screenshots", local / "ScreenRecordings"};
}

// The pages show a migration as a whole percentage: a progress message goes out for the first
// file (which opens the dialog), for the last and whenever the shown percentage changes, so a
// move of thousands of files sends about a hundred messages, not one per file to every page.
class ProgressSender {
  public:
    ProgressSender(const fw::AppHandle& app, bool to_main) : app_(app), to_main_(to_main) {}

    void send(const MigrationProgress& p) {
        const long percent =
            p.total == 0 ? 100 : std::lround(100.0 * static_cast<double>(p.current) / p.total);
        if (p.current != 1 && !p.migrate_done && percent == last_percent_) return;
        last_percent_ = percent;
        const fw::Json payload = to_json(p);
        app_.emit_to("save_window", "migration_progress", payload);
        if (to_main_) app_.emit_to("main", "migration_progress", payload);
    }

  private:
    const fw::AppHandle& app_;
    bool to_main_;
    long last_percent_ = -1;
};

// One file to move in a migration out of the local data folders.
struct Planned {
    std::string name;
    bool capture;                 // a capture (from Screenshots) or a recording
    bool listed_regular = false;  // listed as a regular file (not a link) in its folder
};

// A folder's path followed by one name, as text: the folder's part is kept between names.
class PathIn {
  public:
    explicit PathIn(const fs::path& folder)
        : text_((folder / "").string()), prefix_(text_.size()) {}
    const std::string& with(std::string_view name) {
        text_.resize(prefix_);
        text_ += name;
        return text_;
    }

  private:
    std::string text_;
    std::size_t prefix_;
};

}  // namespace

std::string thumbnail_timestamp(std::string_view name) {
    if (name.ends_with(".png")) name.remove_suffix(4);
    return std::string(name.substr(0, name.find('_')));
}

std::string capture_name_of_thumbnail(std::string_view name) {
    if (auto at = name.find("_gif"); at != std::string_view::npos)
        return std::string(name.substr(0, at)) + ".gif";
    if (name.find('_') != std::string_view::npos && name.find("s.png") != std::string_view::npos)
        return std::string(name.substr(0, name.find('_'))) + ".mp4";
    return std::string(name);
}

fw::Json to_json(const MigrationProgress& p) {
    fw::Json j = fw::Json::object();
    j["current"] = p.current;
    j["total"] = p.total;
    j["file_name"] = p.file_name;
    j["progress_type"] = p.progress_type;
    j["success_count"] = p.success_count;
    j["error_count"] = p.error_count;
    j["migrate_done"] = p.migrate_done;
    return j;
}

base::Result<bool> migrate_files_to_custom_path(const fw::AppHandle& app, const fs::path& target) {
    auto local = local_data(app);
    if (!local) return base::err(local.error());
    const fs::path thumbnails = *local / "Thumbnails";
    if (!is_folder(thumbnails)) {
        base::log::info(kTarget, "Thumbnails目录不存在，无需迁移文件");
        return true;
    }
    auto names = list_files(
        thumbnails,
        [](const std::string& e) { return fmt::format("读取Thumbnails目录失败: {}", e); },
        [](const std::string& e) { return fmt::format("读取目录项失败: {}", e); });
    if (!names) return base::err(names.error());

    const fs::path shots = *local / "Screenshots", recordings = *local / "ScreenRecordings";
    const FolderNames in_shots(shots), in_recordings(recordings);
    // Every file counted here gets its progress event, also one that is gone by its turn (a
    // failed move), so that the count always reaches the total.
    std::vector<Planned> plan;
    plan.reserve(names->size());
    std::unordered_set<std::string> planned_captures, planned_recordings;
    for (const auto& name : *names) {
        const std::string ts = thumbnail_timestamp(name);
        base::log::debug(kTarget, "处理缩略图: {} -> 提取时间戳: {}", name, ts);
        std::string capture = ts + ".png";
        if (in_shots.present(capture) && planned_captures.insert(capture).second) {
            const bool regular = in_shots.regular(capture);
            plan.push_back({std::move(capture), true, regular});
        }
        for (const char* ext : {".mp4", ".gif"}) {
            std::string recording = ts + ext;
            if (!in_recordings.present(recording)) continue;
            if (planned_recordings.insert(recording).second) {
                const bool regular = in_recordings.regular(recording);
                plan.push_back({std::move(recording), false, regular});
            }
            break;
        }
    }
    if (plan.empty()) {
        base::log::info(kTarget, "没有找到需要迁移的文件");
        return true;
    }

    MigrationProgress p;
    p.total = plan.size();
    p.progress_type = "from_thumbnails";
    ProgressSender progress(app, true);
    TraceLines trace;
    PathIn in_shots_folder(shots), in_recordings_folder(recordings), in_target(target);
    for (const auto& file : plan) {
        const std::string& source =
            (file.capture ? in_shots_folder : in_recordings_folder).with(file.name);
        const std::string& to = in_target.with(file.name);
        auto moved = file.listed_regular ? kelvo::platform::move_listed_file(source, to)
                                         : kelvo::platform::move_file(source, to);
        if (moved) {
            ++p.success_count;
            trace.add("{}: {} -> {}", file.capture ? "成功移动截图文件" : "成功移动录屏文件",
                      source, to);
        } else {
            ++p.error_count;
            if (file.capture)
                base::log::warn(kTarget, "移动截图文件失败 {} -> {}: {}", source, to,
                                moved.error());
            else
                trace.add("移动录屏文件失败 {} -> {}: {}", source, to, moved.error());
        }
        ++p.current;
        p.file_name = file.name;
        p.migrate_done = p.current == p.total;
        progress.send(p);
    }
    trace.flush();
    base::log::info(kTarget, "文件迁移完成: 处理了{}个缩略图，成功迁移{}个文件，失败{}个文件",
                    p.total, p.success_count, p.error_count);
    return p.error_count == 0;
}

base::Status migrate_from_old_custom_path(const fw::AppHandle& app, const std::string& old_folder,
                                          const std::string& new_folder) {
    std::error_code ec;
    if (!fs::exists(old_folder, ec)) {
        base::log::info(kTarget, "旧自定义路径不存在，无需迁移文件: {}", old_folder);
        return {};
    }
    if (!fs::exists(new_folder, ec)) {
        fs::create_directories(new_folder, ec);
        if (ec) return base::err(fmt::format("创建新路径失败 {}: {}", new_folder, ec.message()));
    }
    auto local = local_data(app);
    if (!local) return base::err(local.error());
    const fs::path thumbnails = *local / "Thumbnails";
    if (!is_folder(thumbnails)) {
        base::log::info(kTarget, "Thumbnails目录不存在，无需迁移文件");
        return {};
    }
    auto names = list_files(
        thumbnails,
        [&](const std::string& e) {
            return fmt::format("读取缩略图目录失败 {}: {}", thumbnails.string(), e);
        },
        [](const std::string& e) { return fmt::format("读取缩略图目录项失败: {}", e); });
    if (!names) return base::err(names.error());

    std::vector<std::string> listed;
    std::set<std::string> seen;
    const FolderNames in_old(old_folder);
    for (const auto& name : *names) {
        std::string capture = capture_name_of_thumbnail(name);
        if (in_old.regular(capture) && seen.insert(capture).second)
            listed.push_back(std::move(capture));
    }
    if (listed.empty()) {
        base::log::info(kTarget, "旧路径中没有找到与缩略图对应的文件，无需迁移");
        return {};
    }

    MigrationProgress p;
    p.total = listed.size();
    p.progress_type = "from_custom_path";
    ProgressSender progress(app, false);
    TraceLines trace;
    PathIn in_old_folder{fs::path(old_folder)}, in_new_folder{fs::path(new_folder)};
    for (const auto& name : listed) {
        ++p.current;
        const std::string& source = in_old_folder.with(name);
        const std::string& target = in_new_folder.with(name);
        auto moved = kelvo::platform::move_listed_file(source, target);
        if (moved) {
            ++p.success_count;
            trace.add("成功移动文件: {} -> {}", source, target);
        } else {
            ++p.error_count;
            base::log::warn(kTarget, "移动文件失败 {} -> {}: {}", source, target, moved.error());
        }
        p.file_name = name;
        p.migrate_done = p.current == p.total;
        progress.send(p);
    }
    trace.flush();
    print_line(fmt::format("从旧自定义路径迁移完成: 处理了{}个文件，成功迁移{}个文件", p.total,
                           p.success_count));
    return {};
}

base::Status reflash_screenshots(const fw::AppHandle& app) {
    auto local = local_data(app);
    if (!local) return base::err(local.error());
    const fs::path thumbnails = *local / "Thumbnails";
    if (!is_folder(thumbnails)) {
        base::log::info(kTarget, "Thumbnails目录不存在，无需清理");
        return {};
    }
    auto folders = capture_folders(app, *local);
    if (!folders) return base::err(folders.error());
    const auto& [shots, recordings] = *folders;

    std::uint64_t examined = 0, deleted = 0;
    // A capture folder that is not there (a drive that is not plugged in) would make every
    // thumbnail look orphaned: nothing is removed then. The local data folders are made on the
    // first capture, so one of them missing only means there is nothing of that kind.
    const bool custom = shots == recordings;
    if (custom && !is_folder(shots)) {
        base::log::warn(kTarget, "图库文件夹不存在，不清理缩略图: {}", shots.string());
    } else {
        auto names = list_files(
            thumbnails,
            [](const std::string& e) { return fmt::format("读取Thumbnails目录失败: {}", e); },
            [](const std::string& e) { return fmt::format("读取目录项失败: {}", e); });
        if (!names) return base::err(names.error());
        // One listing of each folder (one in all when the capture folder holds both).
        const FolderNames in_shots(shots);
        std::optional<FolderNames> own_recordings;
        const FolderNames& in_recordings = custom ? in_shots : own_recordings.emplace(recordings);
        TraceLines trace;
        for (const auto& name : *names) {
            ++examined;
            const std::string ts = thumbnail_timestamp(name);
            if (in_shots.present(ts + ".png") || in_recordings.present(ts + ".mp4") ||
                in_recordings.present(ts + ".gif"))
                continue;
            std::error_code ec;
            fs::remove(thumbnails / name, ec);
            if (ec) {
                base::log::error(kTarget, "删除缩略图失败 {}: {}", name, ec.message());
                continue;
            }
            ++deleted;
            trace.add(fmt::format("删除无效缩略图: {}", name));
        }
        trace.flush();
        print_line(
            fmt::format("缩略图清理完成: 检查了{}个文件，删除了{}个无效缩略图", examined, deleted));
    }
    app.emit_to("main", "screenshots_refreshed", fmt::format("清理了{}个无效缩略图", deleted));
    return {};
}

}  // namespace nv_screenshot_lib::utils::capture_folder
