#pragma once
// A program's page commands as one table. The dispatcher, the readers of each command's
// arguments, the pages' typings and the conformance tests are all derived from it: each row is
// built from the handler's signature through the typed command path (fw/command.hpp), so the
// kinds and order of the parameters cannot drift from what the handler takes.
//
// A row names the handler once, and the command's name is the handler's own name, so a row
// cannot name one command and bind another's handler:
//   KELVO_COMMAND(win::close_panel, R::NullOrError, "label")
// The keys follow, one per keyed parameter in reading order (checked when compiling).
//
// A program names what its commands answer with in an enum of reply kinds of its own, and says
// once which handler result gives each kind:
//   template <> struct fw::ReplyKinds<MyReply> {
//       template <class V> static constexpr bool fits(MyReply kind);  // V: the handler's result
//       static std::string_view type_script(MyReply kind);
//   };
// The pages' typings take a reply's TypeScript type from the handler's result (fw/contract.hpp);
// type_script gives it instead for the kinds whose JSON is written by hand, and is empty for the
// others.
//
// Beside the commands, a program lists the events its native side sends to its pages in an
// EventTable: each event's name and the TypeScript type of its payload, derived from the
// payload's C++ type for the events the native side sends through fw::emit (fw::event_row), or
// written here for a payload built as JSON where it is sent.
//
// Builds with the test hooks read these types back (fw/ts_shape.hpp) and check every reply of a
// table command and every native emit of an event with a row against them.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/command.hpp"
#include "fw/contract.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"
#include "fw/ts_shape.hpp"

namespace fw {

// Sync: arguments read and the handler run by the dispatcher on the calling (main) thread.
// Async: the call moves into one task on the async runtime, which reads, awaits and answers.
enum class CommandMode { Sync, Async };

template <class Reply>
struct ReplyKinds;

template <class Reply>
struct TableCommand {
    std::string_view name;
    CommandMode mode = CommandMode::Sync;
    std::vector<Param> params;  // in reading order
    Reply reply{};
    std::string reply_type;  // TypeScript
    // Handles one call of this command; the call is answered here or by the task it starts.
    std::function<void(const AppHandle&, Invoke&)> dispatch;
    // Reads the arguments exactly as dispatch does but runs nothing: the values read (injected
    // ones as "<app>", "<window>", ...) or the argument error the call would get.
    std::function<base::Result<Json, Json>(const AppHandle&, const Invoke&)> read_only;
};

// The rows of a table sorted by their name, fixed when built.
template <class Row>
class NamedRows {
  public:
    explicit NamedRows(std::vector<Row> rows) : rows_(std::move(rows)) {
        std::sort(rows_.begin(), rows_.end(),
                  [](const Row& a, const Row& b) { return a.name < b.name; });
    }

    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }

    // Whole-name, case-sensitive match; null for any other name.
    const Row* find(std::string_view name) const {
        auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                                   [](const Row& r, std::string_view n) { return r.name < n; });
        if (it == rows_.end() || it->name != name) return nullptr;
        return &*it;
    }

  protected:
    const std::vector<Row>& rows() const { return rows_; }

  private:
    std::vector<Row> rows_;
};

template <class Reply>
class CommandTable : public NamedRows<TableCommand<Reply>> {
  public:
    using Command = TableCommand<Reply>;
    using NamedRows<Command>::NamedRows;
    using NamedRows<Command>::find;

    // Sorted by name.
    const std::vector<Command>& commands() const { return this->rows(); }

    // The application's command handler: true for every name of the table (the call is then
    // answered or owned by a task that answers it), false for any other name, leaving the call
    // unanswered so that the framework reports it as not found.
    bool dispatch(const AppHandle& app, Invoke& call) const {
        const Command* c = find(call.command);
        if (!c) return false;
        c->dispatch(app, call);
        return true;
    }
};

// An event the native side sends to pages: its name and the TypeScript type of its payload
// ("null" for an event that carries none).
struct TableEvent {
    std::string_view name;
    std::string payload;
};

template <class T>
TableEvent event_row(const EventType<T>& event) {
    return {event.name, ts_type<T>()};
}

class EventTable : public NamedRows<TableEvent> {
  public:
    using NamedRows::NamedRows;

    // Sorted by name.
    const std::vector<TableEvent>& events() const { return rows(); }
};

// Test builds: checks each native emit of an event with a row against the row's type (an
// event without a row is not checked). A row whose type cannot be read is reported at once.
EmitObserver contract_observer(const EventTable& table);

