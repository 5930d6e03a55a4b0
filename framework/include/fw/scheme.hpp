#pragma once
// Requests on the program's own URI schemes and their answers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw {

// The web origin of the program's own pages ("<scheme>://localhost"), as a server that the
// pages fetch from sees it in their requests.
std::string page_origin();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string scheme;
    std::string uri;
    std::string path;  // as sent, still percent-encoded
    std::string method = "GET";
    Headers headers;
    std::string webview_label;

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// A part of a file, streamed by the webview layer instead of being read into memory.
struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct SchemeResponse {
    int status = 200;
    std::string mime;  // also sent as the Content-Type header
    Headers headers;
    std::vector<std::uint8_t> body;
    std::optional<FileSlice> file;  // when set, the body comes from the file

    static SchemeResponse error(int status, std::string text);
};

// The reason phrase of an HTTP status line for the statuses the file serving answers with.
const char* http_reason_phrase(int status);

}  // namespace fw
