// The web view of a window of the GTK backend.
#include "webview.hpp"

#include <cmath>
#include <memory>

#include "base/log.hpp"
#include "view_layer.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fw::gtk";
constexpr const char* kLabelKey = "kelvo-label";

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages never open windows of their own
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;  // the webview's own context menu never opens
}

// A feature of the engine by its identifier; a build that does not know it keeps its default.
void enable_feature(WebKitSettings* s, const char* identifier) {
    // The list is ours and its features are only borrowed from it, so f is not to be used after
    // the unref at the end.
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0)
            webkit_settings_set_feature_enabled(s, f, TRUE);
    }
    webkit_feature_list_unref(all);
}

// Settings for one view. What is not set here keeps the engine's default, and each call makes a
// new object, so no two views share one.
GObjectPtr<WebKitSettings> page_settings(const WindowConfig& cfg) {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    // Being set is what counts, not the value: KELVO_DEVTOOLS=0 turns the tools on as well.
    webkit_settings_set_enable_developer_extras(s, g_getenv("KELVO_DEVTOOLS") != nullptr);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    if (cfg.user_agent) webkit_settings_set_user_agent(s, cfg.user_agent->c_str());
    webkit_settings_set_hardware_acceleration_policy(
        s, cfg.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A composited page is composed anew only where it changed, not over its whole surface: on
    // a GL stack that runs on the CPU that halved the web process's work for each frame of a
    // 3840x2160 overlay page (a moved selection: 120 against 55 ms).
    if (cfg.accelerated) enable_feature(s, "UseDamagingInformationForCompositing");
    return settings;
}

}  // namespace

// Reads the copy of the label that the constructor hung on the view, so a bare WebKitWebView from
// a signal can be named without its Webview. A view without one gives an empty string.
std::string label_of(WebKitWebView* view) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
    return label ? label : "";
}

