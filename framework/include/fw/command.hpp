#pragma once
// The typed command path. A handler's parameters say what a call must carry: values read from
// the payload by key (one fw::ArgReader per kind) and values the dispatcher supplies
// (fw::Injected); its result says how the call is answered, and whether it runs at once or as
// one task per call. Program command tables and the plug-ins' operations both run through it.
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/runtime.hpp"

namespace fw {

// ---- answers ------------------------------------------------------------------------------

template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<base::Result<T, E>> : std::true_type {};
template <class T>
struct is_optional_answer : std::false_type {};
template <class T>
struct is_optional_answer<std::optional<T>> : std::true_type {};

// Answers the call with what a handler returned: a Status or Result answers null / the value,
// or fails with the error text; any other value is turned into JSON.
template <class T>
void answer(const Invoke& call, T&& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, base::Status>) {
        if (value)
            call.resolve(nullptr);
        else
            call.reject(Json(value.error()));
    } else if constexpr (is_result<V>::value) {
        if (!value) {
            call.reject(Json(value.error()));
        } else {
            answer(call, std::move(value.value()));
        }
    } else if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::monostate>) {
        call.resolve(nullptr);
    } else if constexpr (is_optional_answer<V>::value) {
        // An empty optional answers null.
        if (value)
            answer(call, std::move(*value));
        else
            call.resolve(nullptr);
    } else {
        Json j;
        try {
            j = Json(std::forward<T>(value));
        } catch (const std::exception& e) {
            call.reject(Json(std::string("the reply cannot be written as JSON: ") + e.what()));
            return;
        }
        call.resolve(std::move(j));
    }
}

// ---- values the dispatcher supplies -------------------------------------------------------

// A handler parameter of a type with an Injected specialisation is supplied by the dispatcher
// instead of being read from the payload. A program adds its own (its managed state, say) with
//   template <> struct fw::Injected<T> {
//       static constexpr std::string_view name = "...";  // as tables list it
//       static T or T* get(const AppHandle&, const Invoke&);
//   };
// A get that returns a pointer passes the value it points at.
template <class T>
struct Injected;

template <>
struct Injected<AppHandle> {
    static constexpr std::string_view name = "app";
    static AppHandle get(const AppHandle& app, const Invoke&) { return app; }
};

template <>
struct Injected<Window> {
    static constexpr std::string_view name = "window";
    // The caller's window; a window gone meanwhile gives a handle whose operations fail.
    static Window get(const AppHandle& app, const Invoke& call) {
        return app.get_window(call.window_label).value_or(Window{});
    }
};

template <class T>
concept InjectedParam = requires {
    Injected<std::remove_cvref_t<T>>::name;
};

template <class T>
concept KeyedParam = !InjectedParam<T> && requires {
    ArgReader<std::remove_cvref_t<T>>::kind;
    ArgReader<std::remove_cvref_t<T>>::read;
};

// One parameter of a typed command, as tables and generated typings describe it.
struct Param {
    std::string_view key;  // the payload key; empty for injected values
    ArgKind kind;          // for injected values only the name is set
    bool injected = false;
};

template <std::size_t N>
using Keys = std::array<std::string_view, N>;

// The payload keys of a handler's keyed parameters, in reading order.
template <class... K>
constexpr Keys<sizeof...(K)> keys(K... k) {
    return {std::string_view(k)...};
}

// ---- handler signatures -------------------------------------------------------------------

namespace detail {

template <class T>
struct task_of {
    static constexpr bool is_task = false;
    using type = T;
};
template <class T, class E>
struct task_of<asio::awaitable<T, E>> {
    static constexpr bool is_task = true;
    using type = T;
};

template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... A>
struct signature<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
};
template <class R, class C, class... A>
struct signature<R (C::*)(A...) const> : signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct signature<R (C::*)(A...)> : signature<R (*)(A...)> {};

template <class T>
constexpr void check_param() {
    static_assert(InjectedParam<T> || KeyedParam<T>,
                  "no argument kind for this parameter type: specialise fw::ArgReader (a value "
                  "read from the payload) or fw::Injected (a value the dispatcher supplies)");
}

