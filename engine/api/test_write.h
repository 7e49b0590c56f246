// What every write-route test needs: a library in a temporary folder, an
// engine over it that applies changesets, requests as JSON lines through
// the standard-input bridge and over a loopback port, and a check that a
// refused request left both files and the undo history as they were.
#ifndef ZORVIL_API_TEST_WRITE_H_
#define ZORVIL_API_TEST_WRITE_H_

#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/http_server.h"
#include "api/server.h"
#include "api/store_changesets.h"
#include "api/test_client.h"
#include "api/test_library.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "json/json.h"
#include "main/run.h"
#include "main/stdio.h"
#include "store/store.h"

namespace zorvil::api::testing {

// The member at the path of keys; null when any is missing.
inline const json::Decoded* At(const json::Decoded& d,
                               std::initializer_list<std::string_view> path) {
  const json::Decoded* v = &d;
  for (std::string_view key : path) {
    if (v == nullptr) return nullptr;
    v = json::Member(*v, key);
  }
  return v;
}

// The text at the path; "<missing>" when it is not there.
inline std::string TextAt(const json::Decoded& d,
                          std::initializer_list<std::string_view> path) {
  const json::Decoded* v = At(d, path);
  return v == nullptr ? "<missing>" : v->Text;
}

// A value as JSON text, to compare whole objects.
inline std::string Compact(const json::Decoded* d) {
  if (d == nullptr) return "<missing>";
  std::string out;
  switch (d->Kind) {
    case json::ValueKind::kNull:
      return "null";
    case json::ValueKind::kBool:
      return d->Boolean ? "true" : "false";
    case json::ValueKind::kNumber:
      return d->Text;
    case json::ValueKind::kString:
      json::EncodeString(out, d->Text);
      return out;
    case json::ValueKind::kList:
      out = "[";
      for (size_t i = 0; i < d->List.size(); ++i) {
        if (i > 0) out += ",";
        out += Compact(&d->List[i]);
      }
      return out + "]";
    case json::ValueKind::kMap:
      out = "{";
      for (size_t i = 0; i < d->Map.size(); ++i) {
        if (i > 0) out += ",";
        json::EncodeString(out, d->Map[i].Key);
        out += ":" + Compact(&d->Map[i].Value);
      }
      return out + "}";
  }
  return out;
}

// A seed body with one to four random edits: a byte changed, a few bytes
// dropped, a fragment put in, the rest cut off or a piece repeated.
inline std::string DamagedBody(std::mt19937& rng,
                               const std::vector<std::string>& seeds,
                               const std::vector<std::string>& fragments) {
  std::string body = seeds[rng() % seeds.size()];
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !body.empty(); ++i) {
    const size_t at = rng() % body.size();
    switch (rng() % 5) {
      case 0:
        body[at] = static_cast<char>(rng() % 256);
        break;
      case 1:
        body.erase(at, 1 + rng() % 8);
        break;
      case 2:
        body.insert(at, fragments[rng() % fragments.size()]);
        break;
      case 3:
        body.resize(at);
        break;
      default:
        body.insert(at, body.substr(at, rng() % 16));
        break;
    }
  }
  return body;
}

// The texts of a JSON list, none when it is missing.
inline std::vector<std::string> Texts(const json::Decoded* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const json::Decoded& d : list->List) out.push_back(d.Text);
  return out;
}

// What a damaged body may have had put in: punctuation, escapes, a number
// out of range, bad and unusual UTF-8, deep nesting; then a route's own.
inline std::vector<std::string> BodyFragments(
    std::initializer_list<std::string> own) {
  std::vector<std::string> pieces = {
      "null",    "{",  "}",     "[",     "]",    ",",        ":",
      "\"",      "\\", "\\u00", "1e999", "true", "\"\xff\"", "\"\xe2\x80\xa8\"",
      "[[[[[[[["};
  pieces.insert(pieces.end(), own);
  return pieces;
}

// One reply of the bridge, its body decoded.
struct LineReply {
  int Status = 0;
  std::string ETag;
  std::string Body;
  json::Decoded JSON;
};

// A refusal's status and error against a case of a refusal table; an empty
// code, message or details is not compared.
inline void ExpectError(const LineReply& got, int status, std::string_view code,
                        std::string_view message, std::string_view details) {
  EXPECT_EQ(got.Status, status) << got.Body;
  if (!code.empty()) {
    EXPECT_EQ(TextAt(got.JSON, {"error", "code"}), code);
  }
  if (!message.empty()) {
    EXPECT_EQ(TextAt(got.JSON, {"error", "message"}), message);
  }
  if (!details.empty()) {
    EXPECT_EQ(Compact(At(got.JSON, {"error", "details"})), details);
  }
}

// What a write may change: both files' bytes and the undo history.
struct LibraryState {
  std::string Live;
  std::string Archive;
  std::optional<std::string> Undo;
  std::optional<std::string> Redo;
  std::string Revision;
};

// An engine over a temporary library on a free loopback port. Requests go
// through the bridge (Line) or, once Serve has run, over HTTP.
class WriteEngine {
 public:
  explicit WriteEngine(const std::string& live, Options o = {}) {
    lib_.Write("tasks.jsonl", live);
    absl::StatusOr<Listener> listener = Listen(0);
    EXPECT_TRUE(listener.ok()) << listener.status();
    port_ = listener->Port();
    listener_ = std::make_unique<Listener>(std::move(*listener));
    o.Port = port_;
    if (o.MaxDepth == 0) o.MaxDepth = 4;
    if (!o.Changesets) {
      o.Changesets = StoreChangesets([this] { return lib_.Store(); });
    }
    engine_.Server = lib_.NewServer(std::move(o));
  }
  WriteEngine(const WriteEngine&) = delete;
  WriteEngine& operator=(const WriteEngine&) = delete;
  ~WriteEngine() {
    if (http_ != nullptr) {
      http_->Shutdown(absl::Seconds(5));
      EXPECT_TRUE(served_.get().ok());
    }
  }

