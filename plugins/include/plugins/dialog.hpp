#pragma once
// The dialog plug-in: native message boxes, questions and file choosers. Its page script makes
// a page's alert() and confirm() native dialogs. What the user picks in a page's file chooser
// joins the pages' file-system scope for the rest of the run (a folder with everything beneath
// it, a file alone). Each call runs the dialog on the main thread;
// the blocking calls here must not be made from the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace fw::plugins {

enum class MessageKind { Info, Warning, Error };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
    std::string title;
    std::optional<std::filesystem::path> default_path;
    std::vector<FileFilter> filters;
    bool directory = false;
    bool multiple = false;
    std::string parent_label;  // window the dialog belongs to, when any
};

class DialogPlugin : public Plugin {
  public:
    virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
    virtual bool ask(const std::string& title, const std::string& text, MessageKind kind) = 0;
    virtual bool confirm(const std::string& title, const std::string& text, MessageKind kind) = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> save_file(
        const FileDialogOptions& options) = 0;
    virtual std::vector<std::filesystem::path> open_files(const FileDialogOptions& options) = 0;
#if KELVO_TEST_HOOKS
    // Test builds: queues the answer of the next dialog of a kind, which then shows no window.
    //   {"dialog": "message", "button": label}   pressed; without "button": closed
    //   {"dialog": "open"|"folder"|"save", "paths": [path, ...]}   chosen; none: cancelled
    // Message boxes are alerts, confirms and the message, ask and confirm calls.
    virtual base::Status script_answer(const Json& answer) = 0;
    // Every dialog shown since start, in order, with its title, text, buttons or options, and
    // the scripted answer it took (see dialog.cpp).
    virtual Json shown_dialogs() const = 0;
#endif
};

[[nodiscard]] std::unique_ptr<DialogPlugin> dialog_plugin();

}  // namespace fw::plugins