// A plug-in operation pages call: its full name ("plugin:os|platform") and the TypeScript type
// of what a successful call answers with.
struct TableOperation {
    std::string_view name;
    std::string reply;
};

template <class T>
TableOperation operation_row(const OperationType<T>& operation) {
    return {operation.name, ts_type<T>()};
}

class OperationTable : public NamedRows<TableOperation> {
  public:
    using NamedRows::NamedRows;

    // Sorted by name.
    const std::vector<TableOperation>& operations() const { return rows(); }
};

// Test builds: checks each successful answer of an operation with a row against the row's type
// (an operation without a row is not checked).
PluginCallObserver contract_call_observer(const OperationTable& table);

// Test builds: answers through `inner`, checking a successful answer against `reply`, the
// TypeScript type of what `command` answers with.
std::shared_ptr<Responder> checked_responder(std::shared_ptr<Responder> inner,
                                             std::string_view command, std::string_view reply);

// A command whose reply is "never" answers only its failures: its success ends the program.
std::shared_ptr<Responder> failures_only(std::shared_ptr<Responder> inner);

// ---- rows -----------------------------------------------------------------------------------

// "win::close_panel" -> "close_panel"
constexpr std::string_view unqualified(std::string_view handler) {
    const auto colon = handler.rfind(':');
    return colon == std::string_view::npos ? handler : handler.substr(colon + 1);
}

namespace detail {

// What a handler's result answers with: the value of a Result, null for a Status or void.
template <class R>
struct reply_value {
    using type = R;
};
template <>
struct reply_value<void> {
    using type = std::nullptr_t;
};
template <class T, class E>
struct reply_value<base::Result<T, E>> {
    using type = T;
};
template <class E>
struct reply_value<base::Result<void, E>> {
    using type = std::nullptr_t;
};

}  // namespace detail

template <auto Fn, auto Reply, std::size_t N>
TableCommand<decltype(Reply)> table_command(std::string_view name, Keys<N> keys) {
    using H = Handler<decltype(Fn)>;
    using Kinds = ReplyKinds<decltype(Reply)>;
    static_assert(N == H::keyed, "one key per keyed parameter of the handler");
    static_assert(Kinds::template fits<typename H::reply>(Reply),
                  "the handler's result does not give this reply");
    TableCommand<decltype(Reply)> c;
    c.name = name;
    c.mode = H::is_async ? CommandMode::Async : CommandMode::Sync;
    c.params = H::describe(keys);
    c.reply = Reply;
    using Value = typename detail::reply_value<typename H::reply>::type;
    c.reply_type = Kinds::type_script(Reply);
    if constexpr (HasTsType<Value>) {
        if (c.reply_type.empty()) c.reply_type = ts_type<Value>();
    }
    const bool never = c.reply_type == "never";
#if KELVO_TEST_HOOKS
    c.dispatch = [keys, name, reply = c.reply_type, never](const AppHandle& app, Invoke& call) {
        call.responder = checked_responder(std::move(call.responder), name, reply);
        if (never) call.responder = failures_only(std::move(call.responder));
        run_command(app, call, keys, Fn);
    };
#else
    c.dispatch = [keys, never](const AppHandle& app, Invoke& call) {
        if (never) call.responder = failures_only(std::move(call.responder));
        run_command(app, call, keys, Fn);
    };
#endif
    c.read_only = [keys](const AppHandle& app, const Invoke& call) {
        return H::probe(app, call, keys);
    };
    return c;
}

// ---- the pages' typings ---------------------------------------------------------------------

// What the pages' typings say of one command: its name, the TypeScript type of its named
// arguments and of what a successful call answers with.
struct CommandTyping {
    std::string name;
    std::string args;
    std::string reply;
};

// "app, label string, from optional string": the parameters in reading order as tables and
// their tests list them, injected values by name.
std::string params_listing(const std::vector<Param>& params);

// "{ label: string; from?: string | null }"; "Record<string, never>" for a command that reads no
// named argument. Injected values are left out: pages do not send them.
std::string args_type_script(const std::vector<Param>& params);

template <class Reply>
std::vector<CommandTyping> typings_of(const CommandTable<Reply>& table) {
    std::vector<CommandTyping> out;
    for (const auto& c : table.commands())
        out.push_back({std::string(c.name), args_type_script(c.params), c.reply_type});
    return out;
}

}  // namespace fw

#define KELVO_COMMAND(handler, reply, ...) \
    ::fw::table_command<&handler, reply>(::fw::unqualified(#handler), ::fw::keys(__VA_ARGS__))
