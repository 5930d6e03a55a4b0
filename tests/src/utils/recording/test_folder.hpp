/*
 * Derives one directory path from prefix, process id and test name; the constructor empties it,
 * script() writes beneath it and listing() reads it back.
 */
#pragma once
// A fresh folder per test, removed afterwards, with executable scripts and listings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelvo::testing {

namespace fs = std::filesystem;

class Folder {
  public:
    explicit Folder(std::string prefix = "kelvo-ffmpeg-") : prefix_(std::move(prefix)) {
        // current_test_info() is null outside a running test, so construct this inside one. Two
        // folders alive in one test need different prefixes, or the second wipes the first.
        path_ = fs::temp_directory_path() /
                (prefix_ + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // An executable shell script.
    fs::path script(const fs::path& relative, const std::string& body, unsigned mode = 0755) const {
        const fs::path p = path_ / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream closes with this statement, so the text is written out before the
        // script can run.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), mode);
        return p;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(path_))
            out.push_back(fs::relative(e.path(), path_).string());
        // Iteration order is unspecified. Directories count too: bin/x yields "bin", "bin/x".
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::string prefix_;
    fs::path path_;
};

}  // namespace kelvo::testing
