#pragma once
// Typed command plumbing: reading a command's keyed arguments in order, turning a handler's
// result into the answer, and running an asynchronous command as one task per call.
#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/runtime.hpp"

namespace fw {

// ---- answers ------------------------------------------------------------------------------

template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<base::Result<T, E>> : std::true_type {};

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

// ---- reading arguments --------------------------------------------------------------------

namespace detail {
template <class... Ts, std::size_t... I>
base::Result<std::tuple<Ts...>, Json> read_args_impl(
    const Invoke& call, const std::array<std::string_view, sizeof...(Ts)>& keys,
    std::index_sequence<I...>) {
    std::tuple<std::optional<Ts>...> values;
    std::optional<Json> error;
    auto read_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        if (error) return;  // the first failure ends the reading
        using T = std::tuple_element_t<K, std::tuple<Ts...>>;
        auto r = read_arg<T>(ArgRequest{call.command, keys[K], call.body});
        if (!r)
            error = std::move(r.error());
        else
            std::get<K>(values) = std::move(r.value());
    };
    (read_one(std::integral_constant<std::size_t, I>{}), ...);
    if (error) return base::err(std::move(*error));
    return std::tuple<Ts...>(std::move(*std::get<I>(values))...);
}
}  // namespace detail

// Reads the keyed arguments in the given order; the first one that cannot be read is the error.
template <class... Ts>
base::Result<std::tuple<Ts...>, Json> read_args(
    const Invoke& call, const std::array<std::string_view, sizeof...(Ts)>& keys) {
    return detail::read_args_impl<Ts...>(call, keys, std::index_sequence_for<Ts...>{});
}

// ---- asynchronous commands ----------------------------------------------------------------

// Moves the call into a new task on the shared runtime and returns at once. The task reads the
// arguments (the first failure answers the call and ends the task), awaits body(args...) and
// answers with its result. Nothing waits for the task.
template <class... Ts, class Body>
void spawn_command(Invoke call, std::array<std::string_view, sizeof...(Ts)> keys, Body body) {
    // The coroutine takes its state as parameters, not captures: a coroutine lambda's captures
    // die with the lambda object, its parameters live in the coroutine frame.
    runtime().spawn(
        [](Invoke c, std::array<std::string_view, sizeof...(Ts)> k, Body b) -> Task<void> {
            auto args = read_args<Ts...>(c, k);
            if (!args) {
                c.reject(std::move(args.error()));
                co_return;
            }
            using R = typename std::invoke_result_t<Body, Ts...>::value_type;
            if constexpr (std::is_void_v<R>) {
                co_await std::apply(b, std::move(args.value()));
                c.resolve(nullptr);
            } else {
                answer(c, co_await std::apply(b, std::move(args.value())));
            }
        }(std::move(call), keys, std::move(body)));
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
