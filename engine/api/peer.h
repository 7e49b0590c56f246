// Who owns the other end of a loopback connection, from the kernel's socket
// tables (/proc/net/tcp and tcp6).
#ifndef ZORVIL_API_PEER_H_
#define ZORVIL_API_PEER_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvil::api::internal {

// An address as IPv6 bytes (IPv4 as ::ffff:a.b.c.d) and a port.
struct socketEnd {
  std::array<uint8_t, 16> Address{};
  uint16_t Port = 0;
  bool operator==(const socketEnd&) const = default;
};

socketEnd ipv4End(uint32_t address_network_order, uint16_t port);

// The user id of the socket in a /proc/net/tcp-style table whose local end
// is `local` and whose remote end is `remote`; nullopt when none is listed.
std::optional<uid_t> socketOwner(std::string_view table, const socketEnd& local,
                                 const socketEnd& remote);

// The user id that owns the client socket of an accepted loopback
// connection; nullopt when the tables do not list it.
std::optional<uid_t> peerOwner(int fd);

// "127.0.0.1:54321" for the remote end of a connection.
std::string remoteText(int fd);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_PEER_H_
