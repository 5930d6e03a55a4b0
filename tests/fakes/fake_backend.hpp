#pragma once
// A window backend without a display, for in-process tests. The thread that calls run() (or
// pump()) is the main thread. Windows record what the framework does to them; a window's
// FakePage side can post bridge messages as its page would and read the replies and events that
// reach it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/backend.hpp"
#include "fw/json.hpp"

namespace kelvo::fakes {

struct Reply {
    std::int64_t id;
    bool ok;
    fw::Json value;
};

struct PageEvent {
    std::string name;
    fw::Json payload;
    std::string source;
    // The window label the event was addressed to; empty when sent to every window.
    std::string target;
};

class FakeBackend;

class FakeWindow final : public fw::WindowImpl {
  public:
    FakeWindow(FakeBackend* owner, fw::WindowConfig cfg, fw::WebviewSetup setup,
               fw::WindowHooks hooks);
    ~FakeWindow() override;

    // What the page side sees.
    const fw::WindowConfig& config() const { return cfg_; }
    const fw::WebviewSetup& setup() const { return setup_; }
    std::string token() const;  // read back from the init script
    std::vector<std::string> scripts() const;
    std::vector<Reply> replies() const;
    std::optional<Reply> reply(std::int64_t id) const;
    std::vector<PageEvent> events() const;
    // Posts a bridge message exactly as the page script would (main thread).
    void post_message(const std::string& message, const std::string& page_url = "");
    // Builds and posts {t, id, cmd, payload}; returns the id.
    std::int64_t call(const std::string& cmd, const fw::Json& payload);
    void request_close();  // as the window manager's close button
    void load_started();
    void load_finished();  // the page's load has ended
    // A page created held (WebviewSetup::hold_load) that load_held_page has not loaded yet.
    bool page_held() const { return setup_.hold_load && !held_loaded_; }

    // WindowImpl
    void show() override {
        visible_ = true;
        unseen_ = false;
    }
    // Mapped by map_unseen and neither shown nor hidden since.
    bool mapped_unseen() const { return unseen_; }
    void map_unseen() override { unseen_ = !visible_; }
    void hide() override {
        visible_ = false;
        unseen_ = false;
        backdrop_.reset();
    }
    void destroy() override;
    void set_focus() override {
        focused_ = true;
        ++focus_requests_;
    }
    void minimize() override { minimized_ = true; }
    void unminimize() override { minimized_ = false; }
    void maximize() override { maximized_ = true; }
    void unmaximize() override { maximized_ = false; }
    void center() override { centered_ = true; }
    void set_title(const std::string& t) override { cfg_.title = t; }
    void set_size(base::LogicalSize s) override {
        cfg_.width = s.width;
        cfg_.height = s.height;
    }
    void set_physical_size(base::PhysicalSize s) override {
        cfg_.width = s.width / scale_;
        cfg_.height = s.height / scale_;
    }
    void set_position(base::PhysicalPosition p) override { position_ = p; }
    void set_always_on_top(bool on) override { cfg_.always_on_top = on; }
    void set_skip_taskbar(bool skip) override { cfg_.skip_taskbar = skip; }
    void set_ignore_cursor_events(bool ignore) override { ignore_cursor_ = ignore; }
    void set_shape_holes(const std::vector<base::ScreenArea>& holes) override { holes_ = holes; }
    bool ignores_cursor() const { return ignore_cursor_; }
    std::vector<base::ScreenArea> shape_holes() const { return holes_; }
    void set_live_desktop(bool on, double dim) override {
        live_dim_ = on ? std::optional<double>(dim) : std::nullopt;
    }
    // The dim of the live desktop while it shows, none while the window covers the desktop.
    std::optional<double> live_desktop() const { return live_dim_; }
    void hold_input(bool held) override { input_held_ = held; }
    bool input_held() const { return input_held_; }
    void set_keyboard_grab(bool on) override { keyboard_grabbed_ = on; }
    bool keyboard_grabbed() const { return keyboard_grabbed_; }
    void set_resizable(bool on) override { cfg_.resizable = on; }
    void start_dragging() override {}
    bool is_visible() override { return visible_; }
    bool is_minimized() override { return minimized_; }
    bool is_maximized() override { return maximized_; }
    bool is_focused() override { return focused_; }
    double scale_factor() override { return scale_; }
    base::PhysicalPosition outer_position() override { return position_; }
    base::PhysicalPosition inner_position() override { return position_; }
    base::PhysicalSize outer_size() override { return inner_size(); }
    base::PhysicalSize inner_size() override {
        return {static_cast<std::uint32_t>(cfg_.width * scale_),
                static_cast<std::uint32_t>(cfg_.height * scale_)};
    }
    std::string title() override { return cfg_.title; }
    std::optional<base::MonitorInfo> current_monitor() override { return monitor_; }
    bool is_fullscreen() override { return cfg_.fullscreen; }
    bool is_resizable() override { return cfg_.resizable; }
    bool is_always_on_top() override { return cfg_.always_on_top; }
    bool is_dark_theme() override { return dark_; }
    void start_resize_dragging(fw::ResizeEdge edge) override { resize_edge_ = edge; }
    void eval(const std::string& script) override;
    void reload() override { load_started(); }
    void load_held_page() override { held_loaded_ = true; }
    std::string url() override { return setup_.url; }
    void set_backdrop(std::shared_ptr<const fw::Backdrop> backdrop) override {
        backdrop_ = std::move(backdrop);
        if (backdrop_) ++backdrops_set_;
        // A new picture starts without a hole.
        mask_.reset();
    }
    void set_backdrop_mask(const std::optional<base::ScreenArea>& hole,
                           const fw::BackdropMarks& marks) override {
        mask_ = Mask{hole, marks};
    }

