#pragma once
// Builds one command-table entry from a typed handler. A handler's parameters are, in reading
// order, injected values (const fw::AppHandle& or fw::AppHandle, SharedState&, fw::Window) and
// keyed values of the argument kinds; its result says how the call is answered:
//   base::Status, base::Result<T>                  sync: answered at once on the dispatcher's
//   thread fw::Task<base::Status>, fw::Task<Result<T>>  async: one task per call
// The keys are given next to the handler, one per keyed parameter (checked when compiling).
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "commands/custom_dir.hpp"
#include "commands/edit.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "commands/system.hpp"
#include "fw/command.hpp"
#include "lib/command_table.hpp"

namespace nv_screenshot_lib::entry {

using commands::system::SharedState;

template <class T>
using bare = std::remove_cvref_t<T>;

template <class T>
inline constexpr bool is_injected_v =
    std::is_same_v<bare<T>, fw::AppHandle> || std::is_same_v<bare<T>, SharedState> ||
    std::is_same_v<bare<T>, fw::Window>;

template <class>
inline constexpr bool dependent_false = false;

template <class T>
constexpr ParamKind kind_of() {
    using B = bare<T>;
    if constexpr (std::is_same_v<B, fw::AppHandle>)
        return ParamKind::AppHandle;
    else if constexpr (std::is_same_v<B, SharedState>)
        return ParamKind::SharedState;
    else if constexpr (std::is_same_v<B, fw::Window>)
        return ParamKind::CallingWindow;
    else if constexpr (std::is_same_v<B, std::string>)
        return ParamKind::String;
    else if constexpr (std::is_same_v<B, std::optional<std::string>>)
        return ParamKind::OptionalString;
    else if constexpr (std::is_same_v<B, bool>)
        return ParamKind::Bool;
    else if constexpr (std::is_same_v<B, std::optional<bool>>)
        return ParamKind::OptionalBool;
    else if constexpr (std::is_same_v<B, std::uint32_t>)
        return ParamKind::U32;
    else if constexpr (std::is_same_v<B, std::int32_t>)
        return ParamKind::I32;
    else if constexpr (std::is_same_v<B, float>)
        return ParamKind::F32;
    else if constexpr (std::is_same_v<B, double>)
        return ParamKind::F64;
    else if constexpr (std::is_same_v<B, std::vector<std::string>>)
        return ParamKind::StringList;
    else if constexpr (std::is_same_v<B, std::vector<commands::edit::Overlay>>)
        return ParamKind::OverlayList;
    else if constexpr (std::is_same_v<B, commands::edit::PlayOrder>)
        return ParamKind::PlayOrder;
    else
        static_assert(dependent_false<T>, "no argument kind for this parameter type");
}

// ---- handler signatures -------------------------------------------------------------------

template <class T>
struct task_value {
    static constexpr bool is_task = false;
};
template <class T, class E>
struct task_value<asio::awaitable<T, E>> {
    static constexpr bool is_task = true;
    using type = T;
};

template <class F>
struct handler_traits;
template <class R, class... A>
struct handler_traits<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
    static constexpr std::size_t count = sizeof...(A);
    static constexpr std::size_t keyed = (std::size_t{0} + ... + (is_injected_v<A> ? 0 : 1));
    // For each parameter, its position among the keys (unused for injected ones).
    static constexpr std::array<std::size_t, count> key_index = [] {
        std::array<std::size_t, count> out{};
        std::size_t k = 0, i = 0;
        ((out[i++] = is_injected_v<A> ? 0 : k++), ...);
        (void)k;
        (void)i;
        return out;
    }();
    static std::vector<Param> describe(const std::array<std::string_view, keyed>& keys) {
        (void)keys;
        std::vector<Param> out;
        std::size_t k = 0;
        ((out.push_back({kind_of<A>(), is_injected_v<A> ? std::string_view{} : keys[k]}),
          k += is_injected_v<A> ? 0 : 1),
         ...);
        (void)k;
        return out;
    }
};

