#pragma once
// A page call as the native side sees it: command name, payload, calling window and a responder
// that answers exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fw/json.hpp"

namespace fw {

// The payload of a call: one JSON value (normally an object of named arguments) or raw bytes.
class InvokeBody {
  public:
    InvokeBody() : data_(Json::object()) {}
    static InvokeBody json(Json value) { return InvokeBody(std::move(value)); }
    static InvokeBody raw(std::vector<std::uint8_t> bytes) { return InvokeBody(std::move(bytes)); }

    bool is_raw() const { return data_.index() == 1; }
    const Json& json() const { return std::get<0>(data_); }
    const std::vector<std::uint8_t>& bytes() const { return std::get<1>(data_); }

  private:
    explicit InvokeBody(Json v) : data_(std::move(v)) {}
    explicit InvokeBody(std::vector<std::uint8_t> b) : data_(std::move(b)) {}
    std::variant<Json, std::vector<std::uint8_t>> data_;
};

// Answers one call once; later answers are ignored. Thread-safe: tasks answer from worker
// threads and the answer is delivered on the main thread. A responder destroyed without an
// answer fails the call, so a page never waits for a reply that nobody can send.
class Responder {
  public:
    using Sink = std::function<void(bool ok, Json value)>;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(Json value);
    void reject(Json error);
    // Answers nothing, and keeps the end of the call from answering for it: a call whose
    // success ends the program, whose page is gone by then.
    void drop() { answered_.store(true); }
    bool answered() const { return answered_.load(); }

  private:
    bool answer(bool ok, Json value);
    Sink sink_;
    std::atomic<bool> answered_{false};
};

// Scope entries of the grants that admitted a call (file-system and opener scopes).
struct GrantScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Invoke {
    std::string command;
    InvokeBody body;
    std::string window_label;   // label of the calling window
    std::string webview_label;  // label of the calling webview (same as the window's)
    std::string url;            // address of the calling page
    std::shared_ptr<Responder> responder;
    std::vector<GrantScope> acl;

    void resolve(Json v) const { responder->resolve(std::move(v)); }
    void reject(Json e) const { responder->reject(std::move(e)); }
};

}  // namespace fw
