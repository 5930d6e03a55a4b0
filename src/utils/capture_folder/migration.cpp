#include "utils/capture_folder/migration.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "utils/capture_folder/folders.hpp"

namespace nv_screenshot_lib::utils::capture_folder {

namespace {

namespace fs = std::filesystem;

using Message = std::function<std::string(const std::string& reason)>;

// A folder's entries by name with the type the listing tells (DT_UNKNOWN where it tells none).
// All names lie in one block of text and each entry takes a few bytes beside it, so that a
// folder of thousands of entries costs no allocation per entry and little fresh memory; a name
// stays valid while its listing lives and is not moved.
class Listing {
  public:
    std::size_t size() const { return items_.size(); }
    std::string_view name(std::size_t i) const {
        return {text_.data() + items_[i].at, items_[i].size};
    }
    unsigned char type(std::size_t i) const { return items_[i].type; }
    void set_type(std::size_t i, unsigned char type) { items_[i].type = type; }

    // `name` is one entry's name: at most 255 bytes.
    void add(std::string_view name, unsigned char type) {
        items_.push_back({static_cast<std::uint32_t>(text_.size()),
                          static_cast<std::uint8_t>(name.size()), type});
        text_ += name;
    }
    // Drops the entries for which `drop(index)` answers true, keeping the order of the rest.
    template <class Drop>
    void drop_if(Drop drop) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (!drop(i)) items_[kept++] = items_[i];
        items_.resize(kept);
    }

  private:
    struct Item {
        std::uint32_t at;
        std::uint8_t size;
        unsigned char type;
    };
    std::string text_;
    std::vector<Item> items_;
};

// Read with readdir: no path object per entry. Fails as the listing of the folder fails.
base::Result<Listing, std::error_code> read_entries(const fs::path& folder, bool& opened) {
    opened = false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return base::err(std::error_code(errno, std::generic_category()));
    opened = true;
    Listing entries;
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
        entries.add(name, e->d_type);
    }
}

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

// The entries of a folder that are not folders (links followed), in listing order. An entry
// whose type cannot be read is passed over; one that cannot be read at all ends the listing.
base::Result<Listing> list_files(const fs::path& folder, const Message& open_error,
                                 const Message& entry_error) {
    bool opened = false;
    auto entries = read_entries(folder, opened);
    if (!entries)
        return base::err(opened ? entry_error(entries.error().message())
                                : open_error(entries.error().message()));
    PathIn path(folder);
    entries->drop_if([&](std::size_t i) {
        const unsigned char type = entries->type(i);
        if (type == DT_DIR) return true;
        if (type != DT_LNK && type != DT_UNKNOWN) return false;
        struct stat st {};
        return ::stat(path.with(entries->name(i)).c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    });
    return std::move(*entries);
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
        // The listing's own types: no look at each entry. Then an index of the names in order.
        listing_ = std::move(*entries);
        PathIn path(folder);
        by_name_.resize(listing_.size());
        for (std::size_t i = 0; i < listing_.size(); ++i) {
            by_name_[i] = static_cast<std::uint32_t>(i);
            if (listing_.type(i) != DT_UNKNOWN) continue;
            struct stat st {};
            if (::lstat(path.with(listing_.name(i)).c_str(), &st) != 0)
                listing_.set_type(i, DT_LNK);  // looked at by itself when asked
            else
                listing_.set_type(i, S_ISLNK(st.st_mode)   ? DT_LNK
                                     : S_ISREG(st.st_mode) ? DT_REG
                                                           : DT_DIR);
        }
        std::sort(by_name_.begin(), by_name_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return listing_.name(a) < listing_.name(b);
        });
        listed_ = true;
    }
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;

    // Something is there under the name (links followed).
    bool present(std::string_view name) const {
        const auto type = type_of(name);
        if (!type || *type == DT_LNK) return capture_folder::present(folder_ / name);
        return *type != DT_UNKNOWN;
    }
    // A regular file is there under the name itself (a link to one is not).
    bool regular(std::string_view name) const {
        const auto type = type_of(name);
        if (!type || *type == DT_LNK) return regular_file_at(folder_ / name);
        return *type == DT_REG;
    }
    // The listing's own copy of the name, when the listing holds it.
    std::optional<std::string_view> listed_name(std::string_view name) const {
        const auto at = find(name);
        if (!at) return std::nullopt;
        return listing_.name(*at);
    }

  private:
    std::optional<std::size_t> find(std::string_view name) const {
        if (!listed_) return std::nullopt;
        const auto it = std::lower_bound(
            by_name_.begin(), by_name_.end(), name,
            [&](std::uint32_t i, std::string_view n) { return listing_.name(i) < n; });
        if (it == by_name_.end() || listing_.name(*it) != name) return std::nullopt;
        return *it;
    }
    // The entry's type as listed (DT_LNK: to be looked at by itself), DT_UNKNOWN for a name
    // that is not there, nothing when the folder could not be listed.
    std::optional<unsigned char> type_of(std::string_view name) const {
        if (!listed_) return std::nullopt;
        const auto at = find(name);
        return at ? listing_.type(*at) : static_cast<unsigned char>(DT_UNKNOWN);
    }

    fs::path folder_;
    Listing listing_;
    std::vector<std::uint32_t> by_name_;  // the listing's entries in the order of their names
    bool listed_ = false;
};

