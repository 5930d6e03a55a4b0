#pragma once
// The plug-ins' operations that pages read an answer from, each bound to the C++ type of the
// answer (fw/contract.hpp), and the struct answers themselves: the operation builds its answer
// from the struct, and the pages' typings of the answers (web/src/bridge/pluginReplies.ts) are
// written from operation_table(), which holds the framework's own operations too
// (fw/core_operations.hpp). Builds with the test hooks check every answer of a listed operation
// against its row.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fw/command_table.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"

namespace fw::plugins::operations {

// ---- fs -------------------------------------------------------------------------------------

struct DirEntry {
    std::string name;
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;
    static constexpr auto fields() {
        return std::tuple{
            field("name", &DirEntry::name), field("isDirectory", &DirEntry::is_directory),
            field("isFile", &DirEntry::is_file), field("isSymlink", &DirEntry::is_symlink)};
    }
};

// What stat(2) says of a file; times in milliseconds since the epoch, null where the file
// system keeps no such time.
struct FileStat {
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;
    std::optional<std::int64_t> atime;
    std::optional<std::int64_t> birthtime;
    bool readonly = false;
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t nlink = 0;
    std::uint64_t rdev = 0;
    std::uint32_t blksize = 0;
    std::uint64_t blocks = 0;
    static constexpr auto fields() {
        return std::tuple{field("isFile", &FileStat::is_file),
                          field("isDirectory", &FileStat::is_directory),
                          field("isSymlink", &FileStat::is_symlink),
                          field("size", &FileStat::size),
                          field("mtime", &FileStat::mtime),
                          field("atime", &FileStat::atime),
                          field("birthtime", &FileStat::birthtime),
                          field("readonly", &FileStat::readonly),
                          field("mode", &FileStat::mode),
                          field("uid", &FileStat::uid),
                          field("gid", &FileStat::gid),
                          field("dev", &FileStat::dev),
                          field("ino", &FileStat::ino),
                          field("nlink", &FileStat::nlink),
                          field("rdev", &FileStat::rdev),
                          field("blksize", &FileStat::blksize),
                          field("blocks", &FileStat::blocks)};
    }
};

// A read from an open file: the bytes as base64 and how many there are.
struct FileRead {
    std::string data;
    std::int64_t nread = 0;
    static constexpr auto fields() {
        return std::tuple{field("data", &FileRead::data), field("nread", &FileRead::nread)};
    }
};

// Resource numbers (rid) name what an operation opened for the page.
inline constexpr OperationType<std::vector<DirEntry>> kFsReadDir{"plugin:fs|read_dir"};
inline constexpr OperationType<std::string> kFsReadFile{"plugin:fs|read_file"};  // base64
inline constexpr OperationType<std::string> kFsReadTextFile{"plugin:fs|read_text_file"};
inline constexpr OperationType<bool> kFsExists{"plugin:fs|exists"};
inline constexpr OperationType<FileStat> kFsStat{"plugin:fs|stat"};
inline constexpr OperationType<FileStat> kFsLstat{"plugin:fs|lstat"};
inline constexpr OperationType<FileStat> kFsFstat{"plugin:fs|fstat"};
inline constexpr OperationType<std::uint64_t> kFsSize{"plugin:fs|size"};
inline constexpr OperationType<FileRead> kFsRead{"plugin:fs|read"};
inline constexpr OperationType<std::uint64_t> kFsWrite{"plugin:fs|write"};
inline constexpr OperationType<std::uint64_t> kFsSeek{"plugin:fs|seek"};
inline constexpr OperationType<std::uint32_t> kFsOpen{"plugin:fs|open"};
inline constexpr OperationType<std::uint32_t> kFsCreate{"plugin:fs|create"};
inline constexpr OperationType<std::uint32_t> kFsReadTextFileLines{
    "plugin:fs|read_text_file_lines"};
// The next line (null at the end) and whether the end has been reached.
inline constexpr OperationType<std::tuple<std::optional<std::string>, bool>>
    kFsReadTextFileLinesNext{"plugin:fs|read_text_file_lines_next"};
inline constexpr OperationType<std::uint32_t> kFsWatch{"plugin:fs|watch"};

// ---- dialog ---------------------------------------------------------------------------------

inline constexpr OperationType<bool> kDialogAsk{"plugin:dialog|ask"};
inline constexpr OperationType<bool> kDialogConfirm{"plugin:dialog|confirm"};
// The chosen path, or null when the user cancelled.
inline constexpr OperationType<std::optional<std::string>> kDialogSave{"plugin:dialog|save"};
// One path, several with `multiple`, or null when the user cancelled.
inline constexpr OperationType<Union<std::string, std::vector<std::string>, std::nullptr_t>>
    kDialogOpen{"plugin:dialog|open"};

// ---- os, autostart, global shortcuts --------------------------------------------------------

inline constexpr OperationType<std::string> kOsPlatform{"plugin:os|platform"};
inline constexpr OperationType<std::string> kOsFamily{"plugin:os|family"};
inline constexpr OperationType<std::string> kOsType{"plugin:os|os_type"};
inline constexpr OperationType<std::string> kOsVersion{"plugin:os|version"};
inline constexpr OperationType<std::string> kOsArch{"plugin:os|arch"};
// BCP 47, or null when the locale names no language.
inline constexpr OperationType<std::optional<std::string>> kOsLocale{"plugin:os|locale"};
inline constexpr OperationType<std::string> kOsExeExtension{"plugin:os|exe_extension"};
inline constexpr OperationType<bool> kAutostartIsEnabled{"plugin:autostart|is_enabled"};
inline constexpr OperationType<bool> kGlobalShortcutIsRegistered{
    "plugin:global-shortcut|is_registered"};

// ---- store ----------------------------------------------------------------------------------

// The value (any JSON) and whether the key exists.
inline constexpr OperationType<std::tuple<Json, bool>> kStoreGet{"plugin:store|get"};
inline constexpr OperationType<bool> kStoreHas{"plugin:store|has"};
inline constexpr OperationType<bool> kStoreDelete{"plugin:store|delete"};
inline constexpr OperationType<std::vector<std::string>> kStoreKeys{"plugin:store|keys"};
inline constexpr OperationType<std::vector<Json>> kStoreValues{"plugin:store|values"};
inline constexpr OperationType<std::vector<std::tuple<std::string, Json>>> kStoreEntries{
    "plugin:store|entries"};
inline constexpr OperationType<std::uint64_t> kStoreLength{"plugin:store|length"};
inline constexpr OperationType<std::uint32_t> kStoreLoad{"plugin:store|load"};
// The store's resource number, or null when the page has not loaded it.
inline constexpr OperationType<std::optional<std::uint32_t>> kStoreGetStore{
    "plugin:store|get_store"};

// ---- updater --------------------------------------------------------------------------------

// An update a check found; `rid` names it for the download and the install.
struct FoundUpdate {
    std::uint32_t rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    JsonObject raw_json;  // the manifest as it was read
    static constexpr auto fields() {
        return std::tuple{field("rid", &FoundUpdate::rid),
                          field("currentVersion", &FoundUpdate::current_version),
                          field("version", &FoundUpdate::version),
                          field("date", &FoundUpdate::date),
                          field("body", &FoundUpdate::body),
                          field("rawJson", &FoundUpdate::raw_json)};
    }
};
inline constexpr OperationType<std::optional<FoundUpdate>> kUpdaterCheck{"plugin:updater|check"};

// Every operation above and the framework's own, sorted by name.
const OperationTable& operation_table();

}  // namespace fw::plugins::operations
