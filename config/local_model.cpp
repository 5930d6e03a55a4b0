/*
 * Builds the model server's loopback address from a port, with the http scheme for clients, bare
 * for listening.
 */
#include "config/local_model.hpp"

#include <fmt/format.h>

namespace kelvo::config::local_model {

std::string server_address(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}", port);
}

std::string listen_address(std::uint16_t port) {
    return fmt::format("127.0.0.1:{}", port);
}

}  // namespace kelvo::config::local_model
