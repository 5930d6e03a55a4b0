#pragma once
// What crosses the bridge, described once in C++: the TypeScript type the pages see of a value is
// derived from its C++ type, and a struct that lists its fields once gets both its TypeScript
// type and its JSON from that list, so the two cannot drift apart.
//
//   struct ToastPanel {
//       std::string toast_type;
//       std::string message;
//       static constexpr auto fields() {
//           return std::tuple{fw::field("toastType", &ToastPanel::toast_type),
//                             fw::field("message", &ToastPanel::message)};
//       }
//   };
//   fw::ts_type<ToastPanel>()  ->  "{ toastType: string; message: string }"
//   fw::Json(ToastPanel{...})  ->  {"toastType": ..., "message": ...}, in the order listed
//
// A struct that lists its elements instead (`elements()`) is a tuple on the bridge: a JSON array
// in the order listed, "[title: string, x: number]" (unnamed elements: "[number, string]").
// fw::Literal<"done"> is the one text 'done'; an fw::Union is the union of its alternatives, so
// a union of literals ("'a' | 'b'") or of objects told apart by a literal member is declared in
// C++ too.
//
// An event binds its name to its payload type (fw::EventType); the program's event table takes
// the event itself, and the native side sends it through fw::emit / fw::emit_to, so a payload of
// another type does not compile.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fw/app.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"

namespace fw {

// ---- fields ---------------------------------------------------------------------------------

// Omitted: the key is left out of the JSON while the (optional) member is empty, and the
// TypeScript type marks it optional ("error?: string") instead of "string | null".
template <class S, class M, bool Omitted = false>
struct Field {
    std::string_view key;  // the JSON and TypeScript name
    M S::*member;
    using type = M;
    static constexpr bool omitted = Omitted;
};

template <class S, class M>
constexpr Field<S, M> field(std::string_view key, M S::*member) {
    return {key, member};
}

template <class S, class M>
constexpr Field<S, std::optional<M>, true> omitted_field(std::string_view key,
                                                         std::optional<M> S::*member) {
    return {key, member};
}

// A struct that lists its fields: `static constexpr auto fields()` returning a tuple of
// fw::field. No fields make an empty object ("Record<string, never>").
template <class T>
concept Described = requires {
    T::fields();
};

// A struct that lists its elements: `static constexpr auto elements()` returning a tuple of
// fw::field (an empty key for an unnamed element). Its JSON is an array.
template <class T>
concept DescribedTuple = requires {
    T::elements();
};

// ---- literal texts ---------------------------------------------------------------------------

// A text known when compiling, usable as a template argument: Literal<"done">.
template <std::size_t N>
struct FixedText {
    char chars[N]{};
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions): a literal converts
    constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

// The one text `Text`: TypeScript 'Text', JSON "Text". It holds nothing, so a member of this type
// cannot be given another value.
template <FixedText Text>
struct Literal {
    static constexpr std::string_view text() { return Text.view(); }
    bool operator==(const Literal&) const = default;
};

// One of the alternatives: TypeScript "A | B", JSON the one held.
template <class... T>
struct Union : std::variant<T...> {
    using std::variant<T...>::variant;
};

// ---- TypeScript types -----------------------------------------------------------------------

template <class T>
struct TsType;

// A C++ type whose TypeScript type is known.
template <class T>
concept HasTsType = requires {
    TsType<std::remove_cvref_t<T>>::text();
};

template <class T>
std::string ts_type() {
    return TsType<std::remove_cvref_t<T>>::text();
}

namespace detail {

template <class T>
struct is_union_ts : std::false_type {};
template <class T>
struct is_union_ts<std::optional<T>> : std::true_type {};
template <class... T>
struct is_union_ts<Union<T...>> : std::true_type {};

template <class F>
std::string field_ts(const F& f) {
    using M = typename F::type;
    if constexpr (F::omitted)
        return std::string(f.key) + "?: " + ts_type<typename M::value_type>();
    else
        return std::string(f.key) + ": " + ts_type<M>();
}

template <class T>
std::string ts_element() {
    const std::string inner = ts_type<T>();
    return is_union_ts<std::remove_cvref_t<T>>::value ? "(" + inner + ")" : inner;
}

}  // namespace detail

template <>
struct TsType<bool> {
    static std::string text() { return "boolean"; }
};
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct TsType<T> {
    static std::string text() { return "number"; }
};
template <>
struct TsType<std::string> {
    static std::string text() { return "string"; }
};
template <>
struct TsType<std::nullptr_t> {
    static std::string text() { return "null"; }
};
template <class T>
struct TsType<std::optional<T>> {
    static std::string text() { return ts_type<T>() + " | null"; }
};
template <class T>
struct TsType<std::vector<T>> {
    static std::string text() { return detail::ts_element<T>() + "[]"; }
};
template <class T>
struct TsType<std::map<std::string, T>> {
    static std::string text() { return "Record<string, " + ts_type<T>() + ">"; }
};
template <class... T>
struct TsType<std::tuple<T...>> {
    static std::string text() {
        std::string out;
        ((out += (out.empty() ? "" : ", ") + ts_type<T>()), ...);
        return "[" + out + "]";
    }
};
template <FixedText Text>
struct TsType<Literal<Text>> {
    static std::string text() { return "'" + std::string(Text.view()) + "'"; }
};
template <class... T>
struct TsType<Union<T...>> {
    static std::string text() {
        std::string out;
        ((out += (out.empty() ? "" : " | ") + ts_type<T>()), ...);
        return out;
    }
};
template <DescribedTuple T>
struct TsType<T> {
    static std::string text() {
        std::string out;
        auto element = [&out](const auto& f) {
            out += out.empty() ? "[" : ", ";
            if (!f.key.empty()) out += std::string(f.key) + ": ";
            out += ts_type<typename std::remove_cvref_t<decltype(f)>::type>();
        };
        std::apply([&](const auto&... f) { (element(f), ...); }, T::elements());
        return out.empty() ? "[]" : out + "]";
    }
};
template <Described T>
struct TsType<T> {
    static std::string text() {
        std::string out;
        std::apply(
            [&out](const auto&... f) {
                ((out += (out.empty() ? "{ " : "; ") + detail::field_ts(f)), ...);
            },
            T::fields());
        return out.empty() ? "Record<string, never>" : out + " }";
    }
};

// Any JSON value, as the bridge carries it: TypeScript "unknown".
template <>
struct TsType<Json> {
    static std::string text() { return "unknown"; }
};

// A JSON object whose members are not described (a document as it was read).
struct JsonObject {
    Json value = Json::object();
};
template <>
struct TsType<JsonObject> {
    static std::string text() { return "Record<string, unknown>"; }
};

// A payload that carries no fields: an empty object.
struct NoFields {
    static constexpr auto fields() { return std::tuple<>{}; }
};

// ---- events ---------------------------------------------------------------------------------

// An event the native side sends to pages, bound to the C++ type of its payload (std::nullptr_t
// for an event that carries none).
template <class T>
struct EventType {
    std::string_view name;
    using payload = T;
};

namespace detail {

template <class T>
struct is_bridge_optional : std::false_type {};
template <class T>
struct is_bridge_optional<std::optional<T>> : std::true_type {};

// What goes over the bridge for a value: an empty optional is null.
template <class T>
Json bridge_json(const T& value) {
    if constexpr (is_bridge_optional<T>::value)
        return value ? Json(*value) : Json(nullptr);
    else
        return Json(value);
}

}  // namespace detail

// A plug-in operation that pages call ("plugin:os|platform"), bound to the C++ type of what a
// successful call answers with; the operation answers through fw::answer_as, so a reply of another
// type does not compile.
template <class T>
struct OperationType {
    std::string_view name;
    using reply = T;
};

template <class T>
void answer_as(const Invoke& call, const OperationType<T>& /*operation*/,
               const std::type_identity_t<T>& value) {
    call.resolve(detail::bridge_json(value));
}

// An event that carries no payload (null) is sent without one.
inline void emit(const AppHandle& app, const EventType<std::nullptr_t>& event) {
    app.emit(event.name, nullptr);
}
inline void emit_to(const AppHandle& app, std::string_view label,
                    const EventType<std::nullptr_t>& event) {
    app.emit_to(label, event.name, nullptr);
}

template <class T>
void emit(const AppHandle& app, const EventType<T>& event, const std::type_identity_t<T>& payload) {
    app.emit(event.name, detail::bridge_json(payload));
}

template <class T>
void emit_to(const AppHandle& app, std::string_view label, const EventType<T>& event,
             const std::type_identity_t<T>& payload) {
    app.emit_to(label, event.name, detail::bridge_json(payload));
}

}  // namespace fw

