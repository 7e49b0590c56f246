/*
 * Tests the owner lookup first against table text built by hand in the kernel's layout, then
 * against a real loopback connection. In the live test one process holds both sides, so the
 * expected owner is its own effective user id. That test also reads /proc/net/tcp itself, to check
 * that the table search and peerOwner reach the same answer.
 */
#include "api/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

// The table's text for an address, as the kernel prints it: each 32-bit
// word of the address as the number it holds in memory.
std::string hexOf(const uint8_t* bytes, size_t n, uint16_t port) {
  std::string out;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  char p[6];
  std::snprintf(p, sizeof p, "%04X", port);
  return out + ":" + p;
}

// The user id has to land in the eighth space-separated field, where socketOwner looks for it.
std::string row(const std::string& local, const std::string& remote, int uid) {
  return "   1: " + local + " " + remote +
         " 01 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) +
         "        0 12345 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(PeerTest, FindsTheSocketByBothEnds) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  uint32_t loopback_word;
  std::memcpy(&loopback_word, loopback, 4);
  const socketEnd client = ipv4End(loopback_word, 50000);
  const socketEnd server = ipv4End(loopback_word, 4747);
  const std::string c = hexOf(loopback, 4, 50000);
  const std::string s = hexOf(loopback, 4, 4747);
  const std::string other = hexOf(loopback, 4, 50001);
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode\n" +
      row(s, c, 0) +      // the server's own end of the connection
      row(other, s, 7) +  // another client
      row(c, s, 65534);
  EXPECT_EQ(socketOwner(table, client, server), 65534u);
  // The same two ends swapped pick the server's row, which shows that the direction counts.
  EXPECT_EQ(socketOwner(table, server, client), 0u);
  EXPECT_EQ(socketOwner(table, client, ipv4End(loopback_word, 1)),
            std::nullopt);
  // A single word, a blank line and a row of two fields are all too short to be read, and the last
  // one lacks a newline.
  EXPECT_EQ(socketOwner("garbage\n\n  1: zz:zz", client, server), std::nullopt);

  // A dual-stack client socket is listed in the IPv6 table with mapped
  // addresses.
  const uint8_t mapped[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                              0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const std::string table6 =
      row(hexOf(mapped, 16, 50000), hexOf(mapped, 16, 4747), 1000);
  // The ends built from IPv4 match here because ipv4End yields the same sixteen bytes as the
  // mapped row.
  EXPECT_EQ(socketOwner(table6, client, server), 1000u);
}

TEST(PeerTest, OwnerOfALiveConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  // Port 0 was bound, so the kernel chose a free one; it has to be read back before the client can
  // connect.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len),
            0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The listen queue completes the connection before accept is called, so one thread can play both
  // sides.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);

  EXPECT_EQ(peerOwner(accepted), ::geteuid());
  EXPECT_EQ(remoteText(accepted).substr(0, 10), "127.0.0.1:");

  // The tables agree with the kernel's direct answer.
  sockaddr_in ours{}, theirs{};
  len = sizeof ours;
  ::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &len);
  len = sizeof theirs;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&theirs), &len);
  // Read while both sockets are still open, since the client's row is what the search needs.
  std::ifstream in("/proc/net/tcp");
  std::stringstream text;
  text << in.rdbuf();
  // The remote end of the accepted socket goes first: it is the local end of the client's own row.
  EXPECT_EQ(socketOwner(text.str(),
                        ipv4End(theirs.sin_addr.s_addr, ntohs(theirs.sin_port)),
                        ipv4End(ours.sin_addr.s_addr, ntohs(ours.sin_port))),
            ::geteuid());

  ::close(accepted);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace zorvil::api::internal
