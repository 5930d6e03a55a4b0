// The dialog plug-in: GTK message dialogs and file choosers, shown on the main thread without
// blocking its loop (each dialog answers through its "response" signal). The blocking native
// calls wait on their own thread for that answer. A page's alert() and confirm() become native
// dialogs through the webview's script-dialog hook, so confirm() still returns the user's choice
// synchronously to the page.
#include "plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "fw/plugin_host.hpp"
#include "plugin_support.hpp"
#include "plugins/fs.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "fw::plugins::dialog";

// Decides the stock button set and the response ids in show_message, and the wording a page's call
// may override. Ok has no refusing button, so closing such a box by other means still counts as
// false.
enum class Buttons { Ok, OkCancel, YesNo };

// One message box, whichever way it was asked for. The native calls below fill it by position, so
// a new or moved field has to be matched in their initialiser lists.
struct MessageSpec {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
    bool question = false;  // a question icon unless a kind was asked for
    Buttons buttons = Buttons::Ok;
    // One label is enough to give up the toolkit's stock buttons; show_message then adds the
    // buttons itself and fills in a default for the other.
    std::optional<std::string> accept_label, reject_label;
    // Empty means no parent, and the dialog is centred on the screen.
    std::string parent_label;
};

// The answer of one dialog, given once: by a button, or as a refusal when the dialog is
// destroyed without one (its window went away).
struct Pending {
    std::function<void(bool)> done;
    // The response handler answers and then destroys the dialog, which fires "destroy" and calls
    // this again with false. After a click on OK, answer(true) runs the callback and the later
    // answer(false) returns at the first check.
    void answer(bool accepted) {
        if (!done) return;
        auto fn = std::move(done);
        // A moved-from std::function is in an unspecified state, so it is cleared explicitly. This
        // happens before the call, so that a callback which ends up here again finds nothing to
        // run.
        done = nullptr;
        fn(accepted);
    }
};

// The GTK window of a label, when it exists and is shown (a hidden parent would hide the
// dialog's placement too). Main thread.
GtkWindow* parent_window(const AppHandle& app, const std::string& label) {
    if (label.empty()) return nullptr;
    auto w = app.get_window(label);
    if (!w) return nullptr;
    auto* widget = static_cast<GtkWidget*>(host::native_window(*w));
    // Each failed check yields no parent instead of an error, and the dialog still opens on its
    // own.
    if (!widget || !GTK_IS_WINDOW(widget) || !gtk_widget_get_visible(widget)) return nullptr;
    return GTK_WINDOW(widget);
}

// An overlay parent, which stays above every other window, keeps below the dialog instead.
void keep_parent_below(const AppHandle& app, const std::string& label, GtkWidget* dialog) {
    if (label.empty()) return;
    if (auto w = app.get_window(label)) host::keep_below(*w, dialog);
}