    bool destroyed() const { return destroyed_; }
    bool centered() const { return centered_; }
    base::PhysicalPosition position() const { return position_; }
    std::optional<fw::ResizeEdge> resize_edge() const { return resize_edge_; }
    void set_dark(bool dark) { dark_ = dark; }
    // The monitor the window reports itself on (none by default) and its scale factor.
    void set_monitor(std::optional<base::MonitorInfo> m) { monitor_ = std::move(m); }
    void set_scale(double scale) { scale_ = scale; }
    int focus_requests() const { return focus_requests_; }
    // The picture painted under the page now (null: none), and how many were set in all.
    std::shared_ptr<const fw::Backdrop> backdrop() const { return backdrop_; }
    int backdrops_set() const { return backdrops_set_; }
    // The backdrop's dimming as last set natively since the last picture (none: not set).
    struct Mask {
        std::optional<base::ScreenArea> hole;
        fw::BackdropMarks marks;
    };
    std::optional<Mask> mask() const { return mask_; }

  private:
    FakeBackend* owner_;
    fw::WindowConfig cfg_;
    fw::WebviewSetup setup_;
    fw::WindowHooks hooks_;
    mutable std::mutex m_;
    std::vector<std::string> scripts_;
    bool visible_ = false, focused_ = false, minimized_ = false, maximized_ = false;
    bool unseen_ = false;
    bool centered_ = false, ignore_cursor_ = false, destroyed_ = false;
    bool held_loaded_ = false;
    std::vector<base::ScreenArea> holes_;
    std::optional<Mask> mask_;
    std::optional<double> live_dim_;
    bool input_held_ = false;
    bool keyboard_grabbed_ = false;
    double scale_ = 1.0;
    bool dark_ = false;
    std::optional<fw::ResizeEdge> resize_edge_;
    std::optional<base::MonitorInfo> monitor_;
    int focus_requests_ = 0;
    std::shared_ptr<const fw::Backdrop> backdrop_;
    int backdrops_set_ = 0;
    base::PhysicalPosition position_{};
    std::int64_t next_id_ = 1;
};

class FakeBackend final : public fw::Backend {
  public:
    FakeBackend() = default;

    base::Status init(const fw::BackendInit& init) override;
    void run(std::function<void()> on_ready) override;
    void quit() override;
    void run_until(const std::function<bool()>& done) override;
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;
    base::Result<std::unique_ptr<fw::WindowImpl>> create_window(const fw::WindowConfig& config,
                                                                const fw::WebviewSetup& setup,
                                                                fw::WindowHooks hooks) override;
    base::Result<base::PhysicalPositionF> cursor_position() override { return cursor; }
    std::vector<base::MonitorInfo> monitors() override { return monitor_list; }
    std::optional<base::MonitorInfo> primary_monitor() override {
        if (monitor_list.empty()) return std::nullopt;
        return monitor_list.front();
    }

    // Test side: the live window of that label, or null once the framework has let it go.
    FakeWindow* window(const std::string& label) const;
    void forget(FakeWindow* w);
    // Runs posted work on the calling thread (which becomes the main thread) until pred() is
    // true or the time is up; returns pred().
    bool pump_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void pump_for(std::chrono::milliseconds d);
    // Serves a request on one of the registered schemes.
    fw::SchemeResponse request(const std::string& scheme, const std::string& path,
                               fw::Headers headers = {});
    bool quit_called() const { return quit_; }

    base::PhysicalPositionF cursor{0, 0};
    std::vector<base::MonitorInfo> monitor_list;

  private:
    bool run_one(std::chrono::milliseconds wait);
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread::id main_;
    bool quit_ = false;
    std::vector<fw::SchemeHandler> schemes_;
    std::map<std::string, FakeWindow*> windows_;
};

// Takes a page call from a reply script "...__reply(id,ok,value);" or an event script.
std::optional<Reply> parse_reply_script(const std::string& script);
std::optional<PageEvent> parse_event_script(const std::string& script);

}  // namespace kelvo::fakes