// Everything the view needs is made first, the content manager with its handlers and scripts, then
// the settings, since the manager and the context can be given to a view only at its construction.
// The signals get this object as a raw pointer: it must stay at its address as long as they are
// connected.
Webview::Webview(WebKitWebContext* context, const WindowConfig& cfg, const WebviewSetup& setup,
                 WindowHooks hooks, WindowMessages messages, WebKitWebView* related)
    : label_(cfg.label), hooks_(std::move(hooks)), messages_(std::move(messages)) {
    ucm_.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* ucm = ucm_.get();
    // Each view has its own content manager: a script message does not say which view sent
    // it, so the manager does.
    signals_.connect(ucm, "script-message-received::kelvo", G_CALLBACK(on_script_message), this);
    // The handler exists only in the bridge's own script world, and the only script that ever
    // runs there is the relay, in the top frame of our own pages: no other frame and no page
    // script can post to it directly.
    const std::string world = setup.bridge_world.empty() ? "kelvo-bridge" : setup.bridge_world;
    // Registered after its signal is connected, so no message can come in before there is a
    // handler to take it. The name has to equal the detail of the signal, the part after the two
    // colons.
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "kelvo",
                                                                         world.c_str());
    // Page-side helpers of the window layer (input order, shape, first frame) post in the
    // page's own world: they steer only how this window is shown, never native commands.
    signals_.connect(ucm, "script-message-received::kelvoInput", G_CALLBACK(on_input_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, "kelvoInput");
    signals_.connect(ucm, "script-message-received::kelvoShape", G_CALLBACK(on_shape_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, "kelvoShape");
    signals_.connect(ucm, "script-message-received::kelvoPainted", G_CALLBACK(on_painted_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, "kelvoPainted");
    signals_.connect(ucm, "script-message-received::kelvoMask", G_CALLBACK(on_mask_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm, "kelvoMask");
    const char* allow[] = {"kelvo://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(setup.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    // The manager holds its own reference by now, so ours can go.
    webkit_user_script_unref(script);
    if (!setup.relay_script.empty()) {
        WebKitUserScript* relay = webkit_user_script_new_for_world(
            setup.relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
        webkit_user_content_manager_add_script(ucm, relay);
        webkit_user_script_unref(relay);
    }

    auto settings = page_settings(cfg);
    // A related view shares the web process and takes its context from the view it is related to,
    // so the context argument is not used then.
    GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", ucm, "settings",
                                                    settings.get(), nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", ucm, "settings",
                                                    settings.get(), nullptr));
    // A new widget comes with a floating reference. Sinking it makes it ours, so the view lives on
    // while it is in no container.
    view_ = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(view));
    // The view owns this copy and frees it at its own end, so it does not depend on the lifetime
    // of cfg or of this object.
    g_object_set_data_full(view, kLabelKey, g_strdup(cfg.label.c_str()), g_free);
    // Alpha 1/255 lies in a painted pixel as 0x01000000, which ViewLayer can tell from a pixel at
    // zero that was not repainted. With alpha 0 both would be zero, and a part of the page that
    // became empty would keep its old picture in the kept frame. Other transparent windows have no
    // kept frame and take plain zero.
    if (cfg.transparent) {
        // An overlay's view is composed by its window, which tells what the view repainted by
        // its background (see ViewLayer).
        GdkRGBA clear = {0, 0, 0, cfg.overlay ? ViewLayer::kUntouchedAlpha : 0};
        webkit_web_view_set_background_color(view_.get(), &clear);
    }
    signals_.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    signals_.connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    signals_.connect(view, "create", G_CALLBACK(on_create), this);
    signals_.connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    signals_.connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    signals_.connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// Returns at once; on_load_changed tells of the progress. The load also passes on_decide_policy,
// so the navigation hook has to allow the program's own addresses too.
void Webview::load(const std::string& url) {
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

// Sends the script off without a callback: its result and any exception it throws are lost. Use
// eval_async where the outcome matters. The null world name means the page's own world.
void Webview::eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The text is the body of an async function, so a value comes back only through return, and a
// returned promise is awaited. The answer is JSON: "return 1 + 1" gives 2, a returned string keeps
// its quotes, and a body without return gives null. An exception or a rejected promise arrives as
// an error with its message.
void Webview::eval_async(const std::string& body,
                         std::function<void(base::Result<std::string>)> done) {
    using Done = std::function<void(base::Result<std::string>)>;
    // The callback works without this object, so the answer may come after the Webview is gone;
    // whatever done captures must be able to bear that.
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            // Takes back the function allocated for this call before anything else, so both ways
            // out free it.
            std::unique_ptr<Done> fn(static_cast<Done*>(data));
            GError* error = nullptr;
            GObjectPtr<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(src), res, &error));
            if (!v) {
                std::string msg = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*fn)(base::err(msg));
                return;
            }
            // JSON has no undefined, so it is told as null; the same text stays when the value
            // cannot be turned into JSON.
            std::string json = "null";
            if (!jsc_value_is_undefined(v.get())) {
                char* j = jsc_value_to_json(v.get(), 0);
                if (j) json = j;
                g_free(j);
            }
            // Let go before the callback, so that no value of the page is held while foreign code
            // runs.
            v.reset();
            (*fn)(json);
        },
        new Done(std::move(done)));
}

void Webview::reload() {
    webkit_web_view_reload(view_.get());
}

std::string Webview::url() const {
    // WebKit has no address to give until something is loaded.
    const char* u = webkit_web_view_get_uri(view_.get());
    return u ? u : "";
}

void Webview::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* r,
                                gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    // Borrowed from the result: it must not be released here.
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    // Checked first because the conversion below would turn a number or an object into text too.
    if (!jsc_value_is_string(v)) {
        base::log::warn(kTarget, "refused a bridge message that is not text in {}", self->label_);
        return;
    }
    char* text = jsc_value_to_string(v);
    std::string message = text ? text : "";
    g_free(text);
    // The address goes along so that the receiver can tell which page is speaking. It is the
    // view's address at the time the message is handled, not a part of the message.
    if (self->hooks_.on_message) self->hooks_.on_message(std::move(message), self->url());
}

