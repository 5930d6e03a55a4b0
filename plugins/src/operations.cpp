/*
 * Builds the one table that lists the operations of the framework core and of the plug-ins side by
 * side. A fixed list of operation constants is turned row by row into `TableOperation` values, and
 * these fill a table that is built on first use and then shared read-only by its callers. An
 * operation enters the table only through a row here.
 */
#include "plugins/operations.hpp"

#include "fw/core_operations.hpp"

namespace fw::plugins::operations {

namespace {

// `core` is spelled from `fw::` because a bare `operations::` in here would find the enclosing
// `fw::plugins::operations` instead.
std::vector<TableOperation> rows() {
    namespace core = fw::operations;
    // Rows follow the constants' names alphabetically with `core::` ignored, so
    // `core::kPathBasename` stands between `kOsVersion` and `kStoreDelete`.
    return {
        operation_row(core::kAppFrameworkVersion),
        operation_row(core::kAppIdentifier),
        operation_row(core::kAppName),
        operation_row(core::kAppVersion),
        operation_row(kAutostartIsEnabled),
        operation_row(kDialogAsk),
        operation_row(kDialogConfirm),
        operation_row(kDialogOpen),
        operation_row(kDialogSave),
        operation_row(kFsCreate),
        operation_row(kFsExists),
        operation_row(kFsFstat),
        operation_row(kFsLstat),
        operation_row(kFsOpen),
        operation_row(kFsRead),
        operation_row(kFsReadDir),
        operation_row(kFsReadFile),
        operation_row(kFsReadTextFile),
        operation_row(kFsReadTextFileLines),
        operation_row(kFsReadTextFileLinesNext),
        operation_row(kFsSeek),
        operation_row(kFsSize),
        operation_row(kFsStat),
        operation_row(kFsWatch),
        operation_row(kFsWrite),
        operation_row(kGlobalShortcutIsRegistered),
        operation_row(kOsArch),
        operation_row(kOsExeExtension),
        operation_row(kOsFamily),
        operation_row(kOsLocale),
        operation_row(kOsPlatform),
        operation_row(kOsType),
        operation_row(kOsVersion),
        operation_row(core::kPathBasename),
        operation_row(core::kPathDirname),
        operation_row(core::kPathExtname),
        operation_row(core::kPathIsAbsolute),
        operation_row(core::kPathJoin),
        operation_row(core::kPathNormalize),
        operation_row(core::kPathResolve),
        operation_row(core::kPathResolveDirectory),
        operation_row(kStoreDelete),
        operation_row(kStoreEntries),
        operation_row(kStoreGet),
        operation_row(kStoreGetStore),
        operation_row(kStoreHas),
        operation_row(kStoreKeys),
        operation_row(kStoreLength),
        operation_row(kStoreLoad),
        operation_row(kStoreValues),
        operation_row(kUpdaterCheck),
        operation_row(core::kWebviewPosition),
        operation_row(core::kWebviewSize),
    };
}

}  // namespace

// The reference stays valid until static objects are destroyed at exit, so callers may keep it but
// must not use it from later destructors.
const OperationTable& operation_table() {
    // Concurrent first calls wait for a single construction; if it throws, the next call tries
    // again.
    static const OperationTable table(rows());
    return table;
}

}  // namespace fw::plugins::operations