// The trace lines of a migration, printed in blocks rather than with a write for each file. A
// full block is printed on a thread of its own while the next one fills: what a write costs
// (mostly fresh page-cache pages where standard output is a file) is then spent beside the
// moves rather than between them. Blocks go out whole and in order; flush() returns once all
// that was added is out.
class TraceLines {
  public:
    TraceLines() { text_.reserve(kBlock + 1024); }
    ~TraceLines() { flush(); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    // One line made of the parts as they stand.
    void add(std::initializer_list<std::string_view> parts) {
        if (!text_.empty()) text_ += '\n';
        for (const std::string_view part : parts) text_ += part;
        if (text_.size() >= kBlock) hand_over();
    }
    template <class... A>
    void add(fmt::format_string<A...> f, A&&... args) {
        if (!text_.empty()) text_ += '\n';
        fmt::format_to(std::back_inserter(text_), f, std::forward<A>(args)...);
        if (text_.size() >= kBlock) hand_over();
    }
    void flush() {
        hand_over();
        wait();
    }

  private:
    static constexpr std::size_t kBlock = 64 * 1024;

    void hand_over() {
        if (text_.empty()) return;
        wait();
        std::swap(text_, printing_);
        text_.clear();
        text_.reserve(kBlock + 1024);
        try {
            printer_ = std::async(std::launch::async, [this] { print_line(printing_); });
        } catch (const std::system_error&) {
            print_line(printing_);  // no thread to be had: here, then
        }
    }
    void wait() {
        if (printer_.valid()) printer_.get();
    }

    std::string text_, printing_;
    std::future<void> printer_;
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
        fw::emit_to(app_, "save_window", events::kMigrationProgress, p);
        if (to_main_) fw::emit_to(app_, "main", events::kMigrationProgress, p);
    }

  private:
    const fw::AppHandle& app_;
    bool to_main_;
    long last_percent_ = -1;
};

// thumbnail_timestamp as a part of the name itself.
std::string_view timestamp_in(std::string_view name) {
    if (name.ends_with(".png")) name.remove_suffix(4);
    return name.substr(0, name.find('_'));
}

// One file to move in a migration out of the local data folders.
struct Planned {
    std::string_view name;        // held by its folder's listing or by the plan
    bool capture;                 // a capture (from Screenshots) or a recording
    bool listed_regular = false;  // listed as a regular file (not a link) in its folder
};

// Whether each name's timestamp already belongs to a name before it, in listing order.
std::vector<bool> repeated_timestamps(const Listing& names) {
    std::vector<std::uint32_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto ts = [&](std::uint32_t i) { return timestamp_in(names.name(i)); };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto x = ts(a), y = ts(b);
        return x < y || (x == y && a < b);
    });
    std::vector<bool> repeated(names.size());
    for (std::size_t k = 1; k < order.size(); ++k)
        repeated[order[k]] = ts(order[k]) == ts(order[k - 1]);
    return repeated;
}

}  // namespace

std::string thumbnail_timestamp(std::string_view name) {
    return std::string(timestamp_in(name));
}