// The arrival is the whole message: its body is not read, so a page may post any value. The shape
// and painted handlers below work the same way.
void Webview::on_input_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                               gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    if (self->messages_.input) self->messages_.input();
}

void Webview::on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                               gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    if (self->messages_.shape) self->messages_.shape();
}

void Webview::on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                 gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    if (self->messages_.painted) self->messages_.painted();
}

// [x, y, width, height] in device pixels, or [] for no hole; after the four numbers the hole's
// marks may follow: [.., flags (1 frame, 2 handles), label text, device pixels per page pixel].
// Anything else is refused.
void Webview::on_mask_message(WebKitUserContentManager*, WebKitJavascriptResult* r,
                              gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    if (!self->messages_.mask) return;
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    auto refuse = [self] {
        base::log::warn(kTarget,
                        "refused a mask message that is not [x, y, width, height] or [] "
                        "(with its marks) in {}",
                        self->label_);
    };
    if (!jsc_value_is_array(v)) return refuse();
    // Read as a number and compared exactly; a length that cannot be had becomes -1 and is refused
    // like any other wrong count.
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(v, "length"));
    const double count = length ? jsc_value_to_double(length.get()) : -1;
    // An empty array takes the hole away, which the receiver sees as no area and default marks.
    if (count == 0) return self->messages_.mask(std::nullopt, {});
    // The marks come whole or not at all: five or six items are refused.
    if (count != 4 && count != 7) return refuse();
    auto item = [v](guint i) {
        return GObjectPtr<JSCValue>(jsc_value_object_get_property_at_index(v, i));
    };
    // False for a missing item, one that is not a number, NaN or infinity. In the last two cases
    // out is already written, so a caller must give up on false and not use it.
    auto number = [&](guint i, double& out) {
        auto at = item(i);
        if (!at || !jsc_value_is_number(at.get())) return false;
        out = jsc_value_to_double(at.get());
        return std::isfinite(out);
    };
    double n[4];
    for (guint i = 0; i < 4; ++i) {
        // Within what a window can be (the toolkit's sides stop at 32767).
        if (!number(i, n[i]) || std::abs(n[i]) > 1e6) return refuse();
    }
    // The position may be negative, the size may not: it goes into unsigned fields below, where -1
    // would become 4294967295. With the bound above, every rounded number fits 32 bits.
    if (n[2] < 0 || n[3] < 0) return refuse();
    BackdropMarks marks;
    if (count == 7) {
        double flags = 0;
        auto label = item(5);
        // A size label is a few digits; a page scale within what displays have.
        constexpr std::size_t kLongestLabel = 32;
        // The flags must be a whole number from 0 to 3, so 1.5 is refused, and only then is the
        // cast below exact. The tests depend on their order: the label is checked for null before
        // its type, and the scale is read into marks before its range is tested.
        if (!number(4, flags) || flags < 0 || flags > 3 || flags != std::floor(flags) || !label ||
            !jsc_value_is_string(label.get()) || !number(6, marks.scale) || marks.scale < 0.25 ||
            marks.scale > 16)
            return refuse();
        char* text = jsc_value_to_string(label.get());
        marks.label = text ? text : "";
        g_free(text);
        // Counts bytes of UTF-8, not characters.
        if (marks.label.size() > kLongestLabel) return refuse();
        const int bits = static_cast<int>(flags);
        // Flags 3 sets both marks, 2 the handles alone, 0 neither, which leaves just the label and
        // the scale.
        marks.frame = (bits & 1) != 0;
        marks.handles = (bits & 2) != 0;
    }
    // Each number is rounded by itself, halves away from zero: [10.5, -3.2, 99.6, 40] becomes x
    // 11, y -3, width 100, height 40.
    self->messages_.mask(base::ScreenArea{static_cast<std::int32_t>(std::lround(n[0])),
                                          static_cast<std::int32_t>(std::lround(n[1])),
                                          static_cast<std::uint32_t>(std::lround(n[2])),
                                          static_cast<std::uint32_t>(std::lround(n[3]))},
                         std::move(marks));
}

