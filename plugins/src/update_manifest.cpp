/*
 * Decides whether a JSON manifest offers a newer version than the running one, and turns the entry
 * for a target into an Update. read() parses both versions and answers with an empty optional when
 * compare() ranks the manifest's no higher; the platform entry is looked at after that, so an
 * up-to-date program gets no error over a missing package. parse_version() refuses malformed text,
 * and compare() relies on that for its numeric rules. The functions share no state, and problems
 * come back as error results.
 */
#include "update_manifest.hpp"

#include <charconv>

#include <fmt/format.h>

namespace fw::plugins::update_manifest {

namespace {

// Empty text is not a number, which is how "1..2" is refused although it splits into three parts.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty text fails, so a bare "+" at the end or a doubled dot in the pre-release part is refused.
bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Keeps empty pieces, so callers can notice what is missing: "1..2" gives "1", "" and "2", and
// empty text gives one empty piece. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return out;
}

// Numeric identifiers have no leading zeros; lengths then digits compare their values
// without converting them.
int compare_numeric(std::string_view a, std::string_view b) {
    // "9" is below "10" by length, "10" below "12" by digits. This also holds for numbers too long
    // for 64 bits.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

// Cuts from the end towards the front: "v1.4.0-beta.2+5" gives the build "5", then the pre-release
// parts "beta" and "2", then the numbers 1, 4 and 0.
base::Result<Version> parse_version(std::string_view text) {
    auto fail = [&](std::string_view why) {
        return base::err(fmt::format("\"{}\" is not a semantic version: {}", text, why));
    };
    std::string_view s = text;
    if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    Version v;
    // The build part has to go first because it may contain hyphens: in "1.0.0+a-b" the search
    // below would otherwise find a pre-release.
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        auto build = s.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!is_identifier(id)) return fail("bad build part");
        v.build = std::string(build);
        s = s.substr(0, plus);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        for (auto id : split(s.substr(dash + 1), '.')) {
            if (!is_identifier(id)) return fail("bad pre-release part");
            // compare_numeric goes by length first, so an accepted "01" would rank above "2".
            if (is_digits(id) && id.size() > 1 && id.front() == '0')
                return fail("a numeric pre-release part has a leading zero");
            v.pre.emplace_back(id);
        }
        s = s.substr(0, dash);
    }
    auto core = split(s, '.');
    if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
    std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto part = core[static_cast<std::size_t>(i)];
        if (!is_digits(part)) return fail("a number is missing");
        if (part.size() > 1 && part.front() == '0') return fail("a number has a leading zero");
        // Refuses a value beyond 64 bits instead of wrapping it, and the pointer test makes sure
        // that the whole part was used.
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
        if (ec != std::errc() || p != part.data() + part.size())
            return fail("a number is too large");
    }
    return v;
}

// "1.0.0-beta.2" is below "1.0.0-beta.10", as 2 and 10 compare as numbers, and both are below
// "1.0.0".
int compare(const Version& a, const Version& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A release outranks its pre-releases.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        bool xn = is_digits(x), yn = is_digits(y);
        int c;
        if (xn && yn)
            c = compare_numeric(x, y);
        else if (xn != yn)
            c = xn ? -1 : 1;  // numeric identifiers rank lower
        else
            c = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
        if (c) return c;
    }
    // When the shared parts are equal the longer list ranks higher: "alpha" is below "alpha.1".
    return cmp(a.pre.size(), b.pre.size());
}

// Fixed at compile time, so a 32-bit x86 build asks for linux-i686 on a 64-bit machine too. The
// text must match a key under "platforms" exactly.
std::string current_target() {
#if defined(__x86_64__)
    const char* arch = "x86_64";
#elif defined(__aarch64__)
    const char* arch = "aarch64";
#elif defined(__i386__)
    const char* arch = "i686";
#elif defined(__arm__)
    const char* arch = "armv7";
#elif defined(__riscv)
    const char* arch = "riscv64";
#else
    const char* arch = "unknown";
#endif
    return std::string("linux-") + arch;
}

base::Result<std::optional<Update>> read(const Json& manifest, const std::string& current_version,
                                         const std::string& target) {
    if (!manifest.is_object()) return base::err("the update manifest is not a JSON object");
    auto current = parse_version(current_version);
    if (!current) return base::err("the running version " + current.error());
    auto v = manifest.find("version");
    if (v == manifest.end() || !v->is_string())
        return base::err("the update manifest has no version");
    auto remote = parse_version(v->get<std::string>());
    if (!remote) return base::err("the update manifest's version " + remote.error());
    // Versions that differ in the build part alone compare as equal, so they offer no update.
    if (compare(*remote, *current) <= 0) return std::optional<Update>{};

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object())
        return base::err("the update manifest has no platforms");
    auto entry = platforms->find(target);
    if (entry == platforms->end() || !entry->is_object())
        return base::err(fmt::format("the update manifest names no package for {}", target));
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
        return base::err(fmt::format("the update manifest's {} entry has no url", target));
    auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string() ||
        signature->get_ref<const std::string&>().empty())
        return base::err(fmt::format("the update manifest's {} entry has no signature", target));

    Update u;
    u.current_version = current_version;
    // Written from the parsed form, so a leading "v" is gone.
    u.version = remote->to_string();
    // Date and notes are optional: a value that is not a string is skipped and does not fail the
    // update.
    if (auto d = manifest.find("pub_date"); d != manifest.end() && d->is_string())
        u.date = d->get<std::string>();
    if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string())
        u.body = n->get<std::string>();
    u.target = target;
    u.download_url = url->get<std::string>();
    u.signature = signature->get<std::string>();
    u.raw = manifest;
    return std::optional<Update>(std::move(u));
}

}  // namespace fw::plugins::update_manifest
