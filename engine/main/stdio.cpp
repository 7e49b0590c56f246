#include "main/stdio.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "api/server.h"
#include "heap/heap.h"
#include "json/json.h"
#include "json/text.h"
#include "main/sync_frames.h"
#include "pool/spare.h"

namespace zorvil::main {
namespace {

// ---- Reading lines ----

struct line {
  std::string_view Text;  // its newline included, when it has one
  bool TooLong = false;   // past kLongestLine; Text is then empty
};

// Hands out lines that fit the buffer from the buffer itself; gathers longer
// ones, up to kLongestLine, and skips the rest of a line past that.
class lineReader {
 public:
  explicit lineReader(LineSource& input)
      : input_(input), buf_(new char[kLineBuffer]) {}

  // None at the end of the input.
  absl::StatusOr<std::optional<line>> Next() {
    // The previous long line is answered; its memory goes back.
    if (long_.capacity() > 0) std::string().swap(long_);
    for (;;) {
      const size_t held = end_ - start_;
      if (const void* nl = std::memchr(buf_.get() + start_, '\n', held)) {
        return take(static_cast<const char*>(nl) - buf_.get() + 1);
      }
      if (eof_) {
        if (held == 0) return std::nullopt;
        return take(end_);
      }
      if (held == kLineBuffer) break;
      if (end_ == kLineBuffer) {
        std::memmove(buf_.get(), buf_.get() + start_, held);
        start_ = 0;
        end_ = held;
      }
      if (absl::Status s = fill(); !s.ok()) return s;
    }

    // The buffer is full and holds no newline.
    bool too_long = false;
    long_.assign(buf_.get() + start_, end_ - start_);
    start_ = end_ = 0;
    for (;;) {
      if (start_ == end_) {
        if (eof_) break;
        start_ = end_ = 0;
        if (absl::Status s = fill(); !s.ok()) return s;
        continue;
      }
      const void* nl = std::memchr(buf_.get() + start_, '\n', end_ - start_);
      const size_t piece = nl != nullptr ? static_cast<const char*>(nl) -
                                               (buf_.get() + start_) + 1
                                         : end_ - start_;
      if (!too_long && long_.size() + piece > kLongestLine) {
        too_long = true;
        std::string().swap(long_);
      }
      if (!too_long) long_.append(buf_.get() + start_, piece);
      start_ += piece;
      if (nl != nullptr) break;
    }
    return line{too_long ? std::string_view() : std::string_view(long_),
                too_long};
  }

 private:
  std::optional<line> take(size_t end) {
    line out{std::string_view(buf_.get() + start_, end - start_), false};
    start_ = end;
    return out;
  }

 public:
  // Whether no line follows the ones taken: the input ended, or ends once
  // it is read, as the source tells without waiting.
  bool Drained() const {
    return start_ == end_ && (eof_ || input_.EndsWithoutWaiting());
  }

 private:
  absl::Status fill() {
    absl::StatusOr<size_t> n =
        input_.Read(buf_.get() + end_, kLineBuffer - end_);
    if (!n.ok()) return n.status();
    if (*n == 0) eof_ = true;
    end_ += *n;
    return absl::OkStatus();
  }

