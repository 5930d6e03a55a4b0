// The installer's command table: the published list of commands and their arguments, and the
// argument layer that refuses a call before any effect. Arguments are read with the table's own
// reader, so nothing here installs, writes or closes anything.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_context.hpp"
#include "fakes/fake_backend.hpp"
#include "fw/app.hpp"

namespace {

using setup_wizard::command_table;
using setup_wizard::ReplyKind;
using R = ReplyKind;
constexpr auto S = fw::CommandMode::Sync;

struct Expected {
    const char* name;
    fw::CommandMode mode;
    const char* params;
    ReplyKind reply;
};

// What the page calls; the names, keys and replies are those the page sends and reads.
const Expected kExpected[] = {
    {"cleanup_install_temp_files", S, "", R::Null},
    {"close_window", S, "app", R::Null},
    {"get_device_id", S, "", R::String},
    {"get_install_progress", S, "", R::InstallProgress},
    {"get_installation_info", S, "", R::InstallationInfo},
    {"get_reg_display_version", S, "", R::String},
    {"get_reg_install_path", S, "", R::String},
    {"get_version", S, "", R::String},
    {"minimize_window", S, "window", R::String},
    {"set_install_path", S, "path string, createShortcut boolean", R::NullOrError},
    {"show_main_window", S, "app", R::Null},
    {"start_install", S, "app, installPath string, isDelete boolean", R::Null},
    {"update_progress", S, "progress uint32, message string", R::Null},
};

TEST(InstallerCommandTable, MatchesThePublishedList) {
    const auto& table = command_table();
    ASSERT_EQ(table.size(), std::size(kExpected));
    for (const auto& e : kExpected) {
        SCOPED_TRACE(e.name);
        const auto* c = table.find(e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mode, e.mode);
        EXPECT_EQ(fw::params_listing(c->params), e.params);
        EXPECT_EQ(c->reply, e.reply);
    }
    for (const char* near : {"close", "Close_window", "close_window ", "", "plugin:close_window"})
        EXPECT_EQ(table.find(near), nullptr) << near;
}

class InstallerArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        fw::Builder b;
        b.invoke_handler(setup_wizard::installer_invoke_handler);
        auto built = b.build(setup_wizard::config::app_context(),
                             std::make_unique<kelvo::fakes::FakeBackend>());
        ASSERT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
    }

    // What the command would read from this payload; nothing runs.
    base::Result<fw::Json, fw::Json> read(const setup_wizard::Command& c, const fw::Json& payload) {
        fw::Invoke call;
        call.command = std::string(c.name);
        call.body = fw::InvokeBody::json(payload);
        call.window_label = "main";
        return c.read_only(app->handle(), call);
    }

    std::optional<fw::App> app;
};

// A value of the wrong kind in each keyed parameter of every command (the others valid) is
// refused with an error that names that key and the command.
TEST_F(InstallerArguments, EveryKeyedParameterRefusesTheWrongKind) {
    const std::map<std::string_view, std::pair<fw::Json, fw::Json>> kinds = {
        // kind: a valid value, one of the wrong kind
        {"string", {"x", 1}},
        {"boolean", {true, "true"}},
        {"uint32", {45, -1}},
    };
    for (const auto& c : command_table()) {
        fw::Json valid = fw::Json::object();
        for (const auto& p : c.params) {
            if (p.injected) continue;
            auto k = kinds.find(p.kind.name);
            ASSERT_NE(k, kinds.end()) << c.name << " " << p.key << ": " << p.kind.name;
            valid[std::string(p.key)] = k->second.first;
        }
        SCOPED_TRACE(c.name);
        auto ok = read(c, valid);
        EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().dump());
        for (const auto& p : c.params) {
            if (p.injected) continue;
            SCOPED_TRACE(p.key);
            for (bool missing : {false, true}) {
                fw::Json bad = valid;
                if (missing) {
                    bad.erase(std::string(p.key));
                } else {
                    bad[std::string(p.key)] = kinds.at(p.kind.name).second;
                }
                auto refused = read(c, bad);
                ASSERT_FALSE(refused.ok()) << bad.dump();
                const std::string text = refused.error().get<std::string>();
                EXPECT_NE(text.find("`" + std::string(p.key) + "`"), std::string::npos) << text;
                EXPECT_NE(text.find("`" + std::string(c.name) + "`"), std::string::npos) << text;
            }
        }
    }
}

}  // namespace
