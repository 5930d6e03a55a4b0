/*
 * Keeps each store as a JSON object in memory and touches its file only on construction, reload
 * and save. The plug-in creates a store when its name is first asked for, through load or store,
 * and hands out that same object afterwards, so a test sees what the code under test wrote.
 * Whichever call comes first fixes the defaults; the options of later loads are recorded but do
 * not change the store.
 */
#include "fakes/fake_store.hpp"

#include <fstream>

namespace kelvo::fakes {

FakeStore::FakeStore(std::filesystem::path path, fw::Json defaults)
    : path_(std::move(path)), defaults_(std::move(defaults)) {
    // The data must stay an object for keyed access, so defaults of another kind, such as null,
    // become an empty object.
    data_ = defaults_.is_object() ? defaults_ : fw::Json::object();
    if (!path_.empty()) {
        std::ifstream in(path_);
        if (in) {
            // With exceptions off, broken text parses to a discarded value, which is not an
            // object, so the defaults stay. A valid file replaces them whole: defaults {a:1, b:2}
            // and a file {b:3} leave only b.
            auto j = fw::Json::parse(in, nullptr, false);
            if (j.is_object()) data_ = std::move(j);
        }
    }
}

std::optional<fw::Json> FakeStore::get(const std::string& key) const {
    std::lock_guard l(m_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

void FakeStore::set(const std::string& key, fw::Json value) {
    std::lock_guard l(m_);
    data_[key] = std::move(value);
}

bool FakeStore::has(const std::string& key) const {
    std::lock_guard l(m_);
    return data_.contains(key);
}

bool FakeStore::remove(const std::string& key) {
    std::lock_guard l(m_);
    return data_.erase(key) > 0;
}

void FakeStore::clear() {
    std::lock_guard l(m_);
    data_ = fw::Json::object();
}

void FakeStore::reset() {
    std::lock_guard l(m_);
    data_ = defaults_.is_object() ? defaults_ : fw::Json::object();
}

std::vector<std::string> FakeStore::keys() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& [k, v] : data_.items()) out.push_back(k);
    return out;
}

fw::Json FakeStore::entries() const {
    std::lock_guard l(m_);
    return data_;
}

std::size_t FakeStore::length() const {
    std::lock_guard l(m_);
    return data_.size();
}

base::Status FakeStore::reload() {
    std::lock_guard l(m_);
    std::ifstream in(path_);
    if (!in) return base::err("cannot read " + path_.string());
    // The current data is replaced only after the whole file parsed to an object; a failed reload
    // leaves it as it was.
    auto j = fw::Json::parse(in, nullptr, false);
    if (!j.is_object()) return base::err("not a JSON object: " + path_.string());
    data_ = std::move(j);
    return {};
}

base::Status FakeStore::save() {
    std::lock_guard l(m_);
    // Counted first, so failed saves and those of a store without a path count too.
    ++saves_;
    if (fail_save) return base::err(*fail_save);
    if (path_.empty()) return {};
    std::ofstream out(path_, std::ios::trunc);
    out << fw::dump_json(data_, 2);
    if (!out) return base::err("cannot write " + path_.string());
    return {};
}

int FakeStore::saves() const {
    std::lock_guard l(m_);
    return saves_;
}

FakeStorePlugin::FakeStorePlugin(std::filesystem::path folder) : folder_(std::move(folder)) {}

base::Result<std::shared_ptr<fw::plugins::Store>> FakeStorePlugin::load(
    const std::string& name, fw::plugins::StoreOptions options) {
    std::lock_guard l(m_);
    loads_.push_back(options);
    if (fail_load) return base::err(*fail_load);
    // Inserts a null pointer for a new name, filled in below through the reference. A scripted
    // failure returns earlier and so leaves no entry.
    auto& s = stores_[name];
    if (!s) {
        std::filesystem::path p = folder_.empty() ? std::filesystem::path() : folder_ / name;
        s = std::make_shared<FakeStore>(p, options.defaults);
    }
    return std::shared_ptr<fw::plugins::Store>(s);
}

std::shared_ptr<FakeStore> FakeStorePlugin::store(const std::string& name) {
    std::lock_guard l(m_);
    auto& s = stores_[name];
    if (!s) {
        std::filesystem::path p = folder_.empty() ? std::filesystem::path() : folder_ / name;
        s = std::make_shared<FakeStore>(p, fw::Json::object());
    }
    return s;
}

std::vector<fw::plugins::StoreOptions> FakeStorePlugin::loads() const {
    std::lock_guard l(m_);
    return loads_;
}

}  // namespace kelvo::fakes