// Warning and error win over the question flag: a question of kind Warning gets the warning icon,
// and only Info with the flag set becomes a question. The test record uses the same function, so
// it names the kind the window would show.
GtkMessageType message_type(const MessageSpec& spec) {
    switch (spec.kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return spec.question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
}

// The icon of the message's kind beside its text. GTK 3 no longer draws one for the message
// type; a message box without it does not say at a glance whether it informs, asks or warns.
void add_kind_icon(GtkWidget* dialog, GtkMessageType type) {
    // The icon theme's own pictures of the four kinds.
    const char* name = type == GTK_MESSAGE_WARNING    ? "dialog-warning"
                       : type == GTK_MESSAGE_ERROR    ? "dialog-error"
                       : type == GTK_MESSAGE_QUESTION ? "dialog-question"
                                                      : "dialog-information";
    // The message area holds the texts; its parent is the horizontal box in which the icon
    // belongs.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* row = gtk_widget_get_parent(area);
    // If the toolkit lays the dialog out differently, the message is shown without an icon.
    if (!GTK_IS_BOX(row)) return;
    GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
    // Keeps the icon level with the first line when the text runs over several.
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    // pack_start puts the image after the text that is already there, so it is moved to position
    // 0.
    gtk_box_reorder_child(GTK_BOX(row), image, 0);
}

// Main thread.
void show_message(const AppHandle& app, const MessageSpec& spec, std::function<void(bool)> done) {
    // No widget can be made without a display. The refusal is given at once, since a thread or a
    // page may be waiting for done.
    if (!gdk_display_get_default()) {
        base::log::error(kTarget, "no display for the dialog \"{}\"", spec.text);
        done(false);
        return;
    }
    GtkWindow* parent = parent_window(app, spec.parent_label);
    // With YesNo, an accept label "Delete" and no reject label, the stock set becomes NONE and the
    // buttons added below are "_No" and "Delete".
    bool custom = spec.accept_label || spec.reject_label;
    GtkButtonsType stock = GTK_BUTTONS_NONE;
    if (!custom) {
        stock = spec.buttons == Buttons::Ok         ? GTK_BUTTONS_OK
                : spec.buttons == Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                    : GTK_BUTTONS_YES_NO;
    }
    // The text goes in as an argument to "%s", so a percent sign in it is shown as it is and not
    // read as a format. Being destroyed with its parent is what leads a closed parent window to
    // the "destroy" handler below.
    GtkWidget* dlg = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(spec), stock, "%s", spec.text.c_str());
    add_kind_icon(dlg, message_type(spec));
    // These are the ids GTK gives its own stock buttons, so one response handler serves both stock
    // and custom labels.
    const gint accept = spec.buttons == Buttons::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
    const gint reject = spec.buttons == Buttons::YesNo ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL;
    if (custom) {
        // A plain Ok box has nothing to refuse, so a reject label set on it is ignored. Otherwise
        // the refusing button goes in first and the accepting one last, the order in which the
        // test record lists them too.
        if (spec.buttons != Buttons::Ok) {
            const char* fallback = spec.buttons == Buttons::YesNo ? "_No" : "_Cancel";
            gtk_dialog_add_button(
                GTK_DIALOG(dlg), spec.reject_label ? spec.reject_label->c_str() : fallback, reject);
        }
        const char* fallback = spec.buttons == Buttons::YesNo ? "_Yes" : "_OK";
        gtk_dialog_add_button(GTK_DIALOG(dlg),
                              spec.accept_label ? spec.accept_label->c_str() : fallback, accept);
    }
    // Makes Enter accept. GTK looks for the button with this response among those already in the
    // dialog, so this has to follow the adding of the buttons.
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), accept);
    std::string title = spec.title.empty() ? app.config().identity.product_name : spec.title;
    gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
    if (!parent) gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    if (parent) keep_parent_below(app, spec.parent_label, dlg);

    // The dialog owns this object through its data entry and frees it when it is finalized. Both
    // handlers get the bare pointer, which stays valid because they run while the dialog still
    // exists.
    auto* pending = new Pending{std::move(done)};
    g_object_set_data_full(G_OBJECT(dlg), "kelvo-pending", pending,
                           [](gpointer p) { delete static_cast<Pending*>(p); });
    // Any other response, such as Escape or the window's close button, counts as a refusal.
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         static_cast<Pending*>(p)->answer(response == GTK_RESPONSE_OK ||
                                                          response == GTK_RESPONSE_YES);
                         // Must come after the answer: destroying first would run the "destroy"
                         // handler, and its false would take the place of the user's choice.
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    g_signal_connect(dlg, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<Pending*>(p)->answer(false);
                     }),
                     pending);
    // show_all, because the icon added by hand starts out hidden like any new GTK 3 widget.
    gtk_widget_show_all(dlg);
    gtk_window_present(GTK_WINDOW(dlg));
}

// There is no mode for folders: choosing one is Open with the options' directory flag set.
enum class ChooserMode { Save, Open };

