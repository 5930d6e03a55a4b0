#include "plugins/log.hpp"

#include <atomic>
#include <mutex>

#include "fw/command.hpp"

namespace fw::plugins {

namespace {

constexpr const char* kTarget = "fw::plugins::log";

// A page's text as one line: line breaks (and the other control characters that would end or
// rewrite a line) are written as escapes, so a page cannot forge lines of its own.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// At most `limit` bytes, cut at a character boundary, with a note of what was left out.
std::string bounded(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t dropped = text.size() - cut;
    text.resize(cut);
    text += fmt::format(" ... ({} bytes left out)", dropped);
    return text;
}

class LogPlugin final : public Plugin {
  public:
    explicit LogPlugin(LogOptions options) : options_(std::move(options)) {}
    std::string name() const override { return "log"; }

    base::Status setup(const AppHandle& app) override {
        log::Config cfg;
        cfg.max_level = options_.level;
        cfg.format = options_.format;
        cfg.max_file_size = options_.max_file_size;
        cfg.folder = app.path().app_log_dir();
        cfg.file_name = options_.file_name.empty() ? app.config().identity.product_name + ".log"
                                                   : options_.file_name;
        return log::init(std::move(cfg));
    }

    // A page record: {level: 1..5 (error..trace), message, location?}. It goes through the same
    // filter and line format as native records, as one line, within the pages' budget.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op != "log") return false;
        run_command(app, call, keys("level", "message", "location"),
                    [this](std::uint32_t level, const std::string& message,
                           const std::optional<std::string>& location) -> base::Status {
                        if (level < 1 || level > 5)
                            return base::err(
                                "invalid args `level` for command `plugin:log|log`: expected 1 "
                                "to 5");
                        auto lvl = static_cast<base::log::Level>(level);
                        if (base::log::enabled(lvl)) {
                            std::string line =
                                bounded(one_line(message), options_.max_page_record_bytes);
                            if (spend(line.size()))
                                base::log::write(lvl, location.value_or("webview"), line);
                        }
                        return {};
                    });
        return true;
    }

  private:
    // Whether the pages may still write `bytes`; the first refusal is said once in the log.
    bool spend(std::size_t bytes) {
        std::lock_guard l(budget_m_);
        if (page_bytes_ + bytes <= options_.page_budget_bytes) {
            page_bytes_ += bytes;
            return true;
        }
        if (!budget_spent_) {
            budget_spent_ = true;
            base::log::warn(kTarget,
                            "pages have written {} bytes to the log; their further records "
                            "are left out until the program starts again",
                            page_bytes_);
        }
        return false;
    }

    LogOptions options_;
    std::mutex budget_m_;
    std::uint64_t page_bytes_ = 0;
    bool budget_spent_ = false;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(LogOptions options) {
    return std::make_unique<LogPlugin>(std::move(options));
}

}  // namespace fw::plugins
