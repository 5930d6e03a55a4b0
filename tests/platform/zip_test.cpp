// Zip unpacking: every compression method the installs meet, run bits, and archives that try to
// write outside the folder or carry damaged data.
#include "platform/zip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fakes/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = kelvo::platform::zip;
using kelvo::fakes::ZipEntry;

// Gives each test a scratch folder of its own, with "out" as the place to unpack into. The archive
// and the files planted around "out" lie beside it, so a write that escapes "out" by a level stays
// inside the scratch folder and can be seen.
class Zip : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test name keep test programs running at the same time apart.
        // Whatever an aborted run left under the same name is removed first.
        root_ = fs::temp_directory_path() /
                ("kelvo-zip-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path archive(const std::vector<ZipEntry>& entries) {
        // Each call uses this one path, so a path returned earlier names whatever archive was
        // written last.
        const fs::path p = root_ / "a.zip";
        kelvo::fakes::write_zip(p, entries);
        return p;
    }
    static std::string read(const fs::path& p) {
        // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
        // string.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every path below the folder, relative, sorted.
    std::vector<std::string> listing(const fs::path& dir) const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(fs::relative(e.path(), dir).string());
        // The iterator promises no order, so the paths are sorted before tests compare them with a
        // fixed list. Folders are listed as well as files.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
};

// The same length and seed give the same text, so tests call it again for the expected content
// instead of keeping a copy.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        // The arithmetic wraps at 32 bits on purpose. The letter is picked from the upper half
        // because the low bits of such a generator repeat quickly. With seed 0, x starts at 1 and
        // becomes 1103527590; its upper half, 16838, leaves 10 modulo 14, which picks the "a".
        x = x * 1103515245u + 12345u;
        // Compressible but not trivial.
        s[i] = static_cast<char>("ffmpeg-binary "[(x >> 16) % 14]);
    }
    return s;
}

TEST_F(Zip, EveryMethodUnpacksWithItsFoldersAndRunBits) {
    const std::string big = pattern(3 << 20, 1);  // several buffers' worth
    // Modes are octal and include the file type: 040755 is a folder, 0100755 a program, 0100644 a
    // plain file. Only the top folder has an entry of its own; "bin", "doc" and "nested" have to
    // be created from the paths of the files in them.
    auto a = archive({
        {"ffmpeg-7/", "", ZipEntry::stored, 040755},
        {"ffmpeg-7/bin/ffmpeg", big, ZipEntry::zstd, 0100755},
        {"ffmpeg-7/bin/ffprobe", pattern(70000, 2), ZipEntry::bzip2, 0100755},
        {"ffmpeg-7/doc/readme.txt", "read me\n", ZipEntry::deflate, 0100644},
        {"ffmpeg-7/doc/empty", "", ZipEntry::zstd, 0100644},
        {"ffmpeg-7/LICENSE", "plain", ZipEntry::stored},
        {"./ffmpeg-7//doc/./nested/deep.bin", pattern(1000, 3), ZipEntry::deflate},
    });
    auto r = zip::extract(a, root_ / "out");
    ASSERT_TRUE(r.ok()) << r.error().detail;
    const fs::path top = root_ / "out" / "ffmpeg-7";
    EXPECT_EQ(read(top / "bin" / "ffmpeg"), big);
    EXPECT_EQ(read(top / "bin" / "ffprobe"), pattern(70000, 2));
    EXPECT_EQ(read(top / "doc" / "readme.txt"), "read me\n");
    EXPECT_EQ(read(top / "doc" / "empty"), "");
    EXPECT_EQ(read(top / "LICENSE"), "plain");
    // The "." parts and the doubled slash in the entry's name vanish, so the file lands in the
    // same "doc" folder as the others.
    EXPECT_EQ(read(top / "doc" / "nested" / "deep.bin"), pattern(1000, 3));
    EXPECT_EQ(::access((top / "bin" / "ffmpeg").c_str(), X_OK), 0);
    EXPECT_EQ(::access((top / "bin" / "ffprobe").c_str(), X_OK), 0);
    EXPECT_NE(::access((top / "doc" / "readme.txt").c_str(), X_OK), 0);
    EXPECT_NE(::access((top / "LICENSE").c_str(), X_OK), 0);  // made elsewhere: no run bit
}

