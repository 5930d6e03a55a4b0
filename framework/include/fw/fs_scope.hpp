#pragma once
// The pages' file-system scope: the one rule for every path that a page names. The framework
// holds it (the local-file scheme serves what it allows); the file-system and store plug-ins and
// the program's own commands check their paths against it.
#include <filesystem>

#include "base/result.hpp"

namespace fw {

// Allow and deny patterns over canonical absolute paths ("/home/u/.config/app/**"); a deny
// outranks an allow; a path is tested after symbolic links and ".." are resolved, so a link
// inside the scope cannot reach outside it. Thread-safe; only grows at run time.
class FsScope {
  public:
    enum class Follow { All, ExceptLast };
    // What is done with the path: anything (read, write, remove), or only a look at the entry
    // (whether it exists, its type and size, a folder's names). A look may also reach the
    // scope's look-only paths: folders that only the program writes, whose files pages may see
    // but never change.
    enum class Use { Any, Look };

    virtual ~FsScope() = default;
    virtual bool allows(const std::filesystem::path& path) const = 0;
    // The same test for a path whose links and ".." are resolved already (a listing's entries
    // below a checked folder); a scope that cannot skip that step resolves it once more.
    virtual bool allows_resolved(const std::filesystem::path& resolved) const {
        return allows(resolved);
    }
    // Whether something that the scope denies lies at or beneath the resolved folder: a page
    // may then neither remove the folder with all it holds nor move it elsewhere.
    virtual bool holds_denied(const std::filesystem::path& resolved) const {
        (void)resolved;
        return false;
    }
    // The one rule for every path that a page names, wherever it is used (the file-system and
    // store plug-ins, the program's own commands): an absolute path without NUL, resolved with
    // its links (the last one too, unless ExceptLast: the entry itself is meant) and "..",
    // inside the scope. The result is the resolved path, the one to work on, so that a link
    // swapped in later cannot redirect the work; a refusal reads "forbidden path: ..." and names
    // the path as given and where it leads.
    virtual base::Result<std::filesystem::path> check(const std::filesystem::path& path,
                                                      Follow follow = Follow::All,
                                                      Use use = Use::Any) const = 0;
    // Adds a folder and everything beneath it for the rest of the run.
    virtual base::Status allow_directory(const std::filesystem::path& dir) = 0;
    // Adds one file (a file the user chose in a dialog) for the rest of the run.
    virtual base::Status allow_file(const std::filesystem::path& file) = 0;
};

}  // namespace fw