// The value held for a parameter while the call is read.
template <class T, bool = InjectedParam<T>>
struct slot {
    using type = std::remove_cvref_t<T>;
};
template <class T>
struct slot<T, true> {
    using type = decltype(Injected<std::remove_cvref_t<T>>::get(std::declval<const AppHandle&>(),
                                                                std::declval<const Invoke&>()));
};
template <class T>
using slot_t = typename slot<T>::type;

template <class T, class S>
decltype(auto) pass(S& s) {
    if constexpr (std::is_pointer_v<S> && !std::is_pointer_v<std::remove_cvref_t<T>>)
        return (*s);
    else
        return std::move(s);
}

template <class Tuple>
struct slots_of;
template <class... A>
struct slots_of<std::tuple<A...>> {
    using type = std::tuple<slot_t<A>...>;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class S>
Json probe_json(const S& v) {
    using B = std::remove_cvref_t<T>;
    if constexpr (InjectedParam<B>)
        return "<" + std::string(Injected<B>::name) + ">";
    else if constexpr (is_optional<B>::value)
        return v ? Json(*v) : Json(nullptr);
    else
        return Json(v);
}

inline void report_fault(const Invoke& call, const std::exception& e) {
    base::log::error("fw::command", "command {} failed: {}", call.command, e.what());
    call.reject(Json(fmt::format("command {} failed: {}", call.command, e.what())));
}

}  // namespace detail

// What the dispatcher knows of a handler (a function or a callable object) from its type alone.
template <class F>
struct Handler {
    using result = typename detail::signature<std::decay_t<F>>::result;
    using params = typename detail::signature<std::decay_t<F>>::params;
    static constexpr std::size_t count = std::tuple_size_v<params>;
    // A handler that returns a task runs as one task per call; any other is answered at once.
    static constexpr bool is_async = detail::task_of<result>::is_task;
    using reply = typename detail::task_of<result>::type;

  private:
    template <std::size_t... I>
    static constexpr std::size_t count_keyed(std::index_sequence<I...>) {
        (detail::check_param<std::tuple_element_t<I, params>>(), ...);
        return (std::size_t{0} + ... + (KeyedParam<std::tuple_element_t<I, params>> ? 1 : 0));
    }

  public:
    static constexpr std::size_t keyed = count_keyed(std::make_index_sequence<count>{});
    using slots = typename detail::slots_of<params>::type;

    static std::vector<Param> describe(const Keys<keyed>& keys) {
        return describe_all(keys, std::make_index_sequence<count>{});
    }

    // Reads every parameter in order; the first keyed one that cannot be read is the error.
    static base::Result<slots, Json> read(const AppHandle& app, const Invoke& call,
                                          const Keys<keyed>& keys) {
        return read_all(app, call, keys, std::make_index_sequence<count>{});
    }

  private:
    // One function per parameter rather than a lambda in a fold: clang 14's tools crash on a
    // lambda expanded over a pack inside a template lambda.
    template <std::size_t I>
    static void describe_one(std::vector<Param>& out, const Keys<keyed>& keys, std::size_t& k) {
        using T = std::remove_cvref_t<std::tuple_element_t<I, params>>;
        if constexpr (InjectedParam<T>)
            out.push_back({{}, {Injected<T>::name, {}}, true});
        else
            out.push_back({keys[k++], ArgReader<T>::kind});
    }

    template <std::size_t... I>
    static std::vector<Param> describe_all(const Keys<keyed>& keys, std::index_sequence<I...>) {
        std::vector<Param> out;
        [[maybe_unused]] std::size_t k = 0;
        (describe_one<I>(out, keys, k), ...);
        return out;
    }

    template <class Seq>
    struct read_slots;
    template <std::size_t... I>
    struct read_slots<std::index_sequence<I...>> {
        using type = std::tuple<std::optional<detail::slot_t<std::tuple_element_t<I, params>>>...>;
    };
    using read_values = typename read_slots<std::make_index_sequence<count>>::type;

    template <std::size_t I>
    static void read_one(const AppHandle& app, const Invoke& call, const Keys<keyed>& keys,
                         std::size_t& k, read_values& values, std::optional<Json>& error) {
        using T = std::remove_cvref_t<std::tuple_element_t<I, params>>;
        if (error) return;  // the first failure ends the reading
        if constexpr (InjectedParam<T>) {
            std::get<I>(values) = Injected<T>::get(app, call);
        } else {
            auto r = read_arg<T>(ArgRequest{call.command, keys[k++], call.body});
            if (!r)
                error = std::move(r.error());
            else
                std::get<I>(values) = std::move(r.value());
        }
    }

