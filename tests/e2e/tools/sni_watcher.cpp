// A StatusNotifierWatcher for end-to-end tests, standing in for a desktop's tray host on the
// session bus of $DBUS_SESSION_BUS_ADDRESS: it takes the items' registrations and, on request,
// reads an item's menu and clicks its entries or its icon as the host would.
//
//   kelvo_sni_watcher
//
// Output lines: "ready" once it owns org.kde.StatusNotifierWatcher ("taken" and exit 1 when
// another client owns it), then "registered SERVICE" for each item that registers. Commands on
// standard input, one a line, each answered with one line:
//   layout SERVICE     -> "layout JSON": the menu's entries in order, each
//                         {"id":N,"type":"separator"} or
//                         {"id":N,"label":"...","enabled":true,"shortcut":[["Control","X"]]}
//   click SERVICE ID   -> "clicked ID", or "error TEXT"
//   activate SERVICE   -> "activated" (a left click on the icon), or "error TEXT"
//   tooltip SERVICE    -> "tooltip TEXT"
// It ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Set once in main before anything can call back. Callbacks and commands alike run on the main
// loop's thread, so these three globals need no lock.
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
// Service strings in order of registration. Entries are not removed, and a service that registers
// twice is listed twice.
std::vector<std::string> items;

// The flush matters when stdout is a pipe: the line would otherwise sit in the buffer while the
// test waits for its answer.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string json_string(const char* s) {
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative
        // and pass for control characters below 0x20.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);  // UTF-8 passes through
        }
    }
    return out + "\"";
}

// Blocks for up to five seconds. On success the caller owns the returned tuple and must unref it;
// on failure the result is null and error holds the message. A floating params is consumed either
// way. The main loop does not turn while this waits, so a registration that arrives meanwhile is
// reported only after the current command has been answered.
GVariant* call(const std::string& service, const char* path, const char* iface, const char* method,
               GVariant* params, std::string& error) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, service.c_str(), path, iface, method, params,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    if (!r) {
        error = e->message;
        g_error_free(e);
    }
    return r;
}

// Asks the item where its menu lives. When the property can't be read it falls back to "/MenuBar"
// and drops the error; if the service is gone, the caller's own call then fails and reports it.
std::string menu_path(const std::string& service) {
    std::string error;
    GVariant* r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), error);
    if (!r) return "/MenuBar";
    GVariant* v = nullptr;
    // Get wraps its value in a variant; "(v)" opens that box, so v is the path itself. The path is
    // copied into a std::string before v is released.
    g_variant_get(r, "(v)", &v);
    std::string path = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return path;
}

// Turns one menu node, of type (ia{sv}av), into JSON. The node's own children are unpacked but not
// printed, so entries of a submenu don't appear.
std::string entry_json(GVariant* child) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &children);
    std::ostringstream out;
    out << "{\"id\":" << id;
    const char* type = nullptr;
    // "&s" lends a pointer into props, which therefore has to outlive its last use below.
    if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator") {
        out << ",\"type\":\"separator\"}";
    } else {
        // A lookup that finds no property, or one of another type, leaves its variable alone, so
        // these initial values serve as defaults: an entry without "enabled" is printed as
        // enabled.
        const char* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        // Has to be a gboolean, not a bool: "b" stores a whole int through the pointer.
        gboolean enabled = TRUE;
        g_variant_lookup(props, "enabled", "b", &enabled);
        out << ",\"label\":" << json_string(label)
            << ",\"enabled\":" << (enabled ? "true" : "false") << ",\"shortcut\":[";
        // A list of combinations, each a list of key names: one combination of Control and X gives
        // [["Control","X"]]. Without the property the array stays empty.
        GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"));
        if (shortcut) {
            for (gsize i = 0; i < g_variant_n_children(shortcut); ++i) {
                GVariant* keys = g_variant_get_child_value(shortcut, i);
                out << (i ? "," : "") << "[";
                for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
                    GVariant* key = g_variant_get_child_value(keys, k);
                    out << (k ? "," : "") << json_string(g_variant_get_string(key, nullptr));
                    g_variant_unref(key);
                }
                out << "]";
                g_variant_unref(keys);
            }
            g_variant_unref(shortcut);
        }
        out << "]}";
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return out.str();
}

