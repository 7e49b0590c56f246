// A plain HTTP/1.1 client for tests: raw bytes out, whole answers in.
#ifndef ZORVIL_API_TEST_CLIENT_H_
#define ZORVIL_API_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "json/json.h"

namespace zorvil::api::testing {

// Exactly one JSON value, white space around it allowed.
inline bool WholeJSON(std::string_view body) {
  const size_t start = json::SkipSpace(body, 0);
  if (start >= body.size()) return false;
  const size_t end = json::ScanValue(body, start, nullptr);
  return end != std::string_view::npos &&
         json::SkipSpace(body, end) == body.size();
}

struct Reply {
  int Status = 0;
  std::vector<Header> Headers;
  std::string Body;

  std::string_view Get(std::string_view name) const {
    for (const Header& h : Headers) {
      if (h.Name.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(h.Name[i])) ==
                           std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return h.Value;
    }
    return {};
  }
};

class Client {
 public:
  // Connects to 127.0.0.1:port; Connected() tells whether it worked.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The next answer; its body by Content-Length unless `head_only`.
  // nullopt when the connection ends first or nothing comes in time.
  std::optional<Reply> Read(bool head_only = false, int timeout_ms = 10000) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout_ms)) return std::nullopt;
    }
    Reply r;
    std::string_view head(pending_.data(), end);
    const size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.Status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    if (line_end != std::string_view::npos) {
      std::string_view rest = head.substr(line_end + 2);
      while (!rest.empty()) {
        const size_t eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        const size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        r.Headers.push_back(
            {std::string(line.substr(0, colon)), std::string(value)});
        if (eol == std::string_view::npos) break;
        rest.remove_prefix(eol + 2);
      }
    }
    pending_.erase(0, end + 4);
    const size_t length =
        head_only ? 0
                  : static_cast<size_t>(std::atoll(
                        std::string(r.Get("Content-Length")).c_str()));
    while (pending_.size() < length) {
      if (!fill(timeout_ms)) return std::nullopt;
    }
    r.Body = pending_.substr(0, length);
    pending_.erase(0, length);
    return r;
  }

  // What arrives up to and including `marker`, for answers that declare no
  // length; nullopt when the connection ends first or nothing comes in time.
  // The time bounds the whole wait: a stream's keep-alives must not keep
  // it going for ever when the marker never comes.
  std::optional<std::string> ReadUntil(std::string_view marker,
                                       int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    size_t at;
    while ((at = pending_.find(marker)) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) {
        return std::nullopt;
      }
    }
    std::string out = pending_.substr(0, at + marker.size());
    pending_.erase(0, at + marker.size());
    return out;
  }

  // True when the server closes the connection with nothing more to read.
  bool ClosedByServer(int timeout_ms = 10000) {
    if (!pending_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

  int fd() const { return fd_; }

 private:
  bool fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace zorvil::api::testing

#endif  // ZORVIL_API_TEST_CLIENT_H_
