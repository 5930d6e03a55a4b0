#pragma once
// Serving our schemes to the web views: a request goes to the scheme's handler, and its answer
// (bytes, or a slice of a file) goes back as a response with an explicit content type. Main
// thread.
#include <webkit2/webkit2.h>

#include <vector>

#include "fw/backend.hpp"

namespace fw::gtk {

// Registers every scheme on the context, secure and CORS-enabled. WebKit keeps the handlers'
// addresses: the vector must not change while the context lives.
void register_schemes(WebKitWebContext* context, std::vector<SchemeHandler>& schemes);

}  // namespace fw::gtk