  TestLibrary& Library() { return lib_; }
  Server& server() { return *engine_.Server; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // One request line through the bridge, as zorvil-api --stdio answers it.
  LineReply Line(std::string_view line) {
    main::Reply r = main::dispatchFrame(line, Address(), engine_);
    LineReply out;
    out.Status = r.Status;
    out.ETag = r.ETag;
    out.Body = r.Body.value_or("");
    if (!out.Body.empty()) {
      absl::StatusOr<json::Decoded> d = json::Decode(out.Body);
      EXPECT_TRUE(d.ok()) << d.status() << "\n" << out.Body;
      if (d.ok()) out.JSON = *std::move(d);
    }
    return out;
  }
  // A request line; `if_match` is left out when empty, `body` is raw JSON
  // left out when empty.
  static std::string Frame(std::string_view method, std::string_view path,
                           std::string_view if_match = "",
                           std::string_view body = "") {
    std::string line = "{\"method\":";
    json::EncodeString(line, method);
    line += ",\"path\":";
    json::EncodeString(line, path);
    if (!if_match.empty()) {
      line += ",\"if_match\":";
      json::EncodeString(line, if_match);
    }
    if (!body.empty()) line += ",\"body\":" + std::string(body);
    return line + "}\n";
  }
  LineReply Request(std::string_view method, std::string_view path,
                    std::string_view if_match = "",
                    std::string_view body = "") {
    return Line(Frame(method, path, if_match, body));
  }
  // The task's current revision; "" when it cannot be read.
  std::string Revision(std::string_view id) {
    return Request("GET", "/api/v1/tasks/" + std::string(id)).ETag;
  }

  // Serves HTTP on the loopback port from now on.
  void Serve() {
    http_ =
        std::make_unique<HTTPServer>(*engine_.Server, std::move(*listener_));
    served_ = std::async(std::launch::async, [this] { return http_->Serve(); });
  }
  // A whole HTTP/1.1 request with the accepted Host, its body typed JSON.
  std::string HTTPRequest(std::string_view method, std::string_view target,
                          std::string_view if_match, std::string_view body) {
    std::string out = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: " + Address() + "\r\n";
    if (!if_match.empty()) out += "If-Match: " + std::string(if_match) + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    return out;
  }

  // Once Serve has run: `n` requests sent at the same time, each on a
  // connection of its own; their replies in request order.
  std::vector<Reply> Concurrently(
      int n, const std::function<std::string(int)>& request_of) {
    std::vector<Reply> replies(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        Client c(port_);
        ASSERT_TRUE(c.Connected());
        ASSERT_TRUE(c.Send(request_of(i)));
        std::optional<Reply> r = c.Read();
        ASSERT_TRUE(r.has_value());
        replies[i] = *std::move(r);
      });
    }
    for (std::thread& t : threads) t.join();
    return replies;
  }

  LibraryState State() {
    LibraryState s;
    s.Live = read(lib_.Path("tasks.jsonl"));
    s.Archive = read(lib_.Path("archive.jsonl"));
    const store::HistoryPeek peek = lib_.Store().PeekHistory();
    s.Undo = peek.Undo;
    s.Redo = peek.Redo;
    s.Revision = peek.StoreRevision;
    return s;
  }
  // Runs the request and checks that it changed no byte of either file and
  // no step of the history; its reply for further checks.
  template <typename F>
  auto ExpectUnchanged(F request) {
    const LibraryState before = State();
    auto reply = request();
    const LibraryState after = State();
    EXPECT_EQ(after.Live, before.Live);
    EXPECT_EQ(after.Archive, before.Archive);
    EXPECT_EQ(after.Undo, before.Undo);
    EXPECT_EQ(after.Redo, before.Redo);
    return reply;
  }
  // The number of steps that can be undone now.
  int UndoDepth() {
    const store::Store s = lib_.Store();
    const journal::Journal history(s.options().JournalDir,
                                   journal::Canonical(s.Org()), 1000, "");
    return history.Load().Cursor;
  }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TestLibrary lib_;
  int port_ = 0;
  std::unique_ptr<Listener> listener_;
  main::Engine engine_;
  std::unique_ptr<HTTPServer> http_;
  std::future<absl::Status> served_;
};

// One answer of a round of damaged requests: a status the route may give
// and one whole JSON document. Unless the request may have written, both
// files and the undo history are as they were; after a write the library
// still answers a read of read_path.
inline void ExpectRoundAnswer(WriteEngine& engine, const LibraryState& before,
                              int status, const std::string& body,
                              const std::set<int>& statuses, bool wrote,
                              const std::string& read_path = "/api/v1/meta") {
  EXPECT_TRUE(statuses.contains(status)) << status << " " << body;
  EXPECT_TRUE(WholeJSON(body)) << body;
  if (!wrote) {
    const LibraryState after = engine.State();
    EXPECT_EQ(after.Live, before.Live);
    EXPECT_EQ(after.Archive, before.Archive);
    EXPECT_EQ(after.Undo, before.Undo);
  } else {
    EXPECT_EQ(engine.Request("GET", read_path).Status, 200);
  }
}

}  // namespace zorvil::api::testing

#endif  // ZORVIL_API_TEST_WRITE_H_
