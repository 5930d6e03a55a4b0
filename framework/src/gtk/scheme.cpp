// Scheme serving for the GTK backend.
#include "scheme.hpp"

#include <filesystem>
#include <fstream>

#include "gobject_ptr.hpp"
#include "webview.hpp"

namespace fw::gtk {

namespace {

// The body of a response as a stream of `length` bytes; null when its file cannot be read.
GObjectPtr<GInputStream> stream_for(const SchemeResponse& r, gint64& length) {
    // A file slice is opened or read here, so a failure is known before any status is sent.
    if (r.file) {
        const auto& f = *r.file;
        std::error_code ec;
        auto size = std::filesystem::file_size(f.path, ec);
        if (ec) return {};
        // An open-ended slice streams from the file; a slice that ends before the end of the
        // file is read (these are short: the ranges a media element asks for).
        if (f.offset + f.length == size) {
            // With a size of 1000, offset 200 and length 800 end at the file's end and stream from
            // here; offset 200 and length 300 end at 500 and are read below, since a file stream
            // would run on past the slice.
            GObjectPtr<GFile> file(g_file_new_for_path(f.path.c_str()));
            GObjectPtr<GInputStream> in(G_INPUT_STREAM(g_file_read(file.get(), nullptr, nullptr)));
            if (!in) return {};
            if (f.offset && !g_seekable_seek(G_SEEKABLE(in.get()), static_cast<goffset>(f.offset),
                                             G_SEEK_SET, nullptr, nullptr))
                return {};
            length = static_cast<gint64>(f.length);
            return in;
        }
        std::ifstream in(f.path, std::ios::binary);
        if (!in) return {};
        in.seekg(static_cast<std::streamoff>(f.offset));
        // At least one byte, because g_malloc(0) returns null.
        auto* buf = static_cast<char*>(g_malloc(f.length ? f.length : 1));
        in.read(buf, static_cast<std::streamsize>(f.length));
        // A slice reaching past the end comes up short: offset 900 and length 300 in a file of
        // 1000 yield 100 bytes, and the result is null.
        if (static_cast<std::uint64_t>(in.gcount()) != f.length) {
            g_free(buf);
            return {};
        }
        length = static_cast<gint64>(f.length);
        // The stream owns buf from here and releases it with g_free.
        return GObjectPtr<GInputStream>(
            g_memory_input_stream_new_from_data(buf, static_cast<gssize>(f.length), g_free));
    }
    length = static_cast<gint64>(r.body.size());
    // g_bytes_new copies the body, so the stream doesn't depend on r staying alive. An empty body
    // still gives a stream, not null.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GObjectPtr<GInputStream> s(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    return s;
}

// Runs for each request of a registered scheme, with the SchemeHandler given at registration as
// data. It calls the handler synchronously and turns the answer into a stream before building the
// response, since an unreadable file still changes the status to 404.
void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* handler = static_cast<SchemeHandler*>(data);
    SchemeRequest r;
    r.scheme = webkit_uri_scheme_request_get_scheme(req);
    r.uri = webkit_uri_scheme_request_get_uri(req);
    // The path as sent, still percent-encoded: the serving rules decode it themselves.
    if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        // The path belongs to uri, so it is taken before the unref.
        r.path = g_uri_get_path(uri);
        g_uri_unref(uri);
    } else {
        r.path = webkit_uri_scheme_request_get_path(req);
    }
    if (const char* m = webkit_uri_scheme_request_get_http_method(req)) r.method = m;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
        // The callback captures nothing, as a C function pointer requires, and reaches r.headers
        // through its last argument.
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &r.headers);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req))
        r.webview_label = label_of(view);

    SchemeResponse resp;
    // An exception must not unwind through WebKit's C callers, so it becomes a 500 answer.
    try {
        resp = handler->handle(r);
    } catch (const std::exception& e) {
        resp = SchemeResponse::error(500, e.what());
    }
    gint64 length = 0;
    GObjectPtr<GInputStream> stream = stream_for(resp, length);
    if (!stream) {
        resp = SchemeResponse::error(404, "cannot read " + r.path);
        // Called again so that stream and length both describe the error answer.
        stream = stream_for(resp, length);
    }
    GObjectPtr<WebKitURISchemeResponse> out(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(out.get(), static_cast<guint>(resp.status),
                                          http_reason_phrase(resp.status));
    std::string mime = resp.mime.empty() ? "application/octet-stream" : resp.mime;
    webkit_uri_scheme_response_set_content_type(out.get(), mime.c_str());
    // Without an explicit header, fetch() in the page sees no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    // These come after the Content-Type above and replace it if they name one; of two entries with
    // the same name, the last stays.
    for (auto& [k, v] : resp.headers) soup_message_headers_replace(headers, k.c_str(), v.c_str());
    // The response takes ownership of headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(out.get(), headers);
    webkit_uri_scheme_request_finish_with_response(req, out.get());
}

}  // namespace

void register_schemes(WebKitWebContext* context, std::vector<SchemeHandler>& schemes) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto& s : schemes) {
        // The handler's address is the callback's data; there is no destroy function because the
        // vector owns the handlers.
        webkit_web_context_register_uri_scheme(context, s.scheme.c_str(), on_scheme_request, &s,
                                               nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, s.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.scheme.c_str());
    }
}

}  // namespace fw::gtk