  LineSource& input_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string long_;
};

// ---- Decoding one line ----

// The members of a request line.
struct frame {
  std::string Sync;
  std::string Method;
  std::string Path;
  std::string IfNoneMatch;
  std::optional<std::string_view> IfMatch;  // raw JSON, as written
  std::optional<std::string_view> Body;     // raw JSON, as written
};

// Containers nested deeper than the decoder takes make a line unreadable.
bool nestsTooDeep(std::string_view value) {
  int depth = 0;
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '"') {
      i = json::ScanString(value, i, nullptr, nullptr);
      if (i == std::string_view::npos) return true;  // not reached: scanned
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth > json::kMaxDecodeDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
    ++i;
  }
  return false;
}

// One JSON object (or null) and only white space after it; every member
// known, the text members strings or null.
std::optional<frame> decodeFrame(std::string_view text) {
  constexpr size_t kBad = std::string_view::npos;
  const size_t start = json::SkipSpace(text, 0);
  if (start >= text.size()) return std::nullopt;
  frame out;
  std::vector<json::MemberSpan> members;
  size_t end;
  if (text[start] == '{') {
    end = json::ScanMembers(text, start, members);
  } else {
    end = json::ScanValue(text, start, nullptr);
    if (end == kBad || text.substr(start, end - start) != "null") {
      return std::nullopt;
    }
  }
  if (end == kBad || json::SkipSpace(text, end) != text.size()) {
    return std::nullopt;
  }
  if (nestsTooDeep(text.substr(start, end - start))) return std::nullopt;

  std::string key;
  for (const json::MemberSpan& m : members) {
    const std::string_view body = text.substr(m.Key + 1, m.KeyEnd - m.Key - 2);
    key.clear();
    if (m.Escaped) {
      json::DecodeStringBody(body, key);
    } else {
      key.assign(body);
    }
    const std::string_view raw = text.substr(m.Value, m.ValueEnd - m.Value);
    std::string* target = nullptr;
    if (key == "sync") {
      target = &out.Sync;
    } else if (key == "method") {
      target = &out.Method;
    } else if (key == "path") {
      target = &out.Path;
    } else if (key == "if_none_match") {
      target = &out.IfNoneMatch;
    } else if (key == "if_match") {
      out.IfMatch = raw;
    } else if (key == "body") {
      out.Body = raw;
    } else {
      return std::nullopt;
    }
    if (target == nullptr || raw == "null") continue;
    if (raw[0] != '"') return std::nullopt;
    absl::StatusOr<std::string> s = json::DecodeString(raw);
    if (!s.ok()) return std::nullopt;
    *target = *std::move(s);
  }
  return out;
}

// ---- The request ----

bool tokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool validMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!tokenByte(c)) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of a root-relative target; none when the target is not
// part of a URL: a control character anywhere, or a bad escape in the path.
std::optional<std::string> decodedPath(std::string_view target) {
  for (char c : target) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  const std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out.push_back(path[i]);
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = hexValue(path[i + 1]);
    const int lo = hexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// The target as a request line carries it: a space, which a URL holds only
// escaped, written as %20 (the path and query read the same).
std::string targetOf(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == ' ') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Reply bridgeError(int status, std::string_view code, std::string_view message) {
  std::string body = "{\"error\":{\"code\":";
  json::EncodeString(body, code);
  body += ",\"details\":{},\"message\":";
  json::EncodeString(body, message);
  body += ",\"request_id\":\"stdio\"}}";
  return Reply{status, "", std::move(body)};
}

Reply malformed(std::string_view message) {
  return bridgeError(400, "malformed_request", message);
}

// Appends one JSON value without the white space between its tokens;
// false, with nothing appended, when the text is not one JSON value.
bool appendCompacted(std::string& out, std::string_view value) {
  const size_t start = json::SkipSpace(value, 0);
  const size_t end = start < value.size() ? json::ValueEnd(value, start)
                                          : std::string_view::npos;
  if (end == std::string_view::npos ||
      json::SkipSpace(value, end) != value.size()) {
    return false;
  }
  value = value.substr(start, end - start);
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '"') {
      const size_t close = json::ScanString(value, i, nullptr, nullptr);
      out.append(value.substr(i, close - i));
      i = close;
    } else {
      if (!json::IsJSONSpace(c)) out.push_back(c);
      ++i;
    }
  }
  return true;
}

// One JSON value with no white space between its tokens or around it.
bool isCompact(std::string_view value) {
  if (value.empty() || json::ValueEnd(value, 0) != value.size()) return false;
  size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '"') {
      i = json::ScanString(value, i, nullptr, nullptr);
    } else if (json::IsJSONSpace(c)) {
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

absl::StatusOr<size_t> FDSource::Read(char* buf, size_t max) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, max);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      return absl::UnavailableError(std::string("read /dev/stdin: ") +
                                    std::strerror(errno));
    }
  }
}

