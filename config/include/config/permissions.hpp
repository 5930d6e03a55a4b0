#pragma once
// The grants of kelvo-screenshot's pages: which framework and plug-in operations each window's
// page may call, the one operation refused everywhere, and the file-system scope at start.
#include "fw/config.hpp"

namespace kelvo::config {

fw::Permissions permissions();

}  // namespace kelvo::config
