#pragma once
// A settings-store plug-in for in-process tests: one shared in-memory store per name, written to
// a JSON file in a folder of the test's choosing when saved. Opening and saving can be made to
// fail, and every load records the options it was given.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/store.hpp"

namespace kelvo::fakes {

class FakeStore final : public fw::plugins::Store {
  public:
    FakeStore(std::filesystem::path path, fw::Json defaults);

    std::optional<fw::Json> get(const std::string& key) const override;
    void set(const std::string& key, fw::Json value) override;
    bool has(const std::string& key) const override;
    bool remove(const std::string& key) override;
    void clear() override;
    void reset() override;
    std::vector<std::string> keys() const override;
    fw::Json entries() const override;
    std::size_t length() const override;
    base::Status reload() override;
    base::Status save() override;
    const std::filesystem::path& path() const override { return path_; }

    // Test side.
    std::optional<std::string> fail_save;  // error text of every save while set
    int saves() const;

  private:
    mutable std::mutex m_;
    std::filesystem::path path_;
    fw::Json defaults_;
    fw::Json data_ = fw::Json::object();
    int saves_ = 0;
};

class FakeStorePlugin final : public fw::plugins::StorePlugin {
  public:
    // Files of relative names go into folder; empty: nothing is ever written.
    explicit FakeStorePlugin(std::filesystem::path folder = {});

    std::string name() const override { return "store"; }
    base::Result<std::shared_ptr<fw::plugins::Store>> load(
        const std::string& name, fw::plugins::StoreOptions options) override;

    // Test side.
    std::shared_ptr<FakeStore> store(const std::string& name = "store.json");
    std::optional<std::string> fail_load;  // error text of every load while set
    std::vector<fw::plugins::StoreOptions> loads() const;

  private:
    mutable std::mutex m_;
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<FakeStore>> stores_;
    std::vector<fw::plugins::StoreOptions> loads_;
};

}  // namespace kelvo::fakes
