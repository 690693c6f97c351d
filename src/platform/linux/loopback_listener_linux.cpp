/*
 * Sets SO_REUSEADDR, so a restart can bind a port whose old connections linger.
 */
#include "platform/loopback_listener.h"

namespace mokuren {

void set_loopback_listener_options(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

}  // namespace mokuren
