#pragma once
// A core component whose operations exist (so that grants can name them and pages get a clear
// answer) but that this platform layer does not provide to pages.
#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fw/app.hpp"

namespace fw::detail {

inline constexpr const char* kNotSupported = "not supported on this platform";

class UnsupportedComponent : public Plugin {
  public:
    UnsupportedComponent(std::string name, std::span<const std::string_view> ops)
        : name_(std::move(name)), ops_(ops.begin(), ops.end()) {}
    UnsupportedComponent(std::string name, std::initializer_list<std::string_view> ops)
        : name_(std::move(name)), ops_(ops) {}
    std::string name() const override { return name_; }
    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (std::find(ops_.begin(), ops_.end(), op) == ops_.end()) return false;
        call.reject(fmt::format("plugin:{}|{}: {}", name_, op, kNotSupported));
        return true;
    }

  private:
    std::string name_;
    std::vector<std::string_view> ops_;
};

}  // namespace fw::detail