    template <std::size_t... I>
    static base::Result<slots, Json> read_all(const AppHandle& app, const Invoke& call,
                                              const Keys<keyed>& keys, std::index_sequence<I...>) {
        [[maybe_unused]] read_values values;
        std::optional<Json> error;
        [[maybe_unused]] std::size_t k = 0;
        (read_one<I>(app, call, keys, k, values, error), ...);
        if (error) return base::err(std::move(*error));
        return slots(std::move(*std::get<I>(values))...);
    }

  public:
    template <class G>
    static decltype(auto) call(G& f, slots& values) {
        return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
            return f(detail::pass<std::tuple_element_t<I, params>>(std::get<I>(values))...);
        }
        (std::make_index_sequence<count>{});
    }

    // The values a call would pass (injected ones as "<app>", "<window>", ...) as a JSON array,
    // or the argument error it would get; nothing runs.
    static base::Result<Json, Json> probe(const AppHandle& app, const Invoke& call,
                                          const Keys<keyed>& keys) {
        auto values = read(app, call, keys);
        if (!values) return base::err(std::move(values.error()));
        Json out = Json::array();
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.push_back(
                 detail::probe_json<std::tuple_element_t<I, params>>(std::get<I>(*values))),
             ...);
        }
        (std::make_index_sequence<count>{});
        return out;
    }
};

// ---- running a typed command --------------------------------------------------------------

namespace detail {
// The coroutine takes its state as parameters, not captures: a coroutine lambda's captures die
// with the lambda object, its parameters live in the coroutine frame.
template <class F>
Task<void> run_task(AppHandle app, Invoke call, Keys<Handler<F>::keyed> keys, F f) {
    using H = Handler<F>;
    auto values = H::read(app, call, keys);
    if (!values) {
        call.reject(std::move(values.error()));
        co_return;
    }
    if constexpr (std::is_void_v<typename H::reply>) {
        co_await H::call(f, *values);
        call.resolve(nullptr);
    } else {
        answer(call, co_await H::call(f, *values));
    }
}
}  // namespace detail

// Runs one call of a typed command: reads f's parameters (keyed ones from the payload under the
// given keys, in order, injected ones from the dispatcher) and answers with f's result: a
// Status or Result answers null / the value or fails with the error, void leaves the answer to
// f. A handler that returns a task moves the call into one new task on the shared runtime and
// returns at once; the task reads, awaits and answers. Anything else runs here, now.
template <class F>
void run_command(const AppHandle& app, Invoke& call, const Keys<Handler<F>::keyed>& keys, F f) {
    using H = Handler<F>;
    if constexpr (H::is_async) {
        runtime().spawn(detail::run_task<F>(app, std::move(call), keys, std::move(f)));
    } else {
        // Readers and handlers report failure as values; an exception here is a fault of ours,
        // and it must not reach the window toolkit's callback that delivered the call.
        try {
            auto values = H::read(app, call, keys);
            if (!values) return call.reject(std::move(values.error()));
            if constexpr (std::is_void_v<typename H::result>)
                H::call(f, *values);
            else
                answer(call, H::call(f, *values));
        } catch (const std::exception& e) {
            detail::report_fault(call, e);
        }
    }
}

// ---- the main thread from a task ----------------------------------------------------------

// Runs f on the main thread and resumes the task with its result. The initiation is a named
// local: GCC 12 destroys a temporary of a co_await expression twice (a shared_ptr released
// twice).
template <class F>
Task<std::invoke_result_t<F>> on_main(AppHandle app, F f) {
    using R = std::invoke_result_t<F>;
    auto fn = std::make_shared<F>(std::move(f));
    if constexpr (std::is_void_v<R>) {
        auto initiate = [app, fn](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            app.run_on_main_thread([h, fn] {
                (*fn)();
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h] { (*h)(); });
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                             asio::use_awaitable);
    } else {
        auto initiate = [app, fn](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            app.run_on_main_thread([h, fn] {
                auto value = std::make_shared<R>((*fn)());
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h, value] { (*h)(std::move(*value)); });
            });
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
            std::move(initiate), asio::use_awaitable);
    }
}

}  // namespace fw