namespace fw::detail {

// A field's JSON: an empty optional is null.
template <class BasicJson, class M>
BasicJson field_json(const M& value) {
    if constexpr (is_union_ts<M>::value)
        return value ? BasicJson(*value) : BasicJson(nullptr);
    else
        return BasicJson(value);
}

}  // namespace fw::detail

// The JSON of a struct that lists its fields: an object of the fields in the order listed.
template <fw::Described T>
struct nlohmann::adl_serializer<T, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const T& value) {
        j = BasicJson::object();
        auto put = [&](const auto& f) {
            const auto& member = value.*(f.member);
            if constexpr (std::remove_cvref_t<decltype(f)>::omitted) {
                if (!member) return;
            }
            j[std::string(f.key)] = fw::detail::field_json<BasicJson>(member);
        };
        std::apply([&](const auto&... f) { (put(f), ...); }, T::fields());
    }
};

// The JSON of a struct that lists its elements: an array of them in the order listed.
template <fw::DescribedTuple T>
struct nlohmann::adl_serializer<T, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const T& value) {
        j = BasicJson::array();
        std::apply(
            [&](const auto&... f) {
                (j.push_back(fw::detail::field_json<BasicJson>(value.*(f.member))), ...);
            },
            T::elements());
    }
};

template <>
struct nlohmann::adl_serializer<fw::JsonObject, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const fw::JsonObject& object) {
        j = object.value;
    }
};

template <fw::FixedText Text>
struct nlohmann::adl_serializer<fw::Literal<Text>, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const fw::Literal<Text>& /*value*/) {
        j = std::string(Text.view());
    }
};

// The JSON of the alternative held.
template <class... T>
struct nlohmann::adl_serializer<fw::Union<T...>, void> {
    template <class BasicJson>
    static void to_json(BasicJson& j, const fw::Union<T...>& value) {
        std::visit([&j](const auto& held) { j = BasicJson(held); }, value);
    }
};
