// The process-wide logger: a level filter, standard output and one append-only log file.
//
// Each record becomes one line that goes out with a single write(2) per output while the sink's
// mutex is held, so lines of different threads never interleave within a line, and a line is in
// the file as soon as write() returns (nothing is lost in a user-space buffer when the process
// dies). The filter is one atomic load, so a record below the level formats nothing.
#include "fw/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/io.hpp"

namespace fw::log {
namespace {

using base::write_all;

class Sinks final : public base::log::Sink {
  public:
    Sinks(Config config, int file_fd, std::filesystem::path path)
        : config_(std::move(config)), file_fd_(file_fd), path_(std::move(path)) {}
    ~Sinks() override {
        if (file_fd_ >= 0) ::close(file_fd_);
    }
    Sinks(const Sinks&) = delete;
    Sinks& operator=(const Sinks&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(const base::log::Record& record) override {
        const std::time_t t = config_.now ? config_.now() : std::time(nullptr);
        std::tm local{};
        if (::localtime_r(&t, &local) == nullptr) local = std::tm{};
        std::string line = config_.format(record, local);
        line.push_back('\n');
        {
            std::lock_guard lock(mutex_);
            // Nothing can be reported about a failing standard output.
            if (config_.to_stdout) (void)write_all(STDOUT_FILENO, line);
            if (file_fd_ >= 0 && !write_all(file_fd_, line) && !file_error_reported_) {
                // The log file is the usual place for errors, so this one goes to standard error,
                // once, instead of repeating on every later record.
                file_error_reported_ = true;
                const std::string note = fmt::format("cannot write the log file {}: {}\n",
                                                     path_.string(), base::errno_text(errno));
                (void)write_all(STDERR_FILENO, note);
            }
        }
        // Outside the lock: the sink may take its own locks or log in turn.
        if (config_.extra_sink) {
            line.pop_back();
            config_.extra_sink(record, line);
        }
    }

  private:
    const Config config_;
    const int file_fd_;
    const std::filesystem::path path_;
    std::mutex mutex_;
    bool file_error_reported_ = false;
};

// The installed logger, for file_path(); the facade holds the reference that writers take.
std::mutex g_sinks_mutex;
std::weak_ptr<Sinks> g_sinks;

using base::errno_text;

// Opens the log file for appending, creating the folder when missing. A file larger than the
// limit is begun anew, so at most one file ever exists (no numbered older copies).
//
// Neither the folder nor the file may be a symbolic link, and the file must be a regular file:
// a link would make the size rule cut, and every line land in, whatever file it points to, and
// a FIFO would hold the start until a reader appeared.
base::Result<int, std::string> open_log_file(const std::filesystem::path& folder,
                                             const std::string& name, std::uintmax_t max_size) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return base::err(
            fmt::format("cannot create the log folder {}: {}", folder.string(), ec.message()));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int e = errno;
        struct stat link {};
        const bool is_link = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        return base::err(fmt::format("cannot open the log folder {}: {}", folder.string(),
                                     is_link ? "it is a symbolic link" : errno_text(e)));
    }
    const std::string path = (folder / name).string();
    const int fd = ::openat(
        dir, name.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    const int open_error = errno;
    ::close(dir);
    if (fd < 0) {
        // ENXIO: a FIFO that nobody reads.
        return base::err(fmt::format("cannot open the log file {}: {}", path,
                                     open_error == ELOOP   ? "it is a symbolic link"
                                     : open_error == ENXIO ? "not a regular file"
                                                           : errno_text(open_error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return base::err(fmt::format("cannot open the log file {}: not a regular file", path));
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // An oversized file is begun anew in place rather than deleted: a running instance writes
    // to the same file (appending), so a second start that checks the size never leaves it
    // writing into a deleted file.
    if (static_cast<std::uintmax_t>(st.st_size) > max_size && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return base::err(
            fmt::format("cannot begin the oversized log file {} anew: {}", path, errno_text(e)));
    }
    return fd;
}

}  // namespace

std::string default_line_format(const base::log::Record& record, const std::tm& local_time) {
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local_time);
    return fmt::format("[{}] [{}] {}", std::string_view(stamp, n),
                       base::log::level_name(record.level), record.message);
}

base::Status init(Config config) {
    int fd = -1;
    std::filesystem::path path;
    if (!config.folder.empty()) {
        if (config.file_name.empty() || config.file_name.find('/') != std::string::npos)
            return base::err(
                fmt::format("the log file name \"{}\" is not a file name", config.file_name));
        auto opened = open_log_file(config.folder, config.file_name, config.max_file_size);
        if (opened) {
            fd = *opened;
            path = config.folder / config.file_name;
        } else {
            // The program runs on; its records reach standard output alone.
            const std::string note =
                fmt::format("{}; logging to standard output only\n", opened.error());
            (void)write_all(STDERR_FILENO, note);
        }
    }
    if (!config.format) config.format = default_line_format;
    const auto max_level = config.max_level;
    auto sinks = std::make_shared<Sinks>(std::move(config), fd, std::move(path));
    {
        std::lock_guard lock(g_sinks_mutex);
        g_sinks = sinks;
    }
    base::log::install(std::move(sinks), max_level);
    return {};
}

void reset() {
    base::log::uninstall();
}

std::filesystem::path file_path() {
    std::shared_ptr<Sinks> sinks;
    {
        std::lock_guard lock(g_sinks_mutex);
        sinks = g_sinks.lock();
    }
    return sinks ? sinks->path() : std::filesystem::path();
}

}  // namespace fw::log