// GTK matches these patterns with regard to case, so each extension is added in lower and in upper
// case. "Png" gives "*.png" and "*.PNG", though a file ending in ".Png" matches neither; "7" is
// the same in both and is added once. Extensions are expected without their leading dot.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (auto& ext : f.extensions) {
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            std::string lower, upper;
            for (char c : ext) {
                // The cast matters for bytes above 127: where char is signed they would be
                // negative, which std::tolower and std::toupper do not accept.
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
            if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Keeps the same rule of a single answer as Pending, with an empty list standing for a cancelled
// chooser.
struct ChooserPending {
    std::function<void(std::vector<fs::path>)> done;
    void answer(std::vector<fs::path> chosen) {
        if (!done) return;
        auto fn = std::move(done);
        done = nullptr;
        fn(std::move(chosen));
    }
};

// Where a chooser starts when the page names no folder of its own: the user's Pictures
// folder (as the desktop names it, else ~/Pictures), else the home folder; never the process's
// working folder, which means nothing to the user.
fs::path default_folder() {
    // With an error code, is_directory does not throw; a folder that cannot be examined counts as
    // not there.
    std::error_code ec;
    fs::path home = g_get_home_dir();
    // Null when the desktop names no such folder, which becomes an empty path and is passed over
    // below.
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    // A Pictures folder set to the home folder itself is how the desktop's settings switch it off,
    // so that value is skipped too. With nothing named and a home of /home/user, the one candidate
    // left is /home/user/Pictures, taken if it exists.
    for (const fs::path& pictures : {named ? fs::path(named) : fs::path(), home / "Pictures"})
        if (!pictures.empty() && pictures != home && fs::is_directory(pictures, ec))
            return pictures;
    return home;
}

// The chooser's folder and name from the page's default path; a relative path lies in the
// default folder.
void start_at(GtkFileChooser* chooser, ChooserMode mode, const std::optional<fs::path>& given) {
    std::error_code ec;
    const fs::path start = given.value_or(fs::path());
    // "trip/a.png" becomes trip/a.png beneath the user's Pictures folder, or beneath home when
    // there is none.
    const fs::path full = start.is_absolute() ? start : default_folder() / start;
    // An existing folder is simply opened, with no file name suggested, even when saving.
    if (!start.empty() && fs::is_directory(full, ec)) {
        gtk_file_chooser_set_current_folder(chooser, full.c_str());
        return;
    }
    // A path whose folder is missing loses the folder but keeps its name. Saving to
    // "/no/such/out.png" opens the default folder and still suggests out.png.
    const bool in_folder = !start.empty() && fs::is_directory(full.parent_path(), ec);
    // The temporary paths behind both c_str() calls live until the end of this full expression, so
    // the pointer is valid for the whole call.
    gtk_file_chooser_set_current_folder(
        chooser, in_folder ? full.parent_path().c_str() : default_folder().c_str());
    // A path ending in a slash has no file name, so there is nothing to suggest or select.
    if (start.empty() || !start.has_filename()) return;
    // A suggested name need not exist yet, while set_filename selects a file in the list; for
    // opening, the path is therefore used only if something is there.
    if (mode == ChooserMode::Save)
        gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    else if (fs::exists(full, ec))
        gtk_file_chooser_set_filename(chooser, full.c_str());
}

// Main thread. done gets the chosen paths, empty when cancelled. The toolkit's own chooser
// window (not the portal's), so that an overlay parent can keep below it.
void show_chooser(const AppHandle& app, ChooserMode mode, const FileDialogOptions& o,
                  std::function<void(std::vector<fs::path>)> done) {
    // As with a message, the answer is given at once so that the caller is not left waiting; the
    // empty list reads as cancelled.
    if (!gdk_display_get_default()) {
        base::log::error(kTarget, "no display for the file chooser");
        done({});
        return;
    }
    // Save is tested first here and in the texts below, so the directory flag has no effect on it.
    GtkFileChooserAction action = mode == ChooserMode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.directory             ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The toolkit's own words, in the user's language.
    const char* gtk = "gtk30";
    // g_dgettext hands back the English text when there is no translation, so title and accept are
    // not null.
    const char* title = !o.title.empty()            ? o.title.c_str()
                        : mode == ChooserMode::Save ? g_dgettext(gtk, "Save File")
                        : o.directory               ? g_dgettext(gtk, "Select Folder")
                                                    : g_dgettext(gtk, "Open File");
    const char* accept = mode == ChooserMode::Save ? g_dgettext(gtk, "_Save")
                         : o.directory             ? g_dgettext(gtk, "_Select")
                                                   : g_dgettext(gtk, "_Open");
    GtkWindow* parent = parent_window(app, o.parent_label);
    GtkWidget* dlg =
        gtk_file_chooser_dialog_new(title, parent, action, g_dgettext(gtk, "_Cancel"),
                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_position(GTK_WINDOW(dlg),
                            parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    // The chooser itself asks before an existing file is replaced, and the accept response arrives
    // once the user has agreed.
    if (mode == ChooserMode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK does not allow several files in the save action, so the flag is looked at for opening
    // alone. It applies to folders as well as files.
    if (mode == ChooserMode::Open && o.multiple)
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
    start_at(chooser, mode, o.default_path);
    add_filters(chooser, o.filters);

    // Owned by the dialog in the same way as the Pending of a message box.
    auto* pending = new ChooserPending{std::move(done)};
    g_object_set_data_full(G_OBJECT(dlg), "kelvo-pending", pending,
                           [](gpointer p) { delete static_cast<ChooserPending*>(p); });
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         std::vector<fs::path> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The list and each name in it belong to the caller: every name is
                             // copied into a path and freed, then the list itself. Choices with no
                             // local path are left out by GTK, so an accepted chooser can still
                             // give an empty list, which reads as cancelled.
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* it = names; it; it = it->next) {
                                 chosen.emplace_back(static_cast<char*>(it->data));
                                 g_free(it->data);
                             }
                             g_slist_free(names);
                         }
                         // Answered before the destroy for the same reason as in show_message: the
                         // "destroy" handler would otherwise report a cancel first.
                         static_cast<ChooserPending*>(p)->answer(std::move(chosen));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    g_signal_connect(dlg, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         static_cast<ChooserPending*>(p)->answer({});
                     }),
                     pending);
    if (parent) keep_parent_below(app, o.parent_label, dlg);
    gtk_widget_show(dlg);
    gtk_window_present(GTK_WINDOW(dlg));
}

