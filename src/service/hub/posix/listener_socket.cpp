// POSIX only: sockets opened close-on-exec, so no spawned child receives one.
#include "service/hub/listener_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace helper::detail {
namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(errno, boost::asio::error::get_system_category());
}

}  // namespace

NativeSocket create_listener_socket(boost::system::error_code& ec) {
  NativeSocket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    ec = last_error();
    return -1;
  }
  // Lets a restarted server bind while connections of the previous one linger
  // in TIME_WAIT; on Linux it never lets two listeners share the port.
  int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ec = last_error();
    ::close(s);
    return -1;
  }
  ec.clear();
  return s;
}

NativeSocket accept_connection(NativeSocket listener, boost::system::error_code& ec) {
  NativeSocket s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) {
    ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? boost::system::error_code(boost::asio::error::would_block)
                                                    : last_error();
    return -1;
  }
  ec.clear();
  return s;
}

void close_socket(NativeSocket socket) noexcept { ::close(socket); }

bool is_socket_inheritable(NativeSocket socket) noexcept {
  const int flags = ::fcntl(socket, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace helper::detail
