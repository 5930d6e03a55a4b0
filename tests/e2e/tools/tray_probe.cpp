// A minimal program with one tray icon on the real GTK backend, for the tray's end-to-end test.
// It prints what happens, one line each, to standard output:
//   presence <Registered|XEmbed|Hidden|None|Pending>   when the icon's presence changes
//   on desktop <yes|no>                                 when the desktop starts or stops showing it
//   icon <click|double> <left|right|middle> <down|up>   icon events
//   menu <item id>                                      menu events
// and reads commands, one a line, from standard input (any thread may change an item, so a
// reader thread does it): "text <item id> <text>", "enabled <item id> <0|1>", "visible <0|1>",
// "quit". End of input quits too.
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "fw/app.hpp"
#include "fw/gtk.hpp"
#include "plugins/tray.hpp"

namespace {

const char* presence_name(fw::TrayPresence p) {
    switch (p) {
        case fw::TrayPresence::Registered:
            return "Registered";
        case fw::TrayPresence::XEmbed:
            return "XEmbed";
        case fw::TrayPresence::Hidden:
            return "Hidden";
        case fw::TrayPresence::None:
            return "None";
        case fw::TrayPresence::Pending:
            return "Pending";
    }
    return "?";
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Probe {
    std::shared_ptr<fw::Tray> tray;
    fw::Menu menu;
    fw::TrayPresence last = fw::TrayPresence::Pending;
    bool shown = false;
};

}  // namespace

int main() {
    auto probe = std::make_shared<Probe>();
    auto item = [](std::string id, std::string text, bool enabled = true, std::string accel = {},
                   bool checkable = false) {
        return fw::MenuItem::create(
                   {std::move(id), std::move(text), enabled, std::move(accel), checkable, false})
            .value();
    };
    probe->menu =
        fw::Menu::build({fw::Menu::item(item("open", "Open", true, "Ctrl+Shift+X")),
                         fw::Menu::item(item("grey", "Grey", false)), fw::Menu::separator(),
                         fw::Menu::item(item("check", "Check", true, "", true)),
                         fw::Menu::item(item("quit", "Quit"))})
            .value();

    auto dir =
        std::filesystem::temp_directory_path() / ("kelvo-tray-probe-" + std::to_string(getpid()));
    fw::Context ctx;
    ctx.identity = {"Tray Probe", "1.0.0", "com.example.trayprobe"};
    fw::Builder builder;
    builder.setup([probe](const fw::AppHandle& app) -> base::Status {
        fw::TrayOptions options;
        std::vector<std::uint8_t> red(16 * 16 * 4);
        for (std::size_t i = 0; i < red.size(); i += 4) {
            red[i] = 220;
            red[i + 3] = 255;
        }
        options.icon = fw::TrayImage::from_rgba(16, 16, std::move(red)).value();
        options.tooltip = "Probe";
        options.menu = probe->menu;
        options.on_icon_event = [](const fw::AppHandle&, const fw::TrayIconEvent& e) {
            const char* kind = e.kind == fw::TrayIconEvent::Kind::Click         ? "click"
                               : e.kind == fw::TrayIconEvent::Kind::DoubleClick ? "double"
                                                                                : "scroll";
            const char* button = e.button == fw::TrayMouseButton::Left    ? "left"
                                 : e.button == fw::TrayMouseButton::Right ? "right"
                                                                          : "middle";
            say(std::string("icon ") + kind + " " + button + " " +
                (e.state == fw::TrayButtonState::Down ? "down" : "up"));
        };
        options.on_menu_event = [](const fw::AppHandle& a, const fw::TrayMenuEvent& e) {
            say("menu " + e.item_id);
            if (e.item_id == "quit") a.exit(0);
        };
        auto tray = fw::Tray::create(app, std::move(options));
        if (!tray) return base::err(tray.error());
        probe->tray = tray.value();
        // Presence changes, as the main loop sees them.
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Probe*>(data);
                auto now = p->tray->presence();
                if (now != p->last) {
                    p->last = now;
                    say(std::string("presence ") + presence_name(now));
                }
                if (bool shown = p->tray->on_desktop(); shown != p->shown) {
                    p->shown = shown;
                    say(shown ? "on desktop yes" : "on desktop no");
                }
                return G_SOURCE_CONTINUE;
            },
            probe.get());
        std::thread([app, probe] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::istringstream in(line);
                std::string cmd, id;
                in >> cmd;
                if (cmd == "quit") break;
                if (cmd == "visible") {
                    int on = 1;
                    in >> on;
                    probe->tray->set_visible(on != 0);
                    continue;
                }
                in >> id;
                auto target = probe->menu.find(id);
                if (!target) continue;
                std::string rest;
                std::getline(in >> std::ws, rest);
                if (cmd == "text") target->set_text(rest);
                if (cmd == "enabled") {
                    target->set_enabled(rest == "1");
                    // Said once the menu has taken the change: the menu follows its items
                    // on the main loop, in order.
                    app.run_on_main_thread([id, rest] { say("enabled " + id + " " + rest); });
                }
            }
            app.exit(0);
        }).detach();
        return {};
    });
    auto backend = fw::gtk::make_backend({dir / "data", dir / "cache"});
    auto built = builder.build(std::move(ctx), std::move(backend));
    if (!built) {
        std::fprintf(stderr, "tray probe: %s\n", built.error().c_str());
        return 1;
    }
    int code = built.value().run();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return code;
}