// A missing or null kind is Info. The words are matched exactly, so "Warning" with a capital is an
// error, as is a value that is not text.
base::Result<MessageKind> parse_kind(const Json* kind) {
    if (!kind || kind->is_null()) return MessageKind::Info;
    if (kind->is_string()) {
        auto k = kind->get<std::string>();
        if (k == "info") return MessageKind::Info;
        if (k == "warning") return MessageKind::Warning;
        if (k == "error") return MessageKind::Error;
    }
    return base::err(support::field::invalid("kind", R"("info", "warning" or "error")", *kind));
}

// Every field may be left out; the first one of the wrong type ends the parsing with its error.
// parent_label is not read from the page's options: invoke sets it from the calling window.
base::Result<FileDialogOptions> parse_chooser_options(const Json& o) {
    FileDialogOptions out;
    // The result has two layers: an error for a bad value, and inside it an optional that is empty
    // when the field is absent.
    auto title = support::field::text(o, "title");
    if (!title) return base::err(title.error());
    out.title = title->value_or("");
    auto def = support::field::text(o, "defaultPath");
    if (!def) return base::err(def.error());
    // An empty text counts as no path given, so the chooser starts in the default folder.
    if (*def && !(*def)->empty()) out.default_path = fs::path(**def);
    for (const char* key : {"directory", "multiple"}) {
        auto v = support::field::flag(o, key);
        if (!v) return base::err(v.error());
        // An absent flag leaves the default of FileDialogOptions. The key is wrapped in a
        // string_view because comparing the bare pointers would compare addresses, not text.
        if (*v) (std::string_view(key) == "directory" ? out.directory : out.multiple) = **v;
    }
    if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
        if (!f->is_array())
            return base::err("invalid `filters`: expected a list of {name, extensions}");
        // The checks come before the reads for a reason: value() throws on anything but an object,
        // and operator[] on a const object must not be given a missing key. A missing name or list
        // turns into null here and fails the type test.
        for (auto& entry : *f) {
            if (!entry.is_object() || !entry.value("name", Json()).is_string() ||
                !entry.value("extensions", Json()).is_array())
                return base::err("invalid `filters`: expected a list of {name, extensions}");
            FileFilter filter{entry["name"].get<std::string>(), {}};
            for (auto& ext : entry["extensions"]) {
                if (!ext.is_string())
                    return base::err("invalid `filters`: extensions must be text");
                auto e = ext.get<std::string>();
                // add_filters puts "*." in front, so one leading dot is dropped: ".png" becomes
                // "png" and ".tar.gz" becomes "tar.gz".
                if (!e.empty() && e.front() == '.') e.erase(0, 1);
                filter.extensions.push_back(e);
            }
            out.filters.push_back(std::move(filter));
        }
    }
    return out;
}