std::string capture_name_of_thumbnail(std::string_view name) {
    if (auto at = name.find("_gif"); at != std::string_view::npos)
        return std::string(name.substr(0, at)) + ".gif";
    if (name.find('_') != std::string_view::npos && name.find("s.png") != std::string_view::npos)
        return std::string(name.substr(0, name.find('_'))) + ".mp4";
    return std::string(name);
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
    // failed move), so that the count always reaches the total. The files of a timestamp are
    // decided by the timestamp alone, so a second thumbnail of one adds nothing.
    std::vector<Planned> plan;
    plan.reserve(names->size());
    std::deque<std::string> unlisted;  // names that no listing holds
    std::string wanted;
    const auto add = [&](const FolderNames& in, bool capture) {
        const auto listed = in.listed_name(wanted);
        plan.push_back({listed ? *listed : std::string_view(unlisted.emplace_back(wanted)), capture,
                        in.regular(wanted)});
    };
    const std::vector<bool> repeated = repeated_timestamps(*names);
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::string_view name = names->name(i), ts = timestamp_in(name);
        base::log::debug(kTarget, "处理缩略图: {} -> 提取时间戳: {}", name, ts);
        if (repeated[i]) continue;
        wanted.assign(ts).append(".png");
        if (in_shots.present(wanted)) add(in_shots, true);
        for (const char* ext : {".mp4", ".gif"}) {
            wanted.assign(ts).append(ext);
            if (!in_recordings.present(wanted)) continue;
            add(in_recordings, false);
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
    kelvo::platform::FolderMove from_shots(shots, target), from_recordings(recordings, target);
    for (const auto& file : plan) {
        const std::string_view name = file.name;
        auto& mover = file.capture ? from_shots : from_recordings;
        auto moved = mover.move(name, file.listed_regular);
        const std::string &source = mover.source(), &to = mover.target();
        if (moved) {
            ++p.success_count;
            trace.add(
                {file.capture ? "成功移动截图文件: " : "成功移动录屏文件: ", source, " -> ", to});
        } else {
            ++p.error_count;
            if (file.capture)
                base::log::warn(kTarget, "移动截图文件失败 {} -> {}: {}", source, to,
                                moved.error());
            else
                trace.add("移动录屏文件失败 {} -> {}: {}", source, to, moved.error());
        }
        ++p.current;
        p.file_name = name;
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
    for (std::size_t i = 0; i < names->size(); ++i) {
        std::string capture = capture_name_of_thumbnail(names->name(i));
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
    kelvo::platform::FolderMove mover{fs::path(old_folder), fs::path(new_folder)};
    for (const auto& name : listed) {
        ++p.current;
        auto moved = mover.move(name, true);
        const std::string &source = mover.source(), &target = mover.target();
        if (moved) {
            ++p.success_count;
            trace.add({"成功移动文件: ", source, " -> ", target});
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

namespace {
std::mutex& migration_lock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

std::unique_lock<std::mutex> wait_for_migration_turn() {
    return std::unique_lock(migration_lock());
}

std::unique_lock<std::mutex> try_migration_turn() {
    return std::unique_lock(migration_lock(), std::try_to_lock);
}

base::Status reflash_screenshots(const fw::AppHandle& app) {
    // Runs on the main thread: it never waits for a migration, it leaves the clean-up to later.
    const auto turn = try_migration_turn();
    if (!turn.owns_lock()) {
        base::log::info(kTarget, "正在迁移图库文件，暂不清理缩略图");
        return base::err("正在迁移图库文件，请稍后再刷新");
    }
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
        std::string wanted;
        const auto there = [&](const FolderNames& in, std::string_view ts, const char* ext) {
            return in.present(wanted.assign(ts).append(ext));
        };
        for (std::size_t i = 0; i < names->size(); ++i) {
            ++examined;
            const std::string_view name = names->name(i), ts = timestamp_in(name);
            if (there(in_shots, ts, ".png") || there(in_recordings, ts, ".mp4") ||
                there(in_recordings, ts, ".gif"))
                continue;
            std::error_code ec;
            fs::remove(thumbnails / name, ec);
            if (ec) {
                base::log::error(kTarget, "删除缩略图失败 {}: {}", name, ec.message());
                continue;
            }
            ++deleted;
            trace.add({"删除无效缩略图: ", name});
        }
        trace.flush();
        print_line(
            fmt::format("缩略图清理完成: 检查了{}个文件，删除了{}个无效缩略图", examined, deleted));
    }
    fw::emit_to(app, "main", events::kScreenshotsRefreshed,
                fmt::format("清理了{}个无效缩略图", deleted));
    return {};
}

}  // namespace nv_screenshot_lib::utils::capture_folder
