#include "capture/vnc_loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace capture {

namespace {
std::atomic<int> g_loopbackPort{0};

int RealBind(int fd, const sockaddr* address, socklen_t length) {
  return static_cast<int>(::syscall(SYS_bind, fd, address, length));
}

// /proc/net/tcp and tcp6 give addresses as hex words in host byte order.
bool IsLoopbackHex(const std::string& address) {
  if (address.size() == 8) return address.substr(6, 2) == "7F";  // 127.x.x.x
  if (address.size() == 32) {
    if (address == "00000000000000000000000001000000") return true;                               // ::1
    return address.substr(0, 24) == "0000000000000000FFFF0000" && address.substr(30, 2) == "7F";  // ::ffff:127.x
  }
  return false;
}
}  // namespace

void ListenOnLoopbackOnly(int port) { g_loopbackPort = port; }

ListenState ListeningOn(int port) {
  ListenState state = ListenState::NotListening;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, status;
      fields >> slot >> local >> remote >> status;
      const auto colon = local.find(':');
      if (colon == std::string::npos || status != "0A") continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (!IsLoopbackHex(local.substr(0, colon))) return ListenState::Exposed;
      state = ListenState::LoopbackOnly;
    }
  }
  return state;
}

}  // namespace capture

extern "C" int bind(int fd, const struct sockaddr* address, socklen_t length) noexcept {
  const int port = capture::g_loopbackPort.load();
  if (port != 0 && address) {
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
      sockaddr_in in4;
      std::memcpy(&in4, address, sizeof in4);
      if (ntohs(in4.sin_port) == port && in4.sin_addr.s_addr == htonl(INADDR_ANY)) {
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return capture::RealBind(fd, reinterpret_cast<const sockaddr*>(&in4), sizeof in4);
      }
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6;
      std::memcpy(&in6, address, sizeof in6);
      if (ntohs(in6.sin6_port) == port && std::memcmp(&in6.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
        // A dual-stack socket: the IPv4 loopback address, so that 127.0.0.1 (what SSH forwards to) reaches it.
        static const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
        std::memcpy(&in6.sin6_addr, mapped, sizeof mapped);
        return capture::RealBind(fd, reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
      }
    }
  }
  return capture::RealBind(fd, address, length);
}