#if KELVO_TEST_HOOKS
// Test builds: the answers a test queued through the control channel, taken in order by the
// next dialog of their kind, which then shows no window; and the record of every dialog shown.
class DialogScript {
  public:
    // The whole answer is checked before the lock is taken, so a malformed one leaves the queues
    // as they were. Whether a named button exists is not known until a dialog takes the answer.
    base::Status queue(const Json& answer) {
        if (!answer.is_object()) return base::err("a dialog answer is an object");
        const std::string kind = answer.value("dialog", "");
        if (kind != "message" && kind != "open" && kind != "folder" && kind != "save")
            return base::err("`dialog`: expected \"message\", \"open\", \"folder\" or \"save\"");
        // Without a button or paths this stays empty, which answers a message with false and a
        // chooser with a cancel.
        Scripted scripted;
        if (kind == "message") {
            auto button = support::field::text(answer, "button");
            if (!button) return base::err(button.error());
            scripted.button = *button;
        } else if (auto it = answer.find("paths"); it != answer.end() && !it->is_null()) {
            if (!it->is_array()) return base::err("`paths`: expected a list of paths");
            for (auto& path : *it) {
                if (!path.is_string()) return base::err("`paths`: expected a list of paths");
                scripted.paths.emplace_back(path.get<std::string>());
            }
        }
        std::lock_guard l(m_);
        answers_[kind].push_back(std::move(scripted));
        return {};
    }

    Json shown() const {
        std::lock_guard l(m_);
        return shown_;
    }

    // Records the message box; answers it when a test queued an answer (false: show it).
    bool answer_message(const AppHandle& app, const MessageSpec& spec,
                        std::function<void(bool)>& done) {
        const auto buttons = button_labels(spec);
        Json entry = Json::object();
        entry["dialog"] = "message";
        entry["title"] = spec.title.empty() ? app.config().identity.product_name : spec.title;
        entry["text"] = spec.text;
        entry["kind"] = kind_name(spec);
        entry["buttons"] = buttons;
        entry["window"] = spec.parent_label;
        auto scripted = take("message");
        // done has not been moved from on this path, so present can still hand it to show_message.
        if (!scripted) return record(std::move(entry)), false;
        bool accepted = false;
        if (scripted->button) {
            // The accepting button is the last label, so a match counts as accepted when nothing
            // follows it. With "Cancel" and "OK", "OK" gives true and "Cancel" false; in a box
            // with the single button "OK" that one is last and gives true. Two equal labels match
            // the first, which refuses.
            auto it = std::find(buttons.begin(), buttons.end(), *scripted->button);
            if (it == buttons.end()) {
                base::log::error(kTarget, "the scripted button \"{}\" is not one of the dialog's",
                                 *scripted->button);
                // An unknown button does not stop the test's dialog: the mistake goes into the
                // record and the answer is false.
                entry["error"] = "no button " + *scripted->button;
            }
            accepted = it != buttons.end() && std::next(it) == buttons.end();
        }
        // Set even when no button was named, since record goes by the presence of this key and not
        // by its value.
        entry["answer"] = scripted->button ? Json(*scripted->button) : Json(nullptr);
        // Recorded before the answer is passed on, so whoever sees the answer also finds the entry
        // in shown().
        record(std::move(entry));
        app.run_on_main_thread([done = std::move(done), accepted] { done(accepted); });
        return true;
    }

    // Records the chooser; answers it when a test queued an answer (false: show it).
    bool answer_chooser(const AppHandle& app, ChooserMode mode, const FileDialogOptions& o,
                        std::function<void(std::vector<fs::path>)>& done) {
        // Also the name of the queue asked below, so an answer queued for "open" is not used up by
        // a folder chooser.
        const char* kind = mode == ChooserMode::Save ? "save" : o.directory ? "folder" : "open";
        Json entry = Json::object();
        entry["dialog"] = kind;
        entry["title"] = o.title;
        entry["defaultPath"] = o.default_path ? Json(o.default_path->string()) : Json(nullptr);
        entry["filters"] = Json::array();
        for (auto& f : o.filters)
            entry["filters"].push_back({{"name", f.name}, {"extensions", f.extensions}});
        entry["multiple"] = o.multiple;
        entry["window"] = o.parent_label;
        auto scripted = take(kind);
        if (!scripted) return record(std::move(entry)), false;
        std::vector<fs::path> chosen = scripted->paths;
        // A real chooser of this sort returns one path at most. If a test queues two paths for a
        // save, the first is kept.
        if (!chosen.empty() && (mode == ChooserMode::Save || !o.multiple)) chosen.resize(1);
        Json answer = Json::array();
        for (auto& p : chosen) answer.push_back(p.string());
        entry["answer"] = chosen.empty() ? Json(nullptr) : std::move(answer);
        record(std::move(entry));
        app.run_on_main_thread([done = std::move(done), chosen = std::move(chosen)]() mutable {
            done(std::move(chosen));
        });
        return true;
    }