bool FDSource::EndsWithoutWaiting() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  // Hung up with nothing left to read: a pipe whose writer is gone.
  return (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0;
}

absl::Status FDSink::Write(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return absl::UnavailableError(std::string("write /dev/stdout: ") +
                                    std::strerror(n < 0 ? errno : EIO));
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

void setCondition(std::vector<api::Header>& headers, std::string_view name,
                  std::string_view value) {
  if (value.empty()) return;
  std::string set =
      value == "*" ? std::string("*") : "\"" + std::string(value) + "\"";
  for (api::Header& h : headers) {
    if (h.Name == name) {
      h.Value = std::move(set);
      return;
    }
  }
  headers.push_back({std::string(name), std::move(set)});
}

namespace internal {

std::variant<replayed, Reply, SyncCall> requestOf(std::string_view line,
                                                  std::string_view address) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<frame> f = decodeFrame(text);
  if (text.size() >= kLineBuffer &&
      !(f && (!f->Sync.empty() || api::ImportPath(f->Path)))) {
    return bridgeError(413, "payload_too_large",
                       "The request line exceeds 1 MiB.");
  }
  if (!f) return malformed("Expected one JSON request object per line.");
  if (!f->Sync.empty()) {
    return SyncCall{f->Sync,    f->Method,      f->Path,
                    f->IfMatch, f->IfNoneMatch, f->Body};
  }
  const std::string_view path = f->Path;
  if (f->Method.empty() || path.empty() || path[0] != '/' ||
      path.substr(0, 2) == "//" || path.find('#') != std::string_view::npos) {
    return malformed("Supply a method and a root-relative API path.");
  }
  const std::optional<std::string> decoded = decodedPath(path);
  if (!validMethod(f->Method) || !decoded) {
    return malformed("Invalid method or path.");
  }
  if (*decoded == "/api/v1/events") {
    return bridgeError(400, "unsupported_stream",
                       "Events require HTTP. Poll /api/v1/meta over stdio.");
  }

  replayed out;
  api::Request& r = out.Request;
  r.Method = f->Method;
  r.Target = targetOf(path);
  r.Headers.push_back({"Host", std::string(address)});
  r.Headers.push_back({"Content-Type", "application/json"});
  if (f->IfMatch) {
    const std::string_view raw = *f->IfMatch;
    const std::string_view non_empty =
        "Supply a non-empty revision in if_match.";
    if (raw == "null") {
      return bridgeError(422, "validation_failed", non_empty);
    }
    absl::StatusOr<std::string> revision = json::DecodeString(raw);
    if (!revision.ok()) return malformed("Expected a string in if_match.");
    if (json::TrimUnicodeSpace(*revision).empty()) {
      return bridgeError(422, "validation_failed", non_empty);
    }
    setCondition(r.Headers, "If-Match", *revision);
  }
  setCondition(r.Headers, "If-None-Match", f->IfNoneMatch);
  if (f->Body) {
    out.Body = std::make_unique<api::TextBody>(*f->Body);
    r.Body = out.Body.get();
  }
  return out;
}

namespace {

// The line up to its body: {"status":..,"etag":..,"body":
std::string lineHead(const Reply& reply, size_t room) {
  std::string out;
  out.reserve(48 + reply.ETag.size() * 6 + room);
  out += "{\"status\":";
  out += std::to_string(reply.Status);
  if (!reply.ETag.empty()) {
    out += ",\"etag\":";
    json::EncodeString(out, reply.ETag);
  }
  out += ",\"body\":";
  return out;
}

}  // namespace

absl::StatusOr<std::string> replyLine(const Reply& reply) {
  const bool has_body = reply.Body && !reply.Body->empty();
  // One buffer of the line's whole size: a large answer is neither grown
  // by doubling nor copied on the way.
  std::string out = lineHead(reply, has_body ? reply.Body->size() : 4);
  if (has_body) {
    if (!appendCompacted(out, *reply.Body)) {
      return absl::InternalError("the reply body is not one JSON value");
    }
  } else {
    out += "null";
  }
  out += "}\n";
  return out;
}

absl::StatusOr<std::string> replyLine(Reply&& reply) {
  if (reply.Pieces) {
    // What went out cannot be taken back: the line is left unended.
    if (reply.Status != 200 || !reply.Body) {
      return absl::DataLossError(
          "an answer broke off after part of it was written");
    }
    std::string& rest = *reply.Body;
    rest += "}\n";
    return std::move(rest);
  }
  if (reply.Body && isCompact(*reply.Body)) {
    // The answers of the engine's own writer are compact and most have
    // room to spare: the line is made in the body's own buffer.
    std::string& body = *reply.Body;
    const std::string head = lineHead(reply, 0);
    if (body.capacity() >= head.size() + body.size() + 2) {
      body.insert(0, head);
      body += "}\n";
      return std::move(body);
    }
  }
  return replyLine(std::as_const(reply));
}

namespace {

// One answer's line in pieces, its head before the first.
class linePieces final : public jsonout::Spill {
 public:
  explicit linePieces(ReplySink& out) : out_(out) {}

  absl::Status Take(std::string_view piece) override {
    if (!failure_.ok()) return failure_;
    if (!started_) {
      started_ = true;
      failure_ = out_.Write(lineHead(Reply{}, 0));
      if (!failure_.ok()) return failure_;
    }
    failure_ = out_.Write(piece);
    return failure_;
  }
  const absl::Status& Failure() const { return failure_; }

 private:
  ReplySink& out_;
  bool started_ = false;
  absl::Status failure_;
};

}  // namespace

}  // namespace internal

