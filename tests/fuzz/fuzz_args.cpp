// The command argument readers: any text that parses as JSON (within the depth limit) is a
// call's payload, and every reader kind reads every member of it, as the dispatcher reads the
// parameters of every command. A reader answers a value or an error; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/args.hpp"
#include "fw/json.hpp"

namespace {

template <class T>
void read_all_kinds_of(const fw::InvokeBody& body, std::string_view key) {
    fw::ArgRequest req{"fuzz_command", key, body};
    auto r = fw::read_arg<T>(req);
    if (!r) (void)fw::dump_json(r.error());
}

void read_member(const fw::InvokeBody& body, std::string_view key) {
    read_all_kinds_of<std::string>(body, key);
    read_all_kinds_of<std::optional<std::string>>(body, key);
    read_all_kinds_of<bool>(body, key);
    read_all_kinds_of<std::optional<bool>>(body, key);
    read_all_kinds_of<std::int32_t>(body, key);
    read_all_kinds_of<std::uint32_t>(body, key);
    read_all_kinds_of<std::uint64_t>(body, key);
    read_all_kinds_of<float>(body, key);
    read_all_kinds_of<double>(body, key);
    read_all_kinds_of<std::vector<std::string>>(body, key);
    read_all_kinds_of<fw::Json>(body, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Raw bytes are a payload too: every keyed reader refuses them.
    const fw::InvokeBody raw = fw::InvokeBody::raw({data, data + size});
    read_member(raw, "x");
    auto parsed = fw::parse_json(text);
    if (!parsed) return 0;
    (void)fw::describe_json(*parsed);
    const fw::InvokeBody body = fw::InvokeBody::json(*parsed);
    read_member(body, "x");
    if (parsed->is_object()) {
        for (auto& [key, value] : parsed->items()) {
            read_member(body, key);
            (void)fw::describe_json(value);
        }
    }
    return 0;
}