  private:
    struct Scripted {
        std::optional<std::string> button;  // none: closed without a button
        std::vector<fs::path> paths;        // none: cancelled
    };

    // The labels in the order the dialog shows them, the refusing button first.
    static std::vector<std::string> button_labels(const MessageSpec& spec) {
        // The default labels have no mnemonic underscore, so a test names "Cancel" where the
        // window is given "_Cancel". Custom labels are listed exactly as they were passed in.
        std::vector<std::string> out;
        const bool yes_no = spec.buttons == Buttons::YesNo;
        if (spec.buttons != Buttons::Ok)
            out.push_back(spec.reject_label.value_or(yes_no ? "No" : "Cancel"));
        out.push_back(spec.accept_label.value_or(yes_no ? "Yes" : "OK"));
        return out;
    }

    static const char* kind_name(const MessageSpec& spec) {
        // Goes through message_type, so "question" is recorded under the same conditions that give
        // the window its question icon.
        switch (message_type(spec)) {
            case GTK_MESSAGE_WARNING:
                return "warning";
            case GTK_MESSAGE_ERROR:
                return "error";
            case GTK_MESSAGE_QUESTION:
                return "question";
            default:
                return "info";
        }
    }

    // Takes the oldest answer queued for this kind and removes it, so each is used once. Nothing
    // queued gives nullopt, and the dialog is then shown for real.
    std::optional<Scripted> take(const std::string& kind) {
        std::lock_guard l(m_);
        auto it = answers_.find(kind);
        if (it == answers_.end() || it->second.empty()) return std::nullopt;
        Scripted next = std::move(it->second.front());
        it->second.pop_front();
        return next;
    }

    void record(Json entry) {
        // The presence of "answer" tells a scripted dialog from one shown to the user, so the
        // entry must be complete before it gets here.
        entry["scripted"] = entry.contains("answer");
        std::lock_guard l(m_);
        shown_.push_back(std::move(entry));
    }

    // Guards both the queued answers and the record.
    mutable std::mutex m_;
    std::map<std::string, std::deque<Scripted>> answers_;
    Json shown_ = Json::array();
};
#else
// Kept as an empty type so that the plug-in's member and the signatures below are the same in both
// builds.
struct DialogScript {};  // release builds show every dialog
#endif

using Script = std::shared_ptr<DialogScript>;

// Shows a message box, unless a test answers it. Main thread.
void present(const AppHandle& app, const Script& script, const MessageSpec& spec,
             std::function<void(bool)> done) {
#if KELVO_TEST_HOOKS
    // done is passed by reference and moved from only when this returns true, so the call below
    // still has it otherwise.
    if (script->answer_message(app, spec, done)) return;
#else
    (void)script;
#endif
    show_message(app, spec, std::move(done));
}

// Shows a file chooser, unless a test answers it. Main thread.
void choose(const AppHandle& app, const Script& script, ChooserMode mode,
            const FileDialogOptions& o, std::function<void(std::vector<fs::path>)> done) {
#if KELVO_TEST_HOOKS
    if (script->answer_chooser(app, mode, o, done)) return;
#else
    (void)script;
#endif
    show_chooser(app, mode, o, std::move(done));
}

// Two ways lead to a dialog. The native calls post present or choose to the main thread and wait
// on a future. Script dialogs and the page's calls start one directly and return at once, and the
// answer arrives later in a callback. Whatever such a callback needs must be copied into it,
// because the function that started the dialog has returned by then.
class DialogPluginImpl final : public DialogPlugin {
  public:
    std::string name() const override { return "dialog"; }

    base::Status setup(const AppHandle& app) override {
        // Needed by the blocking native calls, which are given no handle of their own; until this
        // has run they refuse.
        app_ = app;
        return {};
    }