TEST_F(Zip, ModesAreSetWhateverTheUmaskAndAnOpenArchiveUnpacksFromItsStart) {
    // The archive asks for 0777 and 0666, wider than what is expected on disk: only the run bit is
    // taken over, giving 0755 or 0644. The third entry has no mode at all.
    auto a = archive({{"top/bin/server", "run me", ZipEntry::deflate, 0100777},
                      {"top/lib/data", "data", ZipEntry::stored, 0100666},
                      {"top/plain", "plain", ZipEntry::deflate}});
    // An open archive whose position is anywhere (a verified download just read back).
    const int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 17 is just a position other than the start. The same descriptor is then unpacked three
    // times, so each round also begins wherever the previous one left it.
    ASSERT_EQ(::lseek(fd, 17, SEEK_SET), 17);
    struct Case {
        mode_t umask;
    };
    // A file created with 0755 under umask 077 would end up as 0700, so the same result in all
    // three rounds means the mode does not depend on the umask.
    for (const Case& k : {Case{002}, Case{022}, Case{077}}) {
        SCOPED_TRACE(k.umask);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        // The umask belongs to the whole process. It is put back before the first assertion,
        // because a failed ASSERT leaves the test at once and later tests would inherit the
        // changed value.
        const mode_t before = ::umask(k.umask);
        auto r = zip::extract(fd, "a.zip", root_ / "out");
        ::umask(before);
        ASSERT_TRUE(r.ok()) << r.error().detail;
        auto mode = [&](const char* name) {
            // Zeroed so that a missing file yields mode 0 and fails the comparison.
            struct stat st {};
            ::lstat((root_ / "out" / name).c_str(), &st);
            // Drops the file type but keeps the setuid, setgid and sticky bits, so these must be
            // absent too: 0100755 becomes 0755.
            return st.st_mode & 07777;
        };
        EXPECT_EQ(mode("top"), 0755u);
        EXPECT_EQ(mode("top/bin"), 0755u);
        EXPECT_EQ(mode("top/bin/server"), 0755u);
        EXPECT_EQ(mode("top/lib/data"), 0644u);
        EXPECT_EQ(mode("top/plain"), 0644u);
        EXPECT_EQ(read(root_ / "out" / "top" / "bin" / "server"), "run me");
    }
    // The descriptor stays the caller's.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    ::close(fd);
}

TEST_F(Zip, ProgressComesPerEntryAndCanStopBeforeTheNext) {
    auto a = archive({{"top/", "", ZipEntry::stored, 040755},
                      {"top/a.bin", pattern(5000, 4), ZipEntry::zstd},
                      {"top/b.bin", "b"},
                      {"top/c.bin", "c"}});
    std::vector<std::string> seen;
    // The first callback is asked before an entry, with the number already done, and its answer
    // decides whether to go on. The second is told after an entry, with that one counted.
    zip::Progress all{[&](std::uint64_t i, std::uint64_t n) {
                          seen.push_back(fmt::format("before {}/{}", i, n));
                          return true;
                      },
                      [&](std::uint64_t done, std::uint64_t n) {
                          seen.push_back(fmt::format("after {}/{}", done, n));
                      }};
    ASSERT_TRUE(zip::extract(a, root_ / "out", {}, all).ok());
    // The folder entry counts like a file, hence four entries, and each "after" comes before the
    // next "before".
    EXPECT_EQ(seen,
              (std::vector<std::string>{"before 0/4", "after 1/4", "before 1/4", "after 2/4",
                                        "before 2/4", "after 3/4", "before 3/4", "after 4/4"}));

    // Stopped before the third entry: the first two are written, nothing after.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    // The numbers start at 0: the callback agrees for 0 and 1 and refuses at 2. The second
    // callback is left empty, which extract must accept.
    zip::Progress stop{[](std::uint64_t i, std::uint64_t) { return i < 2; }, {}};
    auto r = zip::extract(a, root_ / "out", {}, stop);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zip::Error::Kind::cancelled);
    // Entries finished before the stop stay on disk; cancelling does not undo them.
    EXPECT_EQ(listing(root_ / "out"), (std::vector<std::string>{"top", "top/a.bin"}));

    // An archive without entries tells nothing.
    seen.clear();
    ASSERT_TRUE(zip::extract(archive({}), root_ / "out", {}, all).ok());
    EXPECT_TRUE(seen.empty());
}

