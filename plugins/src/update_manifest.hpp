#pragma once
// The update manifest and the versions in it.
//
// Manifest: {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url",
// "signature"}}}. Versions are semantic versions (MAJOR.MINOR.PATCH, optional pre-release and
// build parts, an optional leading "v"), compared by semantic-version precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/json.hpp"
#include "plugins/updater.hpp"

namespace fw::plugins::update_manifest {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
    std::string build;             // ignored by comparisons

    // "1.4.0-beta.2+5": without the leading "v".
    std::string to_string() const;
};

base::Result<Version> parse_version(std::string_view text);

// <0, 0 or >0 like strcmp, by precedence (build parts do not count).
int compare(const Version& a, const Version& b);

// "linux-x86_64" for the machine this was built for.
std::string current_target();

// The update the manifest offers over the running version for the target, or nullopt when
// its version is not newer.
base::Result<std::optional<Update>> read(const Json& manifest, const std::string& current_version,
                                         const std::string& target);

}  // namespace fw::plugins::update_manifest
