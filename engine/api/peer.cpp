/*
 * Finds the user id that owns the client side of an accepted connection, and writes the remote
 * address as text. peerOwner reads both ends of the descriptor, brings them into one common form
 * and asks the kernel over netlink for the socket whose local end is the client's. Only when that
 * query gives no verdict does it read the /proc tables and search them row by row; a clear "no
 * such socket" ends the search at once. IPv4 addresses are held as mapped IPv6 bytes throughout,
 * so ends from either table or either socket family compare byte for byte.
 */
#include "api/peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zorvil::api::internal {
namespace {

// Gives -1 for anything but a hex digit, which no real digit can yield.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes one to eight hex digits, so the value always fits 32 bits: "1F9B" gives 8091. An empty or
// longer text is refused rather than cut.
std::optional<uint32_t> hexWord(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// "0100007F:1F9B" or the 32-digit IPv6 form. The kernel prints each 32-bit
// word of the address as the number it holds in memory, so copying the
// number back gives the address bytes on any machine.
std::optional<socketEnd> parseEnd(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const std::optional<uint32_t> port = hexWord(text.substr(colon + 1));
  // hexWord lets through up to eight digits, so the range is checked before the cast to 16 bits
  // could drop the high part.
  if (!port || *port > 0xFFFF) return std::nullopt;
  if (address.size() == 8) {
    const std::optional<uint32_t> word = hexWord(address);
    if (!word) return std::nullopt;
    return ipv4End(*word, static_cast<uint16_t>(*port));
  }
  if (address.size() != 32) return std::nullopt;
  socketEnd end;
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<uint32_t> word = hexWord(address.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(end.Address.data() + i * 4, &*word, 4);
  }
  end.Port = static_cast<uint16_t>(*port);
  return end;
}

// Ports arrive in network order and are stored in host order, as parseEnd stores them; otherwise
// the two could not be compared. A family other than IPv4 or IPv6 gives nullopt.
std::optional<socketEnd> endOf(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    return ipv4End(in.sin_addr.s_addr, ntohs(in.sin_port));
  }
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    socketEnd end;
    std::memcpy(end.Address.data(), &in6.sin6_addr, 16);
    end.Port = ntohs(in6.sin6_port);
    return end;
  }
  return std::nullopt;
}

// "missing" is the kernel's own answer that no such socket exists; "unavailable" means it gave no
// verdict, and only that sends peerOwner on to the tables.
enum class lookup { found, missing, unavailable };

// Asks the kernel for the one socket with these ends (sock_diag), which
// costs a hash lookup where the tables cost a walk over every socket.
lookup diagOwner(const socketEnd& local, const socketEnd& remote, uid_t& uid) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC,
                          NETLINK_SOCK_DIAG);
  if (nl < 0) return lookup::unavailable;
  struct {
    nlmsghdr Header;
    inet_diag_req_v2 Request;
  } message{};
  message.Header.nlmsg_len = sizeof message;
  message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP this asks for one exact socket, so a single recv is enough for the answer.
  message.Header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& r = message.Request;
  r.sdiag_family = AF_INET;
  r.sdiag_protocol = IPPROTO_TCP;
  // One bit for each TCP state, all set, so the state of the socket does not narrow the search.
  r.idiag_states = ~0U;
  r.id.idiag_sport = htons(local.Port);
  r.id.idiag_dport = htons(remote.Port);
  // Both ends are IPv4 on the loopback; a dual-stack client socket is
  // found by its IPv4 ends too.
  std::memcpy(&r.id.idiag_src[0], local.Address.data() + 12, 4);
  // Bytes 12 to 15 are where ipv4End puts the IPv4 address, already in network order.
  std::memcpy(&r.id.idiag_dst[0], remote.Address.data() + 12, 4);
  // The cookie is not known here; this value makes the kernel match by addresses and ports alone.
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Stays so after a failed send, a short reply or an unexpected message type, which leads the
  // caller to the tables.
  lookup result = lookup::unavailable;
  if (::sendto(nl, &message, sizeof message, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    // Aligned because the bytes are read in place as a netlink header.
    alignas(nlmsghdr) char reply[8192];
    const ssize_t n = ::recv(nl, reply, sizeof reply, 0);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
      if (h->nlmsg_type == NLMSG_ERROR &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // Other errors say nothing about whether the socket exists, so they leave the result
        // unavailable.
        if (e->error == -ENOENT) result = lookup::missing;
      } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
        result = lookup::found;
      }
    }
  }
  ::close(nl);
  return result;
}

// Reads as a stream to the end, because /proc files report a size of zero. A file that cannot be
// opened gives an empty text, in which socketOwner finds nothing.
std::string readAll(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

socketEnd ipv4End(uint32_t address_network_order, uint16_t port) {
  socketEnd end;
  end.Address[10] = 0xFF;
  end.Address[11] = 0xFF;
  std::memcpy(end.Address.data() + 12, &address_network_order, 4);
  end.Port = port;
  return end;
}

std::optional<uid_t> socketOwner(std::string_view table, const socketEnd& local,
                                 const socketEnd& remote) {
  while (!table.empty()) {
    const size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view()
                                         : table.substr(nl + 1);
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::string_view fields[8];
    // Runs of spaces count as one separator, so the padding of the columns does not matter. Field
    // 1 is the local end, 2 the remote end and 7 the user id.
    size_t n = 0;
    while (n < 8) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const size_t end = line.find(' ');
      fields[n++] = line.substr(0, end);
      line =
          end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    if (n < 8) continue;
    const std::optional<socketEnd> l = parseEnd(fields[1]);
    const std::optional<socketEnd> r = parseEnd(fields[2]);
    // The table's heading row is dropped here too: it has enough words, but "local_address" does
    // not parse as an end.
    if (!l || !r || *l != local || *r != remote) continue;
    uid_t uid = 0;
    for (char c : fields[7]) {
      // A matching row with an unreadable user id ends the search; later rows are not tried.
      if (c < '0' || c > '9') return std::nullopt;
      uid = uid * 10 + static_cast<uid_t>(c - '0');
    }
    return uid;
  }
  return std::nullopt;
}

// Needs a connected socket: getpeername fails on any other, and the result is then nullopt.
std::optional<uid_t> peerOwner(int fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) !=
          0) {
    return std::nullopt;
  }
  const std::optional<socketEnd> server = endOf(ours);
  const std::optional<socketEnd> client = endOf(theirs);
  if (!server || !client) return std::nullopt;
  // The client's socket is the one whose local end is the client's.
  uid_t uid = 0;
  switch (diagOwner(*client, *server, uid)) {
    case lookup::found:
      return uid;
    case lookup::missing:
      return std::nullopt;
    case lookup::unavailable:
      break;
  }
  // The second table is needed for a dual-stack client socket, which is listed there with mapped
  // addresses even when it talks IPv4.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (std::optional<uid_t> uid =
            socketOwner(readAll(path), *client, *server)) {
      return uid;
    }
  }
  return std::nullopt;
}

// Empty when the remote end cannot be read. An IPv6 address is written without brackets, so port
// 80 on ::1 reads "::1:80".
std::string remoteText(int fd) {
  sockaddr_storage theirs{};
  socklen_t len = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0) {
    return "";
  }
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (theirs.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(theirs);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (theirs.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(theirs);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace zorvil::api::internal
