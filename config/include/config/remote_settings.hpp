#pragma once
// Addresses of the maker's services and the keys that go with them. Build settings; a test
// build also reads KELVO_<NAME> from the environment so that tests can use loopback servers.
#include <cstdint>
#include <string>

namespace kelvo::config {

struct RemoteSettings {
    std::string static_host;  // static resource host
    std::string api_host;     // web API host
    std::string collector_base_url;
    std::string website_url;
    std::string product_site_url;
    std::string other_product_site_url;
    std::string updater_pubkey;              // base64 of the minisign public-key file
    std::string report_cipher_key;           // usage reports: TripleDES key and IV, 8 ASCII bytes
    std::string object_storage_endpoint;     // upload address template: {bucket}, {region}
    std::string object_storage_public_host;  // bucket host served by the static host
    std::string ffmpeg_archive_name;         // the FFmpeg archive's file name on the static host
    std::string ffmpeg_archive_url;          // a whole address in its place, or empty
    std::string ffmpeg_archive_sha256;       // hex; empty: not configured
    // The local model runtime's archive, as the FFmpeg archive's three settings.
    std::string local_model_archive_name;
    std::string local_model_archive_url;
    std::string local_model_archive_sha256;
    // The loopback port of the local model server.
    std::uint16_t local_model_port = 11434;
    // The public model registry whose manifest gives the model's download size.
    std::string model_registry_host;

    // static_host + "/zu-vurerodudu/static"
    std::string static_base_url() const;
    // api_host + "/ai-marlo-screenshot"
    std::string api_base_url() const;
    // static_host + the update manifest path
    std::string update_manifest_url() const;
    // ffmpeg_archive_url, else static_host + "/zu-vurerodudu-sidecar/" + ffmpeg_archive_name
    std::string ffmpeg_archive_address() const;
    // local_model_archive_url, else static_host + "/zu-vurerodudu-sidecar/" + the name
    std::string local_model_archive_address() const;
};

const RemoteSettings& remote_settings();

}  // namespace kelvo::config
