/*
 * Connects the logger to the application: setup builds the logger's configuration from the
 * plug-in's options and the application's log folder, and invoke writes records sent by pages. Log
 * state lives in the log module, so the plug-in itself keeps just its options.
 */
#include "fw/plugins/log.hpp"

#include "fw/args.hpp"

namespace fw::plugins {

namespace {

class LogPlugin final : public Plugin {
public:
    explicit LogPlugin(LogOptions options) : options_(std::move(options)) {}
    std::string name() const override { return "log"; }

    Status setup(const AppHandle& app) override {
        log::Config cfg;
        cfg.max_level = options_.level;
        cfg.format = options_.format;
        cfg.max_file_size = options_.max_file_size;
        cfg.folder = app.path().app_log_dir();
        // An empty name option falls back to the product name, so a product called Demo logs to
        // Demo.log.
        cfg.file_name = options_.file_name.empty()
                            ? app.config().identity.product_name + ".log"
                            : options_.file_name;
        return log::init(std::move(cfg));
    }

    // A page record: {level: 1..5 (error..trace), message, location?}. It goes through the same
    // filter and line format as native records.
    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op != "log") return false;
        auto level = read_arg<std::uint32_t>({call.command, "level", call.body});
        if (!level) return call.reject(level.error()), true;
        auto message = read_arg<std::string>({call.command, "message", call.body});
        if (!message) return call.reject(message.error()), true;
        auto location = read_arg<std::optional<std::string>>({call.command, "location", call.body});
        if (!location) return call.reject(location.error()), true;
        // Checked before the cast, so that 0 or 6 never becomes a Level. All arguments are read
        // first: level 9 without a message is rejected for the message.
        if (*level < 1 || *level > 5) {
            call.reject(Json("invalid args `level` for command `plugin:log|log`: expected 1 to 5"));
            return true;
        }
        auto lvl = static_cast<log::Level>(*level);
        // A record that the filter drops still resolves, so the page cannot tell it from a written
        // one.
        if (log::enabled(lvl))
            log::write(lvl, location->value_or("webview"), *message);
        call.resolve(nullptr);
        return true;
    }

private:
    LogOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> log_plugin(LogOptions options) {
    return std::make_unique<LogPlugin>(std::move(options));
}

}  // namespace fw::plugins
