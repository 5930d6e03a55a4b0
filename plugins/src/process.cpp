// The process-control plug-in: a page's request to end or relaunch the program becomes an exit
// request that the program's run-event rule sees (and may cancel, except a relaunch).
#include "fw/plugin_host.hpp"
#include "plugin_support.hpp"
#include "plugins/system.hpp"

namespace fw::plugins {

namespace {

class ProcessPlugin final : public Plugin {
  public:
    std::string name() const override { return "process"; }

    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "exit") {
            int code = 0;
            if (const Json* c = support::member(call, "code"); c && !c->is_null()) {
                if (!c->is_number_integer() || c->get<std::int64_t>() < INT32_MIN ||
                    c->get<std::int64_t>() > INT32_MAX) {
                    call.reject(
                        Json(fmt::format("invalid args `code` for command `{}`: expected "
                                         "an integer, got {}",
                                         call.command, describe_json(*c))));
                    return true;
                }
                code = static_cast<int>(c->get<std::int64_t>());
            }
            app.exit(code);
        } else if (op == "restart") {
            app.restart();
        } else {
            return false;
        }
        // The request runs on the main thread before this (posted in order). When it went
        // through, the page is on its way out and gets no answer; when the rule cancelled it,
        // the page learns that the program goes on.
        app.run_on_main_thread([app, call] {
            if (!host::exiting(app)) call.resolve(nullptr);
        });
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

}  // namespace fw::plugins
