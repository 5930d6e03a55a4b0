// Whole-file reads take regular files only, without waiting, within their limit; atomic writes
// leave the old file or the whole new one; leftovers of killed writers are told apart from
// files that are being written.
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/wait.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"

namespace fs = std::filesystem;
namespace platform = kelvo::platform;

namespace {

struct Folder {
    fs::path root;
    Folder() {
        std::string t = "/tmp/kelvo-files-test-XXXXXX";
        root = ::mkdtemp(t.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// A process id that no process has: a child that has ended and been reaped.
pid_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void touch(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p) << text;
}

// The file's text, or nothing when no regular file is there (a link is not followed).
std::optional<std::string> text_at(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Files, OnlyRegularFilesWithinTheLimitAreRead) {
    Folder f;
    touch(f.root / "small.txt", "hello");
    auto small = platform::read_regular_file(f.root / "small.txt", 5);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(std::string(small->begin(), small->end()), "hello");
    auto over = platform::read_regular_file(f.root / "small.txt", 4);
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("larger than the limit of 4 bytes"), std::string::npos);

    // A file that claims 4 GiB (sparse: nothing on the disk) is refused before any read.
    {
        std::ofstream(f.root / "sparse.png");
        fs::resize_file(f.root / "sparse.png", std::uint64_t{4} << 30);
    }
    auto sparse = platform::read_file(f.root / "sparse.png");
    ASSERT_FALSE(sparse.ok());
    EXPECT_NE(sparse.error().find("larger than the limit"), std::string::npos) << sparse.error();

    // A FIFO named like a picture answers at once instead of waiting for a writer; so do folders
    // and missing files.
    ASSERT_EQ(::mkfifo((f.root / "fifo.png").c_str(), 0600), 0);
    fs::create_directories(f.root / "folder.png");
    std::atomic<int> answered{0};
    std::vector<std::string> errors(3);
    std::thread reader([&] {
        const fs::path names[] = {f.root / "fifo.png", f.root / "folder.png", f.root / "none.png"};
        for (int i = 0; i < 3; ++i) {
            auto r = platform::read_image_file(names[i]);
            errors[i] = r ? "read" : r.error();
            ++answered;
        }
    });
    const bool all = kelvo::fakes::wait_for([&] { return answered == 3; });
    if (!all) {
        int fd = ::open((f.root / "fifo.png").c_str(), O_WRONLY);  // let the reader go
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    ASSERT_TRUE(all) << "reading a FIFO waited for a writer";
    EXPECT_NE(errors[0].find("not a regular file"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("is a folder"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("No such file"), std::string::npos) << errors[2];
}

TEST(Files, AnAtomicWriteLeavesTheWholeFileOrTheOldOneAndNoTemporary) {
    Folder f;
    const fs::path target = f.root / "kept.bin";
    touch(target, "old");
    ::chmod(target.c_str(), 0640);
    const std::string text(100000, 'n');
    const std::span<const std::uint8_t> parts[] = {
        {reinterpret_cast<const std::uint8_t*>(text.data()), 40000},
        {reinterpret_cast<const std::uint8_t*>(text.data()) + 40000, 60000}};
    ASSERT_TRUE(
        platform::write_file_atomically(target, parts, {.keep_mode = true, .durable = true}));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(
        platform::write_file_atomically(f.root / "private.bin", parts, {.owner_only = true}));
    ASSERT_EQ(::stat((f.root / "private.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Into a folder that is not there: an error, and nothing left behind.
    EXPECT_FALSE(platform::write_file_atomically(f.root / "none" / "x.bin", parts).ok());
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(f.root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.bin", "private.bin"}));
}

TEST(Files, AScratchWriteSwapsTheFileInAndRemovesTheOldOneAfter) {
    Folder f;
    const fs::path target = f.root / "work.png";
    auto names = [&] {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(f.root)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto content = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto parts_of = [](const std::string& text) {
        return std::vector<std::span<const std::uint8_t>>{
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
    };
    // No file yet (nothing to exchange with), then over one that a reader holds open.
    const std::string first(300000, 'a'), second(200000, 'b');
    ASSERT_TRUE(platform::write_file_atomically(target, parts_of(first),
                                                {.owner_only = true, .scratch = true}));
    EXPECT_EQ(content(target), first);
    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(platform::write_file_atomically(target, parts_of(second),
                                                {.owner_only = true, .scratch = true}));
    EXPECT_EQ(content(target), second);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The old file goes soon; whoever has it open still reads all of it.
    EXPECT_TRUE(kelvo::fakes::wait_for([&] { return names().size() == 1; }));
    EXPECT_EQ(names(), std::vector<std::string>{"work.png"});
    std::string old(first.size() + 1, '\0');
    EXPECT_EQ(::pread(reader, old.data(), old.size(), 0), static_cast<ssize_t>(first.size()));
    old.resize(first.size());
    EXPECT_EQ(old, first);
    ::close(reader);
}

TEST(Files, TemporaryNamesTellTheirWriter) {
    const auto name = platform::temporary_beside("/x/store.json").filename().string();
    EXPECT_EQ(platform::temporary_owner(name), ::getpid()) << name;
    EXPECT_EQ(platform::temporary_owner(".a.b.png.123-4-0123abcd.part"), 123);
    for (const char* other :
         {"store.json", ".store.json.tmp", "a.123-4-0123abcd.part", ".a.x-4-0123abcd.part",
          ".a.123-4-0123abc.part", ".a.123-4-0123ABCD.part", "..123-4-0123abcd.part",
          ".a.123-4-0123abcd"})
        EXPECT_FALSE(platform::temporary_owner(other).has_value()) << other;
}

TEST(Files, LeftoversOfEndedWritersAreRemovedAndFilesBeingWrittenStay) {
    Folder f, other;
    fs::create_directories(f.root / "Screenshots" / "deep");
    const pid_t dead = ended_process();
    const auto stale = [&](const fs::path& folder, const std::string& name, pid_t pid) {
        auto p = folder / fmt::format(".{}.{}-0-0123abcd.part", name, pid);
        touch(p);
        return p;
    };
    const auto a = stale(f.root, "store.json", dead);
    const auto b = stale(f.root / "Screenshots" / "deep", "1.png", dead);
    // A live process that started long after the file last changed is not its writer.
    const auto reused = stale(f.root / "Screenshots", "2.png", 1);
    const auto mine = stale(f.root / "Screenshots", "3.png", ::getpid());
    // A live process that was running when the file last changed may still be writing it.
    pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::sleep(30);
        ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto live = stale(f.root / "Screenshots", "4.png", sleeper);
    const auto user = f.root / "Screenshots" / ".notes.txt";
    touch(user);
    const auto linked = stale(other.root, "5.png", dead);
    fs::create_directory_symlink(other.root, f.root / "Screenshots" / "link");
    // `reused` was written "before" the first process started.
    fs::last_write_time(reused,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));

    // Without going down: the folder's own files only.
    EXPECT_EQ(platform::remove_stale_temporaries(f.root / "Screenshots", 0), 1u);
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(platform::remove_stale_temporaries(f.root), 2u);
    for (const fs::path& gone : {a, b, reused}) EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const fs::path& kept : {mine, live, user, linked}) EXPECT_TRUE(fs::exists(kept)) << kept;
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

// Moves by name between two folders: a name listed as a regular file is one rename relative to
// the folders; every other case is settled as move_file settles it, and nothing is replaced.
// The names in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Files, ACopyIntoPlaceIsWholeUnderItsNameOrNotThereAtAll) {
    Folder f;
    const fs::path source = f.root / "source.mp4";
    touch(source, std::string(3 << 20, 'v'));
    const fs::path out = f.root / "out";
    fs::create_directory(out);

    // A new name: the whole copy, with the bits of a new file under the umask.
    const mode_t mask = ::umask(027);
    auto copied = platform::copy_file_into_place(source, out / "a.mp4", platform::Existing::keep);
    ::umask(mask);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_TRUE(*copied);
    EXPECT_EQ(text_at(out / "a.mp4"), text_at(source));
    EXPECT_EQ(fs::status(out / "a.mp4").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A name that is taken: kept, or replaced whole.
    touch(out / "b.mp4", "old");
    copied = platform::copy_file_into_place(source, out / "b.mp4", platform::Existing::keep);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_FALSE(*copied);
    EXPECT_EQ(text_at(out / "b.mp4"), "old");
    copied = platform::copy_file_into_place(source, out / "b.mp4");
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_TRUE(*copied);
    EXPECT_EQ(text_at(out / "b.mp4"), text_at(source));

    // Refusals leave nothing behind: a link as the source, a FIFO, a folder that is not there.
    fs::create_symlink(source, f.root / "link.mp4");
    ASSERT_EQ(::mkfifo((f.root / "fifo.mp4").c_str(), 0600), 0);
    const struct {
        const char* what;
        fs::path from, to;
    } refused[] = {
        {"a link", f.root / "link.mp4", out / "c.mp4"},
        {"a FIFO", f.root / "fifo.mp4", out / "c.mp4"},
        {"no such folder", source, out / "missing" / "c.mp4"},
        {"no such source", f.root / "gone.mp4", out / "c.mp4"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        auto a = platform::copy_file_into_place(r.from, r.to);
        EXPECT_FALSE(a.ok());
    }
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"a.mp4", "b.mp4"}));

    // A copy cut short (here by a file size limit, as by a full disk): no partial file under
    // the name, and no temporary either. In a child, whose limit ends with it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto a = platform::copy_file_into_place(source, out / "d.mp4");
        ::_exit(a.ok() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"a.mp4", "b.mp4"}));
}

TEST(Files, AFinishedFileIsRenamedIntoPlace) {
    Folder f;
    const fs::path target = f.root / "1718000000000.gif";
    const fs::path finished = platform::temporary_beside(target);
    touch(finished, "GIF89a");
    auto placed = platform::rename_into_place(finished, target, platform::Existing::keep);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_TRUE(*placed);
    EXPECT_EQ(text_at(target), "GIF89a");
    EXPECT_FALSE(fs::exists(finished));

    const fs::path second = platform::temporary_beside(target);
    touch(second, "new");
    placed = platform::rename_into_place(second, target, platform::Existing::keep);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_FALSE(*placed);
    EXPECT_EQ(text_at(target), "GIF89a");
    placed = platform::rename_into_place(second, target);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_TRUE(*placed);
    EXPECT_EQ(text_at(target), "new");
    EXPECT_FALSE(platform::rename_into_place(f.root / "gone", target).ok());
}

TEST(Files, AFolderMoveRenamesByNameAndNeverReplacesAFile) {
    Folder f;
    const fs::path from = f.root / "from", to = f.root / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    using Text = std::optional<std::string>;
    struct Case {
        const char* name;
        Text source, there;  // the source's and the target's text before the move
        bool listed_regular;
        std::optional<platform::Moved> moved;  // nothing: the move fails
        const char* error;                     // part of the error when it fails
        Text source_after, there_after;
    };
    const Case cases[] = {
        {"plain.png", "a", {}, true, platform::Moved::renamed, "", {}, "a"},
        {"unlisted.png", "b", {}, false, platform::Moved::renamed, "", {}, "b"},
        {"taken.png", "mine", "theirs", true, {}, "a different file", "mine", "theirs"},
        {"same.png", "same", "same", true, platform::Moved::already_there, "", {}, "same"},
        {"gone.png", {}, {}, true, {}, "gone.png: No such file", {}, {}},
    };
    for (const auto& c : cases) {
        if (c.source) touch(from / c.name, *c.source);
        if (c.there) touch(to / c.name, *c.there);
    }
    fs::create_symlink(from / "plain.png", from / "link.png");

    platform::FolderMove mover(from, to);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto moved = mover.move(c.name, c.listed_regular);
        EXPECT_EQ(mover.source(), (from / c.name).string());
        EXPECT_EQ(mover.target(), (to / c.name).string());
        if (c.moved) {
            ASSERT_TRUE(moved) << moved.error();
            EXPECT_EQ(*moved, *c.moved);
        } else {
            ASSERT_FALSE(moved);
            EXPECT_NE(moved.error().find(c.error), std::string::npos) << moved.error();
        }
        EXPECT_EQ(text_at(from / c.name), c.source_after);
        EXPECT_EQ(text_at(to / c.name), c.there_after);
    }
    // A link is no capture of its own: it stays, and nothing arrives.
    auto link = mover.move("link.png", false);
    ASSERT_FALSE(link);
    EXPECT_NE(link.error().find("not a regular file"), std::string::npos) << link.error();
    EXPECT_TRUE(fs::is_symlink(from / "link.png"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "link.png")));

    // Into a folder that is not there: the move fails and the file stays.
    touch(from / "kept.png", "k");
    platform::FolderMove nowhere(from, f.root / "missing");
    EXPECT_FALSE(nowhere.move("kept.png", true));
    EXPECT_EQ(text_at(from / "kept.png"), "k");

    // To another file system: copied with its content, then the source removed.
    struct stat here {
    }, there{};
    if (::stat("/dev/shm", &there) == 0 && ::stat(f.root.c_str(), &here) == 0 &&
        here.st_dev != there.st_dev) {
        const fs::path across =
            fs::path("/dev/shm") / ("kelvo-folder-move-" + std::to_string(::getpid()));
        fs::create_directories(across);
        auto copied = platform::FolderMove(from, across).move("kept.png", true);
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(*copied, platform::Moved::copied);
        EXPECT_EQ(text_at(across / "kept.png"), "k");
        EXPECT_FALSE(fs::exists(from / "kept.png"));
        fs::remove_all(across);
    }
}
