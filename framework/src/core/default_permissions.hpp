#pragma once
// The operations of the framework's core components that make up their default permission sets
// (see fw::grant_core_defaults); components that only refuse their operations take the names
// from here too.
#include <span>
#include <string_view>

namespace fw::detail {

struct ComponentOperations {
    std::string_view component;
    std::span<const std::string_view> names;
};

std::span<const ComponentOperations> core_default_operations();
// The default set of one component; empty for a component without one.
std::span<const std::string_view> core_default_operations(std::string_view component);

}  // namespace fw::detail
