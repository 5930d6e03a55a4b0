// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop
// that runs the program's own executable (absolute path) with the configured arguments.
#include "plugins/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/io.hpp"
#include "plugin_support.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

// Turns the application's identity and the configured arguments into the text of a desktop entry,
// then writes, deletes or reads that file to switch login start on or off or to report it. setup
// has to succeed first: it fills in the identifier and paths, and the three operations return an
// error while the identifier is empty. Pages reach the same operations through invoke. Whether
// login start is on is not kept in memory; the file on disk is the only record, and each query
// reads it again.
std::string desktop_exec_value(const std::vector<std::string>& argv) {
    // Characters that make an argument need double quotes.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) quoted += ' ';
        const std::string& a = argv[i];
        // An empty argument must be quoted too, or it would vanish between two spaces and shift
        // the arguments after it.
        bool quote = a.empty() || a.find_first_of(kReserved) != std::string::npos;
        if (quote) quoted += '"';
        for (char c : a) {
            // These four characters are all in kReserved, so an argument that holds one is already
            // quoted here.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
            if (c == '%') quoted += '%';  // "%%" is a literal percent, not a field code
            quoted += c;
        }
        if (quote) quoted += '"';
    }
    // The string-value escapes come on top of the quoting (so a literal backslash inside quotes
    // becomes four).
    std::string out;
    // A second pass over the finished text, because a reader undoes the string escapes before the
    // quoting. The argument a$b becomes "a\$b" in the first pass and "a\\$b" here.
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// Keeps a value on its own line: a line break in the product name would end the Name line and let
// the rest be read as further keys.
std::string one_line(std::string s) {
    for (auto& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

class AutostartPluginImpl final : public AutostartPlugin {
  public:
    explicit AutostartPluginImpl(std::vector<std::string> args) : args_(std::move(args)) {}

    std::string name() const override { return "autostart"; }

    base::Status setup(const AppHandle& app) override {
        identifier_ = app.config().identity.identifier;
        product_ = app.config().identity.product_name;
        // app_data_dir is <config home>/<identifier>.
        config_home_ = app.path().app_data_dir().parent_path();
        executable_ = app.path().executable_path();
        if (identifier_.empty())
            return base::err("start at login needs the application identifier");
        return {};
    }

    base::Status enable() override {
        if (identifier_.empty()) return base::err("the start-at-login plug-in is not set up");
        if (executable_.empty()) return base::err("the program's own executable is unknown");
        std::vector<std::string> argv{executable_.string()};
        argv.insert(argv.end(), args_.begin(), args_.end());
        std::string text =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=" +
            one_line(product_.empty() ? identifier_ : product_) +
            "\n"
            "Exec=" +
            desktop_exec_value(argv) +
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        fs::path path = entry_path();
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return base::err(
                fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
        // The temporary file lies beside the entry, so the rename stays within one folder and
        // replaces an older entry in one step; a login never reads a half-written one.
        fs::path tmp = path;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text;
            // Pushes the buffered bytes out before the check, so that a full disk shows in the
            // stream's state; an error at the implicit close would go unnoticed.
            out.flush();
            if (!out) {
                fs::remove(tmp, ec);
                return base::err(fmt::format("cannot write {}", tmp.string()));
            }
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            // Saved first, since removing the temporary file may overwrite errno.
            int e = errno;
            fs::remove(tmp, ec);
            return base::err(
                fmt::format("cannot write {}: {}", path.string(), base::errno_text(e)));
        }
        return {};
    }

    base::Status disable() override {
        if (identifier_.empty()) return base::err("the start-at-login plug-in is not set up");
        fs::path path = entry_path();
        // A missing entry counts as success, so disabling twice is harmless.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return base::err(
                fmt::format("cannot remove {}: {}", path.string(), base::errno_text(errno)));
        return {};
    }

    // An entry that exists and is not hidden starts the program at login.
    base::Result<bool> is_enabled() const override {
        if (identifier_.empty()) return base::err("the start-at-login plug-in is not set up");
        std::ifstream in(entry_path());
        if (!in) return false;
        std::string line;
        bool in_main_group = false;
        while (std::getline(in, line)) {
            // Each group header switches the flag, so a Hidden line in another group, such as an
            // action's, does not count.
            if (!line.empty() && line.front() == '[')
                in_main_group = line == "[Desktop Entry]";
            else if (in_main_group && line == "Hidden=true")
                return false;
        }
        return true;
    }

    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op == "enable")
            answer(call, enable());
        else if (op == "disable")
            answer(call, disable());
        else if (op == "is_enabled") {
            auto r = is_enabled();
            if (r)
                call.resolve(r.value());
            else
                call.reject(r.error());
        } else {
            // The call is left unanswered here; false tells the caller that the operation is
            // unknown.
            return false;
        }
        return true;
    }

  private:
    static void answer(const Invoke& call, const base::Status& s) {
        if (s)
            call.resolve(nullptr);
        else
            call.reject(s.error());
    }
    // The suffix is appended as text because identifiers may contain dots: replacing the extension
    // of "org.example.app" would lose "app".
    fs::path entry_path() const { return config_home_ / "autostart" / (identifier_ + ".desktop"); }

    std::vector<std::string> args_;
    std::string identifier_, product_;
    fs::path config_home_, executable_;
};

}  // namespace

std::unique_ptr<AutostartPlugin> autostart_plugin(std::vector<std::string> args) {
    return std::make_unique<AutostartPluginImpl>(std::move(args));
}

}  // namespace fw::plugins