    void message(const std::string& title, const std::string& text, MessageKind kind) override {
        MessageSpec spec{title, text, kind, false, Buttons::Ok, {}, {}, {}};
        // The answer is dropped: the call serves to wait until the box is closed.
        wait_message(spec);
    }
    bool ask(const std::string& title, const std::string& text, MessageKind kind) override {
        // A native caller has to pass some kind, so Info is read as no particular one and gets the
        // question icon.
        MessageSpec spec{title, text, kind, kind == MessageKind::Info, Buttons::YesNo, {}, {}, {}};
        return wait_message(spec);
    }
    bool confirm(const std::string& title, const std::string& text, MessageKind kind) override {
        MessageSpec spec{title, text, kind, kind == MessageKind::Info, Buttons::OkCancel,
                         {},    {},   {}};
        return wait_message(spec);
    }
    std::optional<fs::path> save_file(const FileDialogOptions& options) override {
        auto chosen = wait_chooser(ChooserMode::Save, options);
        // Empty covers a cancel as well as a refusal to wait, for instance when called on the main
        // thread.
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    }
    std::vector<fs::path> open_files(const FileDialogOptions& options) override {
        return wait_chooser(ChooserMode::Open, options);
    }

    bool on_script_dialog(const AppHandle& app, const std::string& label,
                          ScriptDialog& dialog) override {
        // Other kinds are not handled here, and false tells the caller so.
        if (dialog.kind != ScriptDialog::Kind::Alert && dialog.kind != ScriptDialog::Kind::Confirm)
            return false;
        MessageSpec spec;
        spec.text = dialog.message;
        spec.parent_label = label;
        // A window without a title leaves this empty, and show_message then falls back to the
        // product name.
        if (auto w = app.get_window(label)) spec.title = w->title().value_or("");
        spec.buttons = dialog.kind == ScriptDialog::Kind::Alert ? Buttons::Ok : Buttons::OkCancel;
        spec.question = dialog.kind == ScriptDialog::Kind::Confirm;
        // Copied out of the dialog, which is a reference and need not outlive this call, while the
        // answer comes after it.
        auto done = dialog.done;
        present(app, script_, spec, [done](bool accepted) { done(accepted, {}); });
        return true;
    }

    // Returns true for each operation it knows, even when the arguments were rejected, and false
    // for an unknown one. A path that rejects returns before a dialog is shown, so the call is not
    // settled a second time by an answer.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "message" || op == "ask" || op == "confirm") {
            auto text = arg_or_reject<std::string>(call, "message");
            if (!text) return true;
            const Json& body = call.body.json();
            MessageSpec spec;
            spec.text = *text;
            spec.parent_label = call.window_label;
            auto title = support::field::text(body, "title");
            if (!title) return call.reject(Json(title.error())), true;
            spec.title = title->value_or("");
            auto kind = parse_kind(support::member(call, "kind"));
            if (!kind) return call.reject(Json(kind.error())), true;
            spec.kind = *kind;
            const Json* k = support::member(call, "kind");
            // Unlike a native caller, a page can leave the kind out. ask with no kind shows the
            // question icon, and ask with "info" shows the information icon.
            spec.question = op != "message" && (!k || k->is_null());
            // confirm and message share the ok label. A label under another operation's key, such
            // as yesLabel given to confirm, is not read.
            const char* accept_key = op == "ask" ? "yesLabel" : "okLabel";
            const char* reject_key = op == "ask" ? "noLabel" : "cancelLabel";
            auto accept = support::field::text(body, accept_key);
            if (!accept) return call.reject(Json(accept.error())), true;
            spec.accept_label = *accept;
            if (op != "message") {
                auto reject = support::field::text(body, reject_key);
                if (!reject) return call.reject(Json(reject.error())), true;
                spec.reject_label = *reject;
            }
            spec.buttons = op == "message" ? Buttons::Ok
                           : op == "ask"   ? Buttons::YesNo
                                           : Buttons::OkCancel;
            bool is_message = op == "message";
            // The call is copied into the callback because invoke returns before the user answers.
            // A message resolves to null however it was closed; ask and confirm resolve to true or
            // false.
            present(app, script_, spec, [call, is_message](bool accepted) {
                if (is_message)
                    call.resolve(nullptr);
                else
                    call.resolve(accepted);
            });
            return true;
        }
        if (op == "save" || op == "open") {
            auto options = support::Options::read(call);
            if (!options) return call.reject(Json(options.error())), true;
            auto parsed = parse_chooser_options(options->json());
            if (!parsed) return call.reject(Json(parsed.error())), true;
            parsed->parent_label = call.window_label;
            bool save = op == "save";
            // Cleared so that the callback below grants a single file and returns a plain path,
            // whatever the page passed.
            if (save) parsed->directory = parsed->multiple = false;
            bool multiple = parsed->multiple;
            bool directory = parsed->directory;
            // The options are passed by reference and used up while the chooser is being built;
            // the callback keeps copies of the two flags it needs later.
            choose(app, script_, save ? ChooserMode::Save : ChooserMode::Open, *parsed,
                   [app, call, multiple, directory](std::vector<fs::path> chosen) {
                       // A cancel is null even when several files were allowed, so the page does
                       // not get an empty list.
                       if (chosen.empty()) return call.resolve(nullptr);
                       // What the user picked, the page may use from now on: a folder with
                       // everything beneath it, a file alone.
                       for (auto& p : chosen) {
                           // Granted before the call is resolved, so the page can use a path as
                           // soon as it receives it. A failed grant is logged and the path is
                           // still returned.
                           auto& scope = app.page_file_scope();
                           auto granted =
                               directory ? scope.allow_directory(p) : scope.allow_file(p);
                           if (!granted)
                               base::log::error(kTarget, "cannot grant the pages {}: {}",
                                                p.string(), granted.error());
                       }
                       // The shape follows the request and not the number picked: with multiple
                       // set, one chosen file still comes back as a list of one.
                       if (!multiple) return call.resolve(chosen.front().string());
                       Json list = Json::array();
                       for (auto& p : chosen) list.push_back(p.string());
                       call.resolve(std::move(list));
                   });
            return true;
        }
        return false;
    }

