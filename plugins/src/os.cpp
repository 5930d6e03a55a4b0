// The OS-information plug-in: facts about the system for pages, from uname(2) and the locale
// variables.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "plugins/system.hpp"

namespace fw::plugins {

namespace os_info {

// "zh_CN.UTF-8" -> "zh-CN", "sr_RS@latin" -> "sr-RS", "de" -> "de"; "C", "POSIX" and empty
// values name no language.
std::optional<std::string> bcp47_from_posix(std::string_view value) {
    auto cut = value.find_first_of(".@");
    if (cut != std::string_view::npos) value = value.substr(0, cut);
    if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
    std::string out(value);
    for (auto& c : out)
        if (c == '_') c = '-';
    return out;
}

// LC_ALL wins over LANG, as for every locale category.
std::optional<std::string> locale() {
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return bcp47_from_posix(v);
    }
    return std::nullopt;
}

}  // namespace os_info

namespace {

class OsPlugin final : public Plugin {
  public:
    std::string name() const override { return "os"; }

    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op == "platform" || op == "os_type") return call.resolve("linux"), true;
        if (op == "family") return call.resolve("unix"), true;
        if (op == "exe_extension") return call.resolve(""), true;
        if (op == "locale") {
            auto l = os_info::locale();
            call.resolve(l ? Json(*l) : Json(nullptr));
            return true;
        }
        if (op == "arch" || op == "version") {
            utsname u{};
            if (::uname(&u) != 0) return call.reject("uname failed"), true;
            call.resolve(op == "arch" ? u.machine : u.release);
            return true;
        }
        if (op == "hostname") {
            char host[256] = {};
            if (::gethostname(host, sizeof(host) - 1) != 0)
                return call.reject("gethostname failed"), true;
            call.resolve(std::string(host));
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() {
    return std::make_unique<OsPlugin>();
}

}  // namespace fw::plugins
