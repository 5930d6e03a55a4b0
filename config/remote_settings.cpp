/*
 * Gathers the service addresses, keys, archive settings and the model server's port into one
 * record, built at the first request and shared by later callers. Each value starts from a
 * built-in default, which a test build lets the environment replace. The address methods join
 * hosts and paths from that record on demand, so they follow whichever host was chosen.
 */
#include "config/remote_settings.hpp"

#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "config/local_model.hpp"
#include "config/remote_defaults.hpp"
#include "config/setting.hpp"

namespace kelvo::config {

namespace {
// A port number in decimal, 1 to 65535: the setting's, else the built-in one.
std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned long value = 0;
    // Five digits at most keep the sum below 100000, so it cannot overflow; the range check
    // further down still has to refuse a text such as "70000".
    if (text.empty() || text.size() > 5) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "8080" grows as 8, 80, 808, 8080; leading zeros add nothing, so "080" gives 80.
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
// A setting that is no valid port is passed over silently: "70000" or "80a" yields the built-in
// text's port, and kDefaultPort if that text does not parse either.
std::uint16_t port_setting(const char* name, const char* fallback) {
    return port_number(setting(name, fallback))
        .value_or(port_number(fallback).value_or(local_model::kDefaultPort));
}
}  // namespace

std::string RemoteSettings::static_base_url() const {
    return static_host + "/zu-vurerodudu/static";
}
std::string RemoteSettings::api_base_url() const {
    return api_host + "/ai-marlo-screenshot";
}
std::string RemoteSettings::update_manifest_url() const {
    return static_host + kUpdatePath;
}
std::string RemoteSettings::ffmpeg_archive_address() const {
    // A whole address wins outright, and the host and the archive name are then ignored.
    if (!ffmpeg_archive_url.empty()) return ffmpeg_archive_url;
    return static_host + "/zu-vurerodudu-sidecar/" + ffmpeg_archive_name;
}

std::string RemoteSettings::local_model_archive_address() const {
    if (!local_model_archive_url.empty()) return local_model_archive_url;
    return static_host + "/zu-vurerodudu-sidecar/" + local_model_archive_name;
}

const RemoteSettings& remote_settings() {
    // Initialised once, even when several threads ask first together; a change to the environment
    // after that has no effect, and the returned reference stays good until the program's static
    // objects are destroyed.
    static const RemoteSettings settings = [] {
        RemoteSettings s;
        // In a test build a variable that is set but empty still counts as set and replaces the
        // default with an empty string.
        s.static_host = setting("KELVO_STATIC_HOST", defaults::kStaticHost);
        s.api_host = setting("KELVO_API_HOST", defaults::kApiHost);
        s.collector_base_url = setting("KELVO_COLLECTOR_BASE_URL", defaults::kCollectorBaseUrl);
        s.website_url = setting("KELVO_WEBSITE_URL", defaults::kWebsiteUrl);
        s.product_site_url = setting("KELVO_PRODUCT_SITE_URL", defaults::kProductSiteUrl);
        s.other_product_site_url =
            setting("KELVO_OTHER_PRODUCT_SITE_URL", defaults::kOtherProductSiteUrl);
        s.updater_pubkey = setting("KELVO_UPDATER_PUBKEY", defaults::kUpdaterPubkey);
        s.report_cipher_key = setting("KELVO_REPORT_CIPHER_KEY", defaults::kReportCipherKey);
        s.object_storage_endpoint =
            setting("KELVO_OBJECT_STORAGE_ENDPOINT", defaults::kObjectStorageEndpoint);
        s.object_storage_public_host =
            setting("KELVO_OBJECT_STORAGE_PUBLIC_HOST", defaults::kObjectStoragePublicHost);
        s.ffmpeg_archive_name = setting("KELVO_FFMPEG_ARCHIVE_NAME", defaults::kFfmpegArchiveName);
        s.ffmpeg_archive_url = setting("KELVO_FFMPEG_ARCHIVE_URL", defaults::kFfmpegArchiveUrl);
        s.ffmpeg_archive_sha256 =
            setting("KELVO_FFMPEG_ARCHIVE_SHA256", defaults::kFfmpegArchiveSha256);
        s.local_model_archive_name =
            setting("KELVO_LOCAL_MODEL_ARCHIVE_NAME", defaults::kLocalModelArchiveName);
        s.local_model_archive_url =
            setting("KELVO_LOCAL_MODEL_ARCHIVE_URL", defaults::kLocalModelArchiveUrl);
        s.local_model_archive_sha256 =
            setting("KELVO_LOCAL_MODEL_ARCHIVE_SHA256", defaults::kLocalModelArchiveSha256);
        s.local_model_port = port_setting("KELVO_LOCAL_MODEL_PORT", defaults::kLocalModelPort);
        s.model_registry_host = setting("KELVO_MODEL_REGISTRY_HOST", defaults::kModelRegistryHost);
        return s;
    }();
    return settings;
}

}  // namespace kelvo::config
