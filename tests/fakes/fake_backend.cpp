/*
 * Stands in for a real window system by running posted work from a queue on one thread and keeping
 * each window's state in memory. Page calls enter through a window's hooks, and what the framework
 * sends back arrives as script text in eval(), which is stored and parsed again only when a test
 * asks for replies or events. The backend keeps raw pointers to windows that its callers own, and
 * a window removes its own pointer when it is destructed, so the backend has to outlive its
 * windows. One mutex guards the queue, the quit flag and the window table, and each window has
 * another for its scripts.
 */
#include "fakes/fake_backend.hpp"

namespace kelvo::fakes {

namespace {
// Takes the JSON arguments of "prefix(a,b,c);" written by the framework: each argument is one
// JSON value, so a JSON parser with a position walks them.
std::optional<std::vector<fw::Json>> parse_call(const std::string& script,
                                                const std::string& prefix) {
    auto at = script.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    std::size_t pos = at + prefix.size();
    std::vector<fw::Json> args;
    // JSON values here never contain an unbalanced bracket outside strings; split on top-level
    // commas.
    int depth = 0;
    bool in_str = false, esc = false;
    std::size_t start = pos;
    for (std::size_t i = pos; i < script.size(); ++i) {
        char c = script[i];
        if (in_str) {
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
            // Inside a string nothing else is looked at, so a bracket, comma or parenthesis in the
            // text neither changes the depth nor ends an argument.
            continue;
        }
        if (c == '"')
            in_str = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        else if ((c == ',' && depth == 0) || (c == ')' && depth == 0)) {
            // With exceptions off, bad JSON gives a discarded value, which fails the whole call.
            // An empty argument list fails here too, as empty text is not JSON.
            auto v = fw::Json::parse(script.substr(start, i - start), nullptr, false);
            if (v.is_discarded()) return std::nullopt;
            args.push_back(std::move(v));
            start = i + 1;
            if (c == ')') return args;
        }
    }
    // The text ended before a closing parenthesis at depth 0, so the call is incomplete.
    return std::nullopt;
}
}  // namespace

std::optional<Reply> parse_reply_script(const std::string& script) {
    auto args = parse_call(script, "__KELVO_INTERNALS__.__reply(");
    if (!args || args->size() != 3) return std::nullopt;
    return Reply{(*args)[0].get<std::int64_t>(), (*args)[1].get<bool>(), (*args)[2]};
}

std::optional<PageEvent> parse_event_script(const std::string& script) {
    auto args = parse_call(script, "__KELVO_INTERNALS__.__event(");
    if (!args || args->size() != 4) return std::nullopt;
    auto& target = (*args)[3];
    // A target that is not a string, such as null, becomes the empty string that PageEvent uses
    // for an event sent to every window.
    return PageEvent{(*args)[0].get<std::string>(), (*args)[1], (*args)[2].get<std::string>(),
                     target.is_string() ? target.get<std::string>() : std::string()};
}

// ---- FakeWindow ---------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeBackend* owner, fw::WindowConfig cfg, fw::WebviewSetup setup,
                       fw::WindowHooks hooks)
    : owner_(owner), cfg_(std::move(cfg)), setup_(std::move(setup)), hooks_(std::move(hooks)) {
    visible_ = cfg_.visible;
}

FakeWindow::~FakeWindow() {
    owner_->forget(this);
}

std::string FakeWindow::token() const {
    auto at = setup_.init_script.find("\"token\":\"");
    if (at == std::string::npos) return {};
    // Steps over the 9 characters of "token":" so that the value runs from here to the next quote.
    at += 9;
    return setup_.init_script.substr(at, setup_.init_script.find('"', at) - at);
}

std::vector<std::string> FakeWindow::scripts() const {
    // Returns a copy made under the lock, so replies() and events() can parse without holding up
    // eval().
    std::lock_guard l(m_);
    return scripts_;
}

std::vector<Reply> FakeWindow::replies() const {
    std::vector<Reply> out;
    for (auto& s : scripts())
        if (auto r = parse_reply_script(s)) out.push_back(*r);
    return out;
}

std::optional<Reply> FakeWindow::reply(std::int64_t id) const {
    for (auto& r : replies())
        if (r.id == id) return r;
    return std::nullopt;
}

std::vector<PageEvent> FakeWindow::events() const {
    std::vector<PageEvent> out;
    for (auto& s : scripts())
        if (auto e = parse_event_script(s)) out.push_back(*e);
    return out;
}

void FakeWindow::post_message(const std::string& message, const std::string& page_url) {
    if (hooks_.on_message) hooks_.on_message(message, page_url.empty() ? setup_.url : page_url);
}