// The value held for a parameter while the call is read: the managed state as a pointer,
// everything else by value.
template <class T>
using slot_t = std::conditional_t<std::is_same_v<bare<T>, SharedState>, SharedState*, bare<T>>;

template <class T>
base::Result<slot_t<T>, fw::Json> read_param(const fw::AppHandle& app, const fw::Invoke& call,
                                             std::string_view key) {
    using B = bare<T>;
    if constexpr (std::is_same_v<B, fw::AppHandle>) {
        return app;
    } else if constexpr (std::is_same_v<B, SharedState>) {
        return &app.state<SharedState>();
    } else if constexpr (std::is_same_v<B, fw::Window>) {
        // The caller's window; a window gone meanwhile gives a handle whose operations fail.
        return app.get_window(call.window_label).value_or(fw::Window{});
    } else {
        return fw::read_arg<B>(fw::ArgRequest{call.command, key, call.body});
    }
}

template <class Traits, std::size_t... I>
auto read_params_impl(const fw::AppHandle& app, const fw::Invoke& call,
                      const std::array<std::string_view, Traits::keyed>& keys,
                      std::index_sequence<I...>)
    -> base::Result<std::tuple<slot_t<std::tuple_element_t<I, typename Traits::params>>...>,
                    fw::Json> {
    using Tuple = std::tuple<slot_t<std::tuple_element_t<I, typename Traits::params>>...>;
    std::tuple<std::optional<slot_t<std::tuple_element_t<I, typename Traits::params>>>...> values;
    std::optional<fw::Json> error;
    auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (error) return;  // the first failure ends the reading
        using T = std::tuple_element_t<K, typename Traits::params>;
        std::string_view key;
        if constexpr (!is_injected_v<T>) key = keys[Traits::key_index[K]];
        auto r = read_param<T>(app, call, key);
        if (!r)
            error = std::move(r.error());
        else
            std::get<K>(values) = std::move(r.value());
    };
    (read_one(std::integral_constant<std::size_t, I>{}), ...);
    (void)read_one;
    if (error) return base::err(std::move(*error));
    return Tuple(std::move(*std::get<I>(values))...);
}

template <class Traits>
auto read_params(const fw::AppHandle& app, const fw::Invoke& call,
                 const std::array<std::string_view, Traits::keyed>& keys) {
    return read_params_impl<Traits>(app, call, keys, std::make_index_sequence<Traits::count>{});
}

template <class T, class S>
decltype(auto) pass(S& slot) {
    if constexpr (std::is_same_v<bare<T>, SharedState>)
        return (*slot);
    else
        return std::move(slot);
}

template <auto Fn, class Traits, class Tuple, std::size_t... I>
decltype(auto) call_impl([[maybe_unused]] Tuple& t, std::index_sequence<I...>) {
    return Fn(pass<std::tuple_element_t<I, typename Traits::params>>(std::get<I>(t))...);
}

template <auto Fn, class Traits, class Tuple>
decltype(auto) call_handler(Tuple& t) {
    return call_impl<Fn, Traits>(t, std::make_index_sequence<Traits::count>{});
}

// ---- what read_only reports ----------------------------------------------------------------

inline fw::Json probe_json(const fw::AppHandle&) {
    return "<app>";
}
inline fw::Json probe_json(SharedState*) {
    return "<state>";
}
inline fw::Json probe_json(const fw::Window&) {
    return "<window>";
}
inline fw::Json probe_json(commands::edit::PlayOrder o) {
    return std::string(commands::edit::play_order_text(o));
}
template <class T>
fw::Json probe_json(const std::optional<T>& v) {
    return v ? fw::Json(*v) : fw::Json(nullptr);
}
template <class T>
fw::Json probe_json(const T& v) {
    return fw::Json(v);
}

// ---- reply kinds ---------------------------------------------------------------------------

