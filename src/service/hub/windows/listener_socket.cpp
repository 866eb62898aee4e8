// Windows only: sockets are inheritable handles by default, and the managed
// process is created with inheritance on, so each socket is made
// non-inheritable before any child can be created.
#include "service/hub/listener_socket.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "process/process.h"

namespace helper::detail {
namespace {

boost::system::error_code last_error() {
  return boost::system::error_code(::WSAGetLastError(), boost::asio::error::get_system_category());
}

}  // namespace

NativeSocket create_listener_socket(boost::system::error_code& ec) {
  // Asio has already initialised the socket library (WSAStartup 2.2) for this process.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ec = last_error();
    return INVALID_SOCKET;
  }
  ec.clear();
  return s;
}

NativeSocket accept_connection(NativeSocket listener, boost::system::error_code& ec) {
  // accept() makes an inheritable socket; no child may be created before it is
  // made non-inheritable.
  std::lock_guard<std::mutex> creation(process::process_creation_mutex());
  SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    ec = error == WSAEWOULDBLOCK ? boost::system::error_code(boost::asio::error::would_block)
                                 : boost::system::error_code(error, boost::asio::error::get_system_category());
    return INVALID_SOCKET;
  }
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    ec = boost::system::error_code(static_cast<int>(::GetLastError()), boost::asio::error::get_system_category());
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  ec.clear();
  return s;
}

void close_socket(NativeSocket socket) noexcept { ::closesocket(socket); }

bool is_socket_inheritable(NativeSocket socket) noexcept {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace helper::detail