void layout(const std::string& service) {
    std::string error;
    // An empty list of property names asks for all properties. In the call below, 0 is the root
    // entry and -1 sets no limit on depth.
    const char* none[] = {nullptr};
    GVariant* r = call(service, menu_path(service).c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, none), error);
    if (!r) return say("error " + error);
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::string out = "layout [";
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each element of an "av" is a variant around the node, so it is unboxed before entry_json
        // sees it; box and content are separate references.
        GVariant* child = g_variant_get_variant(boxed);
        out += (i ? "," : "") + entry_json(child);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    say(out + "]");
}

void click(const std::string& service, int id) {
    std::string error;
    GVariant* r = call(service, menu_path(service).c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), error);
    if (!r) return say("error " + error);
    g_variant_unref(r);
    // Says only that the item answered the event without an error, not that the entry's action has
    // finished.
    say("clicked " + std::to_string(id));
}

void activate(const std::string& service) {
    std::string error;
    GVariant* r = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 10, 10), error);
    if (!r) return say("error " + error);
    g_variant_unref(r);
    say("activated");
}

void tooltip(const std::string& service) {
    std::string error;
    GVariant* r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), error);
    if (!r) return say("error " + error);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const char* text = "";
    // The tooltip is a structure of icon name, icon pixmaps, title and description; index 2 is the
    // title, the only part printed.
    GVariant* text_v = g_variant_get_child_value(v, 2);
    text = g_variant_get_string(text_v, nullptr);
    say(std::string("tooltip ") + text);
    g_variant_unref(text_v);
    g_variant_unref(v);
    g_variant_unref(r);
}

// Handles one line per call. Returning TRUE keeps the watch alive; FALSE removes it once input has
// ended and the loop is told to quit.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return FALSE;
    }
    if (!raw) return TRUE;
    std::istringstream in(raw);
    g_free(raw);
    std::string op, service;
    in >> op >> service;
    if (op == "layout") {
        layout(service);
    } else if (op == "click") {
        // A missing or unreadable ID leaves 0, the menu's root.
        int id = 0;
        in >> id;
        click(service, id);
    } else if (op == "activate") {
        activate(service);
    } else if (op == "tooltip") {
        tooltip(service);
    } else if (!op.empty()) {
        say("error unknown command " + op);
    }
    return TRUE;
}

void on_method(GDBusConnection* connection, const char*, const char*, const char*,
               const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        // The string is borrowed from params; items keeps its own copy for later property reads.
        g_variant_get(params, "(&s)", &service);
        items.emplace_back(service);
        g_dbus_connection_emit_signal(
            connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        say(std::string("registered ") + service);
    }
    // Every method is answered, RegisterStatusNotifierHost with nothing else done; a caller left
    // without a reply would wait until its timeout.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

// Names other than the two tested here get the list of items; GDBus passes on only properties
// declared in the XML, so that is RegisteredStatusNotifierItems. A host is always claimed to be
// present, since this program plays that part.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
    std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const char*> raw;
    for (auto& i : items) raw.push_back(i.c_str());
    // The length is passed because raw has no terminating null; with no items it yields an empty
    // array.
    return g_variant_new_strv(raw.data(), static_cast<gssize>(raw.size()));
}

}  // namespace

int main() {
    GError* e = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", e->message);
        return 2;
    }
    static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
        </interface></node>)";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    // Exported before the name is requested, so that a client that sees the name appear already
    // finds the object behind it.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Flag 4 means do not queue: if the name is held, the bus refuses at once instead of putting
    // this client in line. Answer 1 means it is now the primary owner.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 when the request itself fails, which is then reported as "taken" too.
    guint32 answer = 0;
    if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
    }
    if (answer != 1) {
        say("taken");
        return 1;
    }
    // Registrations are dispatched only once the loop runs, so "ready" precedes the first
    // "registered" line.
    say("ready");
    loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* in = g_io_channel_unix_new(0);
    // Hang-up and error are watched as well as input, so that a closed pipe wakes on_stdin and
    // ends the loop.
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_main_loop_run(loop);
    g_io_channel_unref(in);
    g_object_unref(bus);
    return 0;
}