#if KELVO_TEST_HOOKS
    base::Status script_answer(const Json& answer) override {
        return script_->queue(answer);
    }
    Json shown_dialogs() const override {
        return script_->shown();
    }
#endif

  private:
    // A refused (false / empty) answer when called where waiting would stop the main loop.
    bool usable_for_waiting(const char* what) const {
        if (!app_.valid()) {
            base::log::error(kTarget, "{}: the dialog plug-in is not set up", what);
            return false;
        }
        // The answer is delivered by the main loop. Waiting for it on that thread would keep the
        // loop from running, and the wait would not end.
        if (app_.is_main_thread()) {
            base::log::error(kTarget, "{} was called on the main thread, where it cannot wait",
                             what);
            return false;
        }
        return true;
    }

    bool wait_message(const MessageSpec& spec) {
        if (!usable_for_waiting("a blocking message dialog")) return false;
        // std::function needs a callable that can be copied, and a promise cannot be, so it is
        // shared. set_value throws on a second call; the single answer that Pending allows is what
        // rules that out.
        auto result = std::make_shared<std::promise<bool>>();
        auto fut = result->get_future();
        auto app = app_;
        // Everything is captured by value, script_ included, so the posted work does not reach
        // back into this object.
        app.run_on_main_thread([app, script = script_, spec, result] {
            present(app, script, spec, [result](bool accepted) { result->set_value(accepted); });
        });
        // Sleeps until the main thread has shown the dialog and the user, a closing parent window
        // or a scripted answer has settled it.
        return fut.get();
    }

    std::vector<fs::path> wait_chooser(ChooserMode mode, const FileDialogOptions& options) {
        if (!usable_for_waiting("a blocking file chooser")) return {};
        // Shared for the same reason as in wait_message, and likewise set once, by the answer of
        // ChooserPending or of a script.
        auto result = std::make_shared<std::promise<std::vector<fs::path>>>();
        auto fut = result->get_future();
        auto app = app_;
        app.run_on_main_thread([app, script = script_, mode, options, result] {
            choose(app, script, mode, options, [result](std::vector<fs::path> chosen) {
                result->set_value(std::move(chosen));
            });
        });
        return fut.get();
    }

    AppHandle app_;
    // Shared, so work already posted to the main thread keeps the script alive by its own copy.
    Script script_ = std::make_shared<DialogScript>();
};

}  // namespace

std::unique_ptr<DialogPlugin> dialog_plugin() {
    return std::make_unique<DialogPluginImpl>();
}

}  // namespace fw::plugins