template <class V, ReplyKind K>
constexpr bool reply_fits() {
    switch (K) {
        case ReplyKind::Null:
        case ReplyKind::NullOrError:
        case ReplyKind::NoReply:
            return std::is_same_v<V, base::Status>;
        case ReplyKind::String:
        case ReplyKind::StringOrError:
            return std::is_same_v<V, base::Result<std::string>>;
        case ReplyKind::Bool:
        case ReplyKind::BoolOrError:
            return std::is_same_v<V, base::Result<bool>>;
        case ReplyKind::OpenResult:
            return std::is_same_v<V, base::Result<commands::custom_dir::OpenResult>>;
        case ReplyKind::Number:
            return std::is_same_v<V, base::Result<std::uint64_t>>;
        case ReplyKind::QrCodeList:
            return std::is_same_v<V, base::Result<std::vector<commands::screenshot::QrCodeResult>>>;
        case ReplyKind::AudioDeviceList:
            return std::is_same_v<V, base::Result<commands::screen_recording::AudioDeviceList>>;
    }
    return false;
}

// ---- the entry -----------------------------------------------------------------------------

template <auto Fn, std::size_t N>
fw::Task<void> async_wrapper(fw::AppHandle app, fw::Invoke call,
                             std::array<std::string_view, N> keys) {
    using Traits = handler_traits<decltype(Fn)>;
    auto values = read_params<Traits>(app, call, keys);
    if (!values) {
        call.reject(std::move(values.error()));
        co_return;
    }
    auto result = co_await call_handler<Fn, Traits>(*values);
    fw::answer(call, std::move(result));
}

template <auto Fn, ReplyKind Reply, std::size_t N>
Command command(std::string_view name, std::array<std::string_view, N> keys) {
    using Traits = handler_traits<decltype(Fn)>;
    using R = typename Traits::result;
    static_assert(N == Traits::keyed, "one key per keyed parameter of the handler");
    constexpr bool async = task_value<R>::is_task;
    if constexpr (async) {
        static_assert(reply_fits<typename task_value<R>::type, Reply>(),
                      "the handler's result does not give this reply");
    } else {
        static_assert(reply_fits<R, Reply>(), "the handler's result does not give this reply");
    }

    Command c;
    c.name = name;
    c.mode = async ? CommandMode::Async : CommandMode::Sync;
    c.params = Traits::describe(keys);
    c.reply = Reply;
    if constexpr (async) {
        c.dispatch = [keys](const fw::AppHandle& app, fw::Invoke& call) {
            // Nothing is read here: the task reads the arguments on its first run.
            fw::runtime().spawn(async_wrapper<Fn, N>(app, std::move(call), keys));
        };
    } else {
        c.dispatch = [keys](const fw::AppHandle& app, fw::Invoke& call) {
            // Readers and handlers report failure as values; an exception here is a fault of
            // ours, and it must not reach the window toolkit's callback that delivered the call.
            try {
                auto values = read_params<Traits>(app, call, keys);
                if (!values) {
                    call.reject(std::move(values.error()));
                    return;
                }
                fw::answer(call, call_handler<Fn, Traits>(*values));
            } catch (const std::exception& e) {
                base::log::error("nv_screenshot_lib", "command {} failed: {}", call.command,
                                 e.what());
                call.reject(fw::Json(fmt::format("command {} failed: {}", call.command, e.what())));
            }
        };
    }
    c.read_only = [keys](const fw::AppHandle& app,
                         const fw::Invoke& call) -> base::Result<fw::Json, fw::Json> {
        auto values = read_params<Traits>(app, call, keys);
        if (!values) return base::err(std::move(values.error()));
        fw::Json out = fw::Json::array();
        std::apply([&](const auto&... v) { (out.push_back(probe_json(v)), ...); }, *values);
        return out;
    };
    return c;
}

template <class... K>
constexpr std::array<std::string_view, sizeof...(K)> keys(K... k) {
    return {std::string_view(k)...};
}

}  // namespace nv_screenshot_lib::entry
