#include "fw/command_table.hpp"

namespace fw {

std::string params_listing(const std::vector<Param>& params) {
    std::string out;
    for (const auto& p : params) {
        if (!out.empty()) out += ", ";
        out += p.injected ? std::string(p.kind.name)
                          : std::string(p.key) + " " + std::string(p.kind.name);
    }
    return out;
}

std::string args_type_script(const std::vector<Param>& params) {
    std::string out;
    for (const auto& p : params) {
        if (p.injected) continue;
        out += out.empty() ? "{ " : "; ";
        out += std::string(p.key) + (p.kind.optional ? "?: " : ": ") + std::string(p.kind.ts_type);
    }
    return out.empty() ? "Record<string, never>" : out + " }";
}

}  // namespace fw
