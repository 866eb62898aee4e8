#pragma once
// The operating-system side of the listener: sockets that no child process can
// inherit. The managed process is created with handle inheritance on Windows,
// so a socket of the service must never be inheritable, not even for a moment.
// One implementation per platform (windows/, posix/).

#include <utility>  // before Asio: Boost 1.74 with GCC 12 misses std::exchange otherwise

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace helper::detail {

// A SOCKET on Windows, a file descriptor on POSIX; what Asio's sockets are assigned from.
using NativeSocket = boost::asio::detail::socket_type;

// A new IPv4 stream socket, not inheritable, ready to be bound as a listener.
NativeSocket create_listener_socket(boost::system::error_code& ec);

// Accepts one pending connection on the non-blocking `listener` as a socket
// that no child can inherit (made so under the process-creation lock where the
// platform cannot do it atomically). `ec` is would_block when none is pending.
NativeSocket accept_connection(NativeSocket listener, boost::system::error_code& ec);

// Closes a socket that was never handed to the runtime.
void close_socket(NativeSocket socket) noexcept;

// Whether a child process created now would inherit `socket`.
bool is_socket_inheritable(NativeSocket socket) noexcept;

}  // namespace helper::detail
