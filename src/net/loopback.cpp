/*
 * Judges a host by its text alone, trying it as an IPv4 literal, then as IPv6.
 */
#include "net/loopback.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <string>

namespace tockwell {

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string text(host);
  std::array<unsigned char, 16> addr{};
  if (::inet_pton(AF_INET, text.c_str(), addr.data()) == 1) return addr[0] == 127;
  if (::inet_pton(AF_INET6, text.c_str(), addr.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
  if (addr == kLoopback6) return true;
  for (int i = 0; i < 10; ++i) {
    if (addr[i] != 0) return false;
  }
  return addr[10] == 0xFF && addr[11] == 0xFF && addr[12] == 127;
}

}  // namespace tockwell