Reply dispatchFrame(std::string_view line, std::string_view address,
                    Engine& engine, jsonout::Spill* pieces) {
  std::variant<internal::replayed, Reply, SyncCall> request =
      internal::requestOf(line, address);
  if (Reply* refused = std::get_if<Reply>(&request)) return std::move(*refused);
  if (const SyncCall* sync = std::get_if<SyncCall>(&request)) {
    return syncFrame(engine, *sync);
  }
  internal::replayed& replay = std::get<internal::replayed>(request);
  replay.Request.Pieces = pieces;
  api::Response response = engine.Server->Handle(replay.Request);
  std::string_view etag = response.Get("ETag");
  while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
  while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
  return Reply{response.Status, std::string(etag), std::move(response.Body),
               response.Pieces};
}

absl::Status serveStdio(LineSource& input, ReplySink& output,
                        std::string_view address, Engine& engine) {
  lineReader reader(input);
  for (;;) {
    absl::StatusOr<std::optional<line>> next = reader.Next();
    if (!next.ok()) return next.status();
    if (!next->has_value()) return absl::OkStatus();
    const line& l = **next;
    // Work done ahead for later lines would be lost with the process; for
    // the rest of it, what one thread frees serves the others.
    if (reader.Drained()) {
      pool::SkipSpareWork();
      heap::ShareOneArena();
    }
    internal::linePieces pieces(output);
    Reply reply = l.TooLong
                      ? bridgeError(413, "payload_too_large",
                                    "The request line exceeds 32 MiB.")
                      : dispatchFrame(l.Text, address, engine,
                                      output.TakesPieces() ? &pieces : nullptr);
    if (!pieces.Failure().ok()) return pieces.Failure();
    absl::StatusOr<std::string> text = internal::replyLine(std::move(reply));
    if (!text.ok()) return text.status();
    if (absl::Status s = output.Write(*text); !s.ok()) return s;
  }
}

}  // namespace zorvil::main