// The hook runs before this returns, but an answer counts only once it comes back through eval();
// look it up with reply(id). Ids start at 1 in each window.
std::int64_t FakeWindow::call(const std::string& cmd, const fw::Json& payload) {
    std::int64_t id = next_id_++;
    fw::Json m = {{"t", token()}, {"id", id}, {"cmd", cmd}, {"payload", payload}};
    post_message(m.dump());
    return id;
}

void FakeWindow::request_close() {
    fw::WindowEvent e{fw::WindowEventKind::CloseRequested};
    if (hooks_.on_event) hooks_.on_event(e);
    // The handler can set close_prevented on the event it was given; with no handler the window is
    // destroyed.
    if (!e.close_prevented) destroy();
}

void FakeWindow::load_started() {
    if (hooks_.on_page_load) hooks_.on_page_load(true, setup_.url);
}

void FakeWindow::load_finished() {
    if (hooks_.on_page_load) hooks_.on_page_load(false, setup_.url);
}

void FakeWindow::destroy() {
    if (destroyed_) return;
    // Set before the hook runs, so a handler that calls destroy() again returns at once and
    // Destroyed is sent a single time.
    destroyed_ = true;
    visible_ = false;
    fw::WindowEvent e{fw::WindowEventKind::Destroyed};
    if (hooks_.on_event) hooks_.on_event(e);
}

void FakeWindow::eval(const std::string& script) {
    std::lock_guard l(m_);
    scripts_.push_back(script);
}

// ---- FakeBackend --------------------------------------------------------------------------

base::Status FakeBackend::init(const fw::BackendInit& init) {
    main_ = std::this_thread::get_id();
    schemes_ = init.schemes;
    return {};
}

bool FakeBackend::run_one(std::chrono::milliseconds wait) {
    std::function<void()> fn;
    {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, wait, [&] { return !queue_.empty(); })) return false;
        fn = std::move(queue_.front());
        queue_.pop_front();
    }
    // Called after the lock is released, since the work may itself call post(), quit() or
    // create_window(), which take the same mutex.
    fn();
    return true;
}

void FakeBackend::run(std::function<void()> on_ready) {
    main_ = std::this_thread::get_id();
    // Queued rather than called, so it runs inside the loop, after any work posted before run().
    post(std::move(on_ready));
    while (true) {
        {
            std::lock_guard l(m_);
            // Work still queued at quit() is run first, including what that work posts in turn.
            if (quit_ && queue_.empty()) break;
        }
        // The wait in run_one() looks only at the queue, so quit() on an empty queue is noticed
        // when these 10 ms run out.
        run_one(std::chrono::milliseconds(10));
    }
}

void FakeBackend::quit() {
    std::lock_guard l(m_);
    quit_ = true;
    cv_.notify_all();
}

void FakeBackend::run_until(const std::function<bool()>& done) {
    while (!done()) run_one(std::chrono::milliseconds(10));
}

void FakeBackend::post(std::function<void()> fn) {
    std::lock_guard l(m_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
}

bool FakeBackend::is_main_thread() const {
    return std::this_thread::get_id() == main_;
}

base::Result<std::unique_ptr<fw::WindowImpl>> FakeBackend::create_window(
    const fw::WindowConfig& config, const fw::WebviewSetup& setup, fw::WindowHooks hooks) {
    auto w = std::make_unique<FakeWindow>(this, config, setup, std::move(hooks));
    {
        std::lock_guard l(m_);
        // A second window with the same label takes over the entry while the first may still
        // exist.
        windows_[config.label] = w.get();
    }
    return std::unique_ptr<fw::WindowImpl>(std::move(w));
}

FakeWindow* FakeBackend::window(const std::string& label) const {
    std::lock_guard l(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void FakeBackend::forget(FakeWindow* w) {
    std::lock_guard l(m_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        // Compares the pointer, not the label, so a replaced window that goes away late leaves its
        // successor's entry in place.
        if (it->second == w) {
            windows_.erase(it);
            return;
        }
    }
}

bool FakeBackend::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    main_ = std::this_thread::get_id();
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // One last check at the deadline, so a condition met by the final piece of work still
        // counts. The time is checked only between pieces of work, so a long one can overrun it.
        if (std::chrono::steady_clock::now() >= end) return pred();
        run_one(std::chrono::milliseconds(5));
    }
    return true;
}

void FakeBackend::pump_for(std::chrono::milliseconds d) {
    main_ = std::this_thread::get_id();
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) run_one(std::chrono::milliseconds(2));
}

fw::SchemeResponse FakeBackend::request(const std::string& scheme, const std::string& path,
                                        fw::Headers headers) {
    for (auto& s : schemes_) {
        if (s.scheme != scheme) continue;
        fw::SchemeRequest r;
        r.scheme = scheme;
        r.path = path;
        r.uri = scheme + "://localhost" + path;
        r.headers = std::move(headers);
        return s.handle(r);
    }
    return fw::SchemeResponse::error(404, "no such scheme");
}

}  // namespace kelvo::fakes