// Only the two ends of a load are passed on, true for the start and false for the finish;
// redirects and the commit are left out. WebKit reports a finish after a failed load too, so false
// does not mean that the page is there. After a redirect the two addresses can differ.
void Webview::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    if (!self->hooks_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (ev == WEBKIT_LOAD_STARTED) self->hooks_.on_page_load(true, uri ? uri : "");
    if (ev == WEBKIT_LOAD_FINISHED) self->hooks_.on_page_load(false, uri ? uri : "");
}

gboolean Webview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    // Other decisions, such as those about a response, stay with WebKit's default. The cast below
    // is valid only for these two types.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Without a hook every navigation is allowed.
    bool allowed = !self->hooks_.on_navigation ||
                   self->hooks_.on_navigation(
                       uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    // The hook is asked about new windows as well, and told so by its second argument, but its yes
    // opens none: such a request is ignored here either way.
    if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(d);
    } else {
        webkit_policy_decision_ignore(d);
    }
    // The decision has been used or ignored by now; returning FALSE would let the default handler
    // decide it again.
    return TRUE;
}

// The dialog is kept (referenced) until the hook's done() closes it; WebKit keeps the page's
// script suspended until then while the main loop runs on.
gboolean Webview::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    // FALSE leaves the dialog to WebKit, which shows its own.
    if (!self->hooks_.on_script_dialog) return FALSE;
    ScriptDialog d;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            d.kind = ScriptDialog::Kind::Alert;
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            d.kind = ScriptDialog::Kind::Confirm;
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            d.kind = ScriptDialog::Kind::Prompt;
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            d.kind = ScriptDialog::Kind::BeforeUnload;
            break;
    }
    if (const char* m = webkit_script_dialog_get_message(dialog)) d.message = m;
    // The default text may be asked for only of a prompt.
    if (d.kind == ScriptDialog::Kind::Prompt) {
        if (const char* t = webkit_script_dialog_prompt_get_default_text(dialog))
            d.default_text = t;
    }
    // Taken before the hook runs, because the hook may answer at once or keep done long after this
    // handler has returned.
    webkit_script_dialog_ref(dialog);
    // Copies of done share this flag, so whichever is called first answers and the others do
    // nothing. A second run would close the dialog again and give back a reference that is no
    // longer ours.
    auto answered = std::make_shared<bool>(false);
    auto kind = d.kind;
    d.done = [dialog, kind, answered](bool confirmed, const std::string& text) {
        if (*answered) return;
        *answered = true;
        // An alert has nothing to answer and is only closed. A prompt that was not confirmed gets
        // no text, which the page sees as null, whereas a confirmed empty text reaches it as an
        // empty string.
        if (kind == ScriptDialog::Kind::Confirm || kind == ScriptDialog::Kind::BeforeUnload)
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
        else if (kind == ScriptDialog::Kind::Prompt && confirmed)
            webkit_script_dialog_prompt_set_text(dialog, text.c_str());
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    };
    // A hook that returns false must not call done, neither before nor later: the reference done
    // would give back is given back here.
    if (!self->hooks_.on_script_dialog(d)) {
        webkit_script_dialog_unref(dialog);
        return FALSE;
    }
    return TRUE;
}

// The view outlives its web process, and the reload gives it a new one. The page starts from the
// beginning with its state lost; the scripts are injected again, since the content manager still
// holds them, and on_load_changed reports the load like any other.
gboolean Webview::on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self_ptr) {
    auto* self = static_cast<Webview*>(self_ptr);
    base::log::error(kTarget, "the web process of {} ended ({}); reloading", self->label_,
                     int(reason));
    webkit_web_view_reload(view);
    return TRUE;
}

}  // namespace fw::gtk