TEST_F(Zip, EntriesThatLeadOutOfTheFolderAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        ZipEntry hostile;
        std::string says;
    };
    // Each text is only part of the expected message. For the link entry the content is its
    // target, and method 7 is cast in because the enum is used here only for methods the writer
    // knows.
    const std::vector<Case> cases = {
        {{"../../escape.txt", "x"}, "leads out of the folder"},
        {{"top/../../escape.txt", "x"}, "leads out of the folder"},
        {{"/tmp/kelvo-absolute.txt", "x"}, "is an absolute path"},
        {{"top/link", "/etc", ZipEntry::stored, 0120777}, "is a symbolic link"},
        {{"top/fifo", "", ZipEntry::stored, 010644}, "is not a file or folder"},
        {{"./", "", ZipEntry::stored}, "names no file"},
        {{"top/tokenized", "x", static_cast<ZipEntry::Method>(7)}, "compression method 7"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hostile.name);
        fs::remove_all(root_ / "out");
        // Unpacking one level deeper keeps escapes observable: from "out/sub", "../../escape.txt"
        // would land in the scratch folder itself and "top/../../escape.txt" in "out", both
        // covered by the listing below.
        fs::create_directories(root_ / "out" / "sub");
        // A harmless entry first: the check comes before any write.
        auto a = archive({{"top/bin/ffmpeg", "ok", ZipEntry::deflate, 0100755}, k.hostile});
        auto r = zip::extract(a, root_ / "out" / "sub");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, zip::Error::Kind::unpack);
        EXPECT_NE(r.error().detail.find(k.says), std::string::npos) << r.error().detail;
        // The exact list also proves that the harmless first entry was not written.
        EXPECT_EQ(listing(root_), (std::vector<std::string>{"a.zip", "out", "out/sub"}));
    }
    // The absolute path lies outside the scratch folder, where the listing cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/kelvo-absolute.txt"));
}

TEST_F(Zip, ALinkAlreadyInTheFolderIsNotFollowed) {
    fs::create_directories(root_ / "elsewhere");
    // The link has the name of the entry's parent folder, so following it would put "planted.txt"
    // into "elsewhere".
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "out" / "top");
    auto r = zip::extract(archive({{"top/planted.txt", "x"}}), root_ / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    // Nor is a file replaced through a link of the same name.
    fs::remove(root_ / "out" / "top");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything is unpacked.
    std::ofstream(root_ / "elsewhere" / "target") << "keep";
    fs::create_symlink(root_ / "elsewhere" / "target", root_ / "out" / "file");
    r = zip::extract(archive({{"file", "overwritten"}}), root_ / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(read(root_ / "elsewhere" / "target"), "keep");
}

TEST_F(Zip, DamagedDataFailsTheEntry) {
    struct Case {
        std::vector<ZipEntry> entries;
        std::string says;
    };
    // The value 0x1234 gives an entry a checksum that does not fit its content, once for each
    // decompressing method. In the last case both entries are sound, but a repeated name is
    // refused rather than letting the second replace the first.
    const std::vector<Case> cases = {
        {{{"bad.zst", pattern(5000, 4), ZipEntry::zstd, std::nullopt, 0x1234u}}, "CRC"},
        {{{"bad.def", pattern(5000, 5), ZipEntry::deflate, std::nullopt, 0x1234u}}, "CRC"},
        {{{"bad.bz2", pattern(5000, 6), ZipEntry::bzip2, std::nullopt, 0x1234u}}, "CRC"},
        {{{"twice", "a", ZipEntry::stored}, {"twice", "b", ZipEntry::stored}}, "twice"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.entries.front().name);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        auto r = zip::extract(archive(k.entries), root_ / "out");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, zip::Error::Kind::unpack);
        // All cases share one error kind, so only the message tells which check failed.
        EXPECT_NE(r.error().detail.find(k.says), std::string::npos) << r.error().detail;
    }
}

TEST_F(Zip, FilesThatAreNoArchiveAndArchivesTooLarge) {
    std::ofstream(root_ / "page.zip") << "<!doctype html><html><body>Not found</body></html>";
    auto r = zip::extract(root_ / "page.zip", root_ / "out");
    ASSERT_FALSE(r.ok());
    // The file exists and can be opened, so the error is about reading it as an archive; a missing
    // file gives the other kind.
    EXPECT_EQ(r.error().kind, zip::Error::Kind::read);

    r = zip::extract(root_ / "missing.zip", root_ / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zip::Error::Kind::open);
    // On Linux a plain open for reading succeeds on a folder, yet the kind expected is the same as
    // for a missing file.
    r = zip::extract(root_ / "out", root_ / "out");  // a folder
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zip::Error::Kind::open);

    auto a = archive({{"one", pattern(600, 1)}, {"two", pattern(600, 2)}});
    // Each file of 600 bytes would fit alone; it is their sum, 1200, that passes the limit of
    // 1000.
    r = zip::extract(a, root_ / "out", {.max_total_bytes = 1000});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().detail.find("more than 1000 bytes"), std::string::npos);
    r = zip::extract(a, root_ / "out", {.max_entries = 1});
    ASSERT_FALSE(r.ok());
    // Checked after both refusals: not even the first entry, which is within either limit, was
    // left behind.
    EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

}  // namespace
