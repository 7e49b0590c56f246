#include "api/import.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/test_write.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using internal::kImportBodyLimit;
using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::At;
using testing::Compact;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

constexpr char kPreview[] = "/api/v1/imports/preview";
constexpr char kApply[] = "/api/v1/imports";
constexpr char kThreeTasks[] = "title,notes\nDig,\nSow,\nReap,\n";
constexpr char kStale[] =
    "The library, the file or the options changed since the preview. "
    "Preview the import again.";
constexpr char kSlotsTaken[] =
    "Too many imports are being read at once; try again in a moment.";

std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("0000000a", "000000f1", "TODO", "Water");
}

std::string quotedJSON(std::string_view text) {
  std::string out;
  json::EncodeString(out, text);
  return out;
}

// A body of the file, with any further raw members.
std::string body(std::string_view source, std::string_view more = "") {
  std::string out = "{\"source\":" + quotedJSON(source);
  if (!more.empty()) out += "," + std::string(more);
  return out + "}";
}

// `json` with white space after its first "{" up to `size` bytes.
std::string paddedTo(std::string_view json, size_t size) {
  EXPECT_LE(json.size(), size);
  return "{" + std::string(size - json.size(), ' ') +
         std::string(json.substr(1));
}

// Checks when it goes out of scope that neither file nor the history
// changed meanwhile.
class unchangedLibrary {
 public:
  explicit unchangedLibrary(WriteEngine& engine)
      : engine_(engine), before_(engine.State()) {}
  unchangedLibrary(const unchangedLibrary&) = delete;
  unchangedLibrary& operator=(const unchangedLibrary&) = delete;
  ~unchangedLibrary() {
    const testing::LibraryState after = engine_.State();
    EXPECT_EQ(after.Live, before_.Live);
    EXPECT_EQ(after.Archive, before_.Archive);
    EXPECT_EQ(after.Undo, before_.Undo);
    EXPECT_EQ(after.Redo, before_.Redo);
  }

 private:
  WriteEngine& engine_;
  const testing::LibraryState before_;
};

// Every file of the undo journal with its bytes.
std::map<std::string, std::string> journalFiles(WriteEngine& engine) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           engine.Library().Path("journal"), ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[entry.path().string()] = bytes.str();
  }
  return out;
}

std::vector<std::string> keysOf(const json::Decoded* d) {
  std::vector<std::string> out;
  if (d == nullptr) return out;
  for (const json::DecodedMember& m : d->Map) out.push_back(m.Key);
  return out;
}

std::string tokenOf(const LineReply& preview) {
  return TextAt(preview.JSON, {"data", "token"});
}

std::string applyBody(std::string_view source, std::string_view token,
                      std::string_view more = "") {
  std::string members = "\"token\":" + quotedJSON(token);
  if (!more.empty()) members += "," + std::string(more);
  return body(source, members);
}

TEST(ImportRoutes, PreviewThenApplyOverTheBridge) {
  WriteEngine engine(library());
  const LineReply preview = engine.ExpectUnchanged(
      [&] { return engine.Request("POST", kPreview, "", body(kThreeTasks)); });
  ASSERT_EQ(preview.Status, 200) << preview.Body;
  EXPECT_THAT(keysOf(At(preview.JSON, {"data"})),
              ElementsAre("token", "format", "format_detected", "destination",
                          "selection", "counts", "limits", "mapping", "columns",
                          "items", "losses", "file_losses", "warnings"));
  EXPECT_EQ(TextAt(preview.JSON, {"data", "format"}), "csv");
  EXPECT_THAT(keysOf(At(preview.JSON, {"meta"})),
              ElementsAre("store_revision"));
  EXPECT_EQ(preview.ETag, TextAt(preview.JSON, {"meta", "store_revision"}));
  ASSERT_FALSE(tokenOf(preview).empty());

  const int undo = engine.UndoDepth();
  const std::string before = engine.State().Live;
  const LineReply apply = engine.Request(
      "POST", kApply, "", applyBody(kThreeTasks, tokenOf(preview)));
  ASSERT_EQ(apply.Status, 200) << apply.Body;
  EXPECT_THAT(
      keysOf(At(apply.JSON, {"data"})),
      ElementsAre("counts", "created", "created_headings", "created_ids",
                  "filled", "format", "selection", "skipped"));
  EXPECT_EQ(Compact(At(apply.JSON, {"data", "counts"})),
            R"({"carried":0,"created":3,"created_projects":0,)"
            R"("created_tasks":3,"detached":0,"filled":0,"skipped":0})");
  const json::Decoded* ids = At(apply.JSON, {"data", "created_ids"});
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(ids->List.size(), 3u);
  const std::string live = engine.State().Live;
  for (const json::Decoded& id : ids->List) {
    EXPECT_THAT(live, HasSubstr("\"id\":\"" + id.Text + "\""));
    EXPECT_THAT(before, ::testing::Not(HasSubstr("\"id\":\"" + id.Text)));
  }
  EXPECT_THAT(keysOf(At(apply.JSON, {"meta"})),
              ElementsAre("store_revision", "changed"));
  EXPECT_EQ(Compact(At(apply.JSON, {"meta", "changed"})), "true");
  EXPECT_EQ(apply.ETag, TextAt(apply.JSON, {"meta", "store_revision"}));
  EXPECT_NE(apply.ETag, preview.ETag);
  EXPECT_EQ(engine.UndoDepth(), undo + 1);

  // A preview touches no file, the journal's included.
  const std::map<std::string, std::string> journal = journalFiles(engine);
  ASSERT_FALSE(journal.empty());
  const LineReply later = engine.ExpectUnchanged(
      [&] { return engine.Request("POST", kPreview, "", body(kThreeTasks)); });
  EXPECT_EQ(later.Status, 200) << later.Body;
  EXPECT_EQ(journalFiles(engine), journal);

  // The library changed with the apply: its token no longer matches.
  const LineReply again = engine.ExpectUnchanged([&] {
    return engine.Request("POST", kApply, "",
                          applyBody(kThreeTasks, tokenOf(preview)));
  });
  EXPECT_EQ(again.Status, 412) << again.Body;
  EXPECT_EQ(TextAt(again.JSON, {"error", "code"}), "stale_revision");
  EXPECT_EQ(TextAt(again.JSON, {"error", "message"}), kStale);
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
}

TEST(ImportRoutes, TheTokenCoversTheFileTheOptionsAndTheLibrary) {
  WriteEngine engine(library());
  const std::string token =
      tokenOf(engine.Request("POST", kPreview, "", body(kThreeTasks)));
  ASSERT_FALSE(token.empty());
  const std::vector<std::pair<std::string, std::string>> stale = {
      {"another file", applyBody("title,notes\nDig,\nSow,\n", token)},
      {"other options", applyBody(kThreeTasks, token, R"("into":"000000f1")")},
  };
  for (const auto& [name, request] : stale) {
    SCOPED_TRACE(name);
    const LineReply r = engine.ExpectUnchanged([&, &request = request] {
      return engine.Request("POST", kApply, "", request);
    });
    EXPECT_EQ(r.Status, 412) << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "message"}), kStale);
  }
  // Another writer changed the library after the preview.
  const LineReply patched =
      engine.Request("PATCH", "/api/v1/tasks/0000000a",
                     engine.Revision("0000000a"), R"({"title":"Weed"})");
  ASSERT_EQ(patched.Status, 200) << patched.Body;
  const LineReply r = engine.ExpectUnchanged([&] {
    return engine.Request("POST", kApply, "", applyBody(kThreeTasks, token));
  });
  EXPECT_EQ(r.Status, 412) << r.Body;
  EXPECT_EQ(TextAt(r.JSON, {"error", "message"}), kStale);
}

TEST(ImportRoutes, ApplyWithNothingSelectedChangesNothing) {
  WriteEngine engine(library());
  const std::string select = R"("select":{"refs":[]})";
  const LineReply preview =
      engine.Request("POST", kPreview, "", body(kThreeTasks, select));
  ASSERT_EQ(preview.Status, 200) << preview.Body;
  const LineReply apply = engine.Request(
      "POST", kApply, "", applyBody(kThreeTasks, tokenOf(preview), select));
  ASSERT_EQ(apply.Status, 200) << apply.Body;
  EXPECT_EQ(Compact(At(apply.JSON, {"meta", "changed"})), "false");
  EXPECT_EQ(Compact(At(apply.JSON, {"data", "created_ids"})), "[]");
  EXPECT_EQ(TextAt(apply.JSON, {"data", "counts", "created"}), "0");
}

TEST(ImportRoutes, RequestChecksRefuseBeforeAnythingIsRead) {
  WriteEngine engine(library());
  const std::string token = "t";
  struct Case {
    std::string Name;
    std::string Path;
    std::string Body;  // raw JSON; empty: none
    int Status;
    std::string Message;
    std::string Details;
  };
  const std::string invalid = "One or more fields are invalid.";
  const auto field = [](std::string name, std::string reason) {
    return R"({"fields":{")" + name + R"(":[")" + reason + R"("]}})";
  };
  const std::string notString = "must be a string";
  const std::vector<Case> cases = {
      {"a query", std::string(kPreview) + "?dry=1", body("a"), 422, invalid,
       field("query", "unknown query field dry")},
      {"no body", kPreview, "", 400, "The request body is not valid JSON.",
       "{}"},
      {"not an object", kApply, "[1]", 400,
       "The request body must be a JSON object.", "{}"},
      {"a token on preview", kPreview, body("a", R"("token":"x","extra":1)"),
       422, invalid,
       R"({"fields":{"unknown":["unknown request field token",)"
       R"("unknown request field extra"]}})"},
      {"no token on apply", kApply, body("a"), 422, invalid,
       field("token", "must be the token of the proposal being applied")},
      {"a blank token", kApply, body("a", R"("token":" \t")"), 422, invalid,
       field("token", "must be the token of the proposal being applied")},
      {"a null token", kApply, body("a", R"("token":null)"), 422, invalid,
       field("token", "must be the token of the proposal being applied")},
      {"no source", kPreview, R"({"format":"csv"})", 422, invalid,
       field("source", "must be the text of the file to import")},
      {"a null source", kPreview, R"({"source":null})", 422, invalid,
       field("source", "must be the text of the file to import")},
      {"a numeric source", kPreview, R"({"source":12})", 422, invalid,
       field("source", "must be the text of the file to import")},
      {"format first", kPreview, body("a", R"("date_order":1,"format":2)"), 422,
       invalid, field("format", notString)},
      {"into", kPreview, body("a", R"("into":true)"), 422, invalid,
       field("into", notString)},
      {"date order", kPreview, body("a", R"("date_order":["dmy"])"), 422,
       invalid, field("date_order", notString)},
      {"columns as a list", kPreview, body("a", R"("columns":["title"])"), 422,
       invalid,
       field("columns",
             "must be an object mapping an import field to a column header")},
      {"a column that is no text", kPreview,
       body("a", R"("columns":{"title":"Name","due":null})"), 422, invalid,
       field("columns",
             "must be an object mapping an import field to a column header")},
      {"select as text", kPreview, body("a", R"("select":"all")"), 422, invalid,
       field("select", "must be an object")},
      {"select members", kPreview,
       body("a", R"("select":{"refs":null,"all":true,"none":1})"), 422, invalid,
       R"({"fields":{"unknown":["unknown request field all",)"
       R"("unknown request field none"]}})"},
      {"a null ref", kPreview, body("a", R"("select":{"refs":["1",null]})"),
       422, invalid, field("select.refs", "must be a list of proposal refs")},
      {"refs as text", kPreview, body("a", R"("select":{"refs":"1"})"), 422,
       invalid, field("select.refs", "must be a list of proposal refs")},
      {"duplicates", kPreview, body("a", R"("select":{"duplicates":1})"), 422,
       invalid, field("select.duplicates", notString)},
      {"completed", kPreview, body("a", R"("select":{"completed":false})"), 422,
       invalid, field("select.completed", notString)},
      {"ancestors", kPreview, body("a", R"("select":{"ancestors":{}})"), 422,
       invalid, field("select.ancestors", notString)},
      {"the members before the selection", kApply,
       body("a", R"("select":{"x":1})"), 422, invalid,
       field("token", "must be the token of the proposal being applied")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const LineReply r = engine.ExpectUnchanged(
        [&] { return engine.Request("POST", c.Path, "", c.Body); });
    EXPECT_EQ(r.Status, c.Status) << r.Body;
    EXPECT_EQ(TextAt(r.JSON, {"error", "message"}), c.Message);
    EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})), c.Details);
  }
  EXPECT_EQ(engine.server().ImportSlots().open(), 0);
}

TEST(ImportRoutes, NullMembersKeepTheirDefaults) {
  WriteEngine engine(library(), [] {
    Options o;
    o.DateOrder = "dmy";
    return o;
  }());
  const std::string file = "title,due\nPay,03/04/2024\n";
  const auto deadline = [&](std::string_view more) {
    const LineReply r = engine.Request("POST", kPreview, "", body(file, more));
    EXPECT_EQ(r.Status, 200) << r.Body;
    const json::Decoded* items = At(r.JSON, {"data", "items"});
    if (items == nullptr || items->List.size() != 1) return std::string();
    return TextAt(items->List[0], {"deadline", "date"});
  };
  EXPECT_EQ(deadline(""), "2024-04-03");
  EXPECT_EQ(deadline(R"("date_order":null)"), "2024-04-03");
  EXPECT_EQ(deadline(R"("date_order":"mdy","format":null,"into":null,)"
                     R"("columns":null,"select":null)"),
            "2024-03-04");
  EXPECT_EQ(deadline(R"("select":{"refs":null,"duplicates":null})"),
            "2024-04-03");
}

TEST(ImportRoutes, RefusalsOfTheImporter) {
  WriteEngine engine(library());
  std::string deep;
  for (int i = 1; i <= 7; ++i) deep += "- [ ] flat " + std::to_string(i) + "\n";
  for (int depth = 0; depth < 5; ++depth) {
    deep += std::string(2 * depth, ' ') + "- [ ] level " +
            std::to_string(depth + 1) + "\n";
  }
  struct Case {
    std::string Name;
    std::string Body;
    int Status;
    std::string Code;
    std::string Details;
  };
  const std::vector<Case> cases = {
      {"too deep at line 12", body(deep, R"("format":"text")"), 409, "too_deep",
       R"({"reason":"too_deep","line":12,"max_depth":4})"},
      {"an unknown destination", body(kThreeTasks, R"("into":"0000000f")"), 404,
       "not_found", R"({"reason":"unknown_destination"})"},
      {"an unknown format", body(kThreeTasks, R"("format":"xls")"), 422,
       "import_refused", R"({"reason":"unsupported_format"})"},
      {"a file over the importer's limit",
       body(std::string(8 * 1024 * 1024 + 1, 'a')), 413, "payload_too_large",
       R"({"reason":"too_large"})"},
  };
  // An apply checks its token first, so only a preview meets these.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const LineReply r = engine.ExpectUnchanged(
        [&] { return engine.Request("POST", kPreview, "", c.Body); });
    EXPECT_EQ(r.Status, c.Status) << r.Body.substr(0, 500);
    EXPECT_EQ(TextAt(r.JSON, {"error", "code"}), c.Code);
    EXPECT_EQ(Compact(At(r.JSON, {"error", "details"})), c.Details);
    EXPECT_NE(TextAt(r.JSON, {"error", "message"}), "");
  }
}

TEST(ImportRefusal, StatusCodeAndDetailsByReason) {
  WriteEngine engine(library(), [] {
    Options o;
    o.MaxDepth = 6;
    return o;
  }());
  struct Case {
    importer::Refusal Refusal;
    int Status;
    std::string Code;
    std::string Details;
  };
  const std::vector<Case> cases = {
      {{"too_deep", "\"x\" would sit 7 deep", 12},
       409,
       "too_deep",
       R"({"reason":"too_deep","line":12,"max_depth":6})"},
      {{"too_large", "the file is over 8 MiB", 0},
       413,
       "payload_too_large",
       R"({"reason":"too_large"})"},
      {{"unknown_destination", "no such place", 3},
       404,
       "not_found",
       R"({"reason":"unknown_destination","line":3})"},
      {{"malformed_source", "a quote is not closed", 2},
       422,
       "import_refused",
       R"({"reason":"malformed_source","line":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Refusal.Reason);
    const internal::httpError e =
        internal::importRefusal(engine.server(), c.Refusal);
    EXPECT_EQ(e.Status, c.Status);
    EXPECT_EQ(e.Code, c.Code);
    EXPECT_EQ(e.Message, c.Refusal.Message);
    jsonout::Writer w;
    w.BeginObject();
    e.Details(w);
    w.EndObject();
    EXPECT_EQ(w.Take(), c.Details);
  }
}

TEST(ImportSlots, ReleaseFreesItsSlotOnce) {
  internal::importSlots slots(2);
  auto first = slots.acquire();
  auto second = slots.acquire();
  ASSERT_TRUE(std::holds_alternative<internal::importSlots::release>(first));
  ASSERT_TRUE(std::holds_alternative<internal::importSlots::release>(second));
  const auto third = slots.acquire();
  const internal::httpError* full = std::get_if<internal::httpError>(&third);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Status, 503);
  EXPECT_EQ(full->Message, kSlotsTaken);
  EXPECT_EQ(full->Headers.at("retry-after"), "1");

  const internal::importSlots::release release =
      std::get<internal::importSlots::release>(first);
  for (int i = 0; i < 3; ++i) release();
  EXPECT_EQ(slots.open(), 1);
  {
    auto again = slots.acquire();
    ASSERT_TRUE(std::holds_alternative<internal::importSlots::release>(again));
    const internal::slotHold hold(
        std::get<internal::importSlots::release>(std::move(again)));
    EXPECT_EQ(slots.open(), 2);
  }
  EXPECT_EQ(slots.open(), 1);
  std::get<internal::importSlots::release>(second)();
  EXPECT_EQ(slots.open(), 0);
}

TEST(ImportSlots, ManyThreadsNeverHoldMoreThanTheLimit) {
  internal::importSlots slots(3);
  std::atomic<int> held{0};
  std::atomic<int> most{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto got = slots.acquire();
        if (!std::holds_alternative<internal::importSlots::release>(got)) {
          ++refused;
          continue;
        }
        const int now = ++held;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --held;
        const auto release = std::get<internal::importSlots::release>(got);
        release();
        release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(slots.open(), 0);
}

TEST(ImportBridge, ALineOverOneMiBIsServed) {
  WriteEngine engine(library());
  const std::string request = paddedTo(body(kThreeTasks), 3 << 20);
  const LineReply r = engine.ExpectUnchanged(
      [&] { return engine.Request("POST", kPreview, "", request); });
  EXPECT_EQ(r.Status, 200) << r.Body.substr(0, 500);
  EXPECT_FALSE(tokenOf(r).empty());
}

TEST(ImportBridge, TheBodyLimit) {
  WriteEngine engine(library());
  const std::string file = body(kThreeTasks);
  const LineReply at = engine.ExpectUnchanged([&] {
    return engine.Request("POST", kPreview, "",
                          paddedTo(file, kImportBodyLimit));
  });
  EXPECT_EQ(at.Status, 200) << at.Body.substr(0, 500);
  const LineReply over = engine.ExpectUnchanged([&] {
    return engine.Request("POST", kPreview, "",
                          paddedTo(file, kImportBodyLimit + 1));
  });
  EXPECT_EQ(over.Status, 413) << over.Body;
  EXPECT_EQ(TextAt(over.JSON, {"error", "message"}),
            "The request body is too large.");
}

// ---- Damaged bodies ----

std::string damagedBody(std::mt19937_64& rng) {
  static const std::vector<std::string> kGood = {
      body(kThreeTasks),
      body("title,due\nPay,03/04/2024\n",
           R"("format":"csv","date_order":"dmy","columns":{"title":"title"})"),
      body("- [ ] a\n  - [ ] b\n", R"("format":"text","into":"000000f1")"),
      body("BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\nEND:VTODO\n"
           "END:VCALENDAR\n"),
      applyBody(kThreeTasks, "tok",
                R"("select":{"refs":["1"],"duplicates":"skip",)"
                R"("completed":"include","ancestors":"carry"})"),
  };
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  std::string out = kGood[pick(kGood.size())];
  const int edits = 1 + static_cast<int>(pick(4));
  for (int e = 0; e < edits; ++e) {
    const size_t at = pick(out.size() + 1);
    switch (pick(8)) {
      case 0:
        out.resize(at);
        break;
      case 1:
        if (!out.empty()) {
          out[std::min(at, out.size() - 1)] ^= static_cast<char>(1 << pick(8));
        }
        break;
      case 2:
        out.insert(at,
                   std::vector<std::string>{"\xff", "\xc3\x28", "\xed\xa0\x80",
                                            "\\ud800", "\\u0000"}[pick(5)]);
        break;
      case 3:
        out.insert(at, std::string(1, '\0'));
        break;
      case 4:
        out.insert(at, std::string(1, "{}[]\",:\\"[pick(8)]));
        break;
      case 5:
        out.insert(at, std::vector<std::string>{"null", "1e99999", "-0",
                                                "[[[[[[[[", "{}"}[pick(5)]);
        break;
      case 6:
        if (out.size() > 1) {
          out.insert(1, std::vector<std::string>{
                            R"("source":null,)", R"("select":{"refs":[null]},)",
                            R"("columns":{"a":1},)", R"("token":"",)",
                            R"("format":"json",)"}[pick(5)]);
        }
        break;
      default:
        break;
    }
  }
  return out;
}

TEST(ImportDamaged, BodiesAreAnsweredWithoutWriting) {
  WriteEngine engine(library());
  std::mt19937_64 rng(43);
  const testing::LibraryState before = engine.State();
  for (int i = 0; i < 1500; ++i) {
    const std::string text = damagedBody(rng);
    const bool apply = i % 2 == 1;
    TextBody source(text);
    Request r;
    r.Method = "POST";
    r.Target = apply ? kApply : kPreview;
    r.Headers = {{"Host", engine.Address()},
                 {"Content-Type", "application/json"}};
    r.Body = &source;
    const Response got = engine.server().Handle(r);
    SCOPED_TRACE(text);
    EXPECT_THAT(got.Status, ::testing::AnyOf(200, 400, 404, 409, 412, 413, 422))
        << got.Body.value_or("");
    EXPECT_TRUE(got.Body && testing::WholeJSON(*got.Body));
    // No apply of these carries its preview's token.
    EXPECT_NE(got.Status == 200 && apply, true);
    ASSERT_EQ(engine.server().ImportSlots().open(), 0);
  }
  const testing::LibraryState after = engine.State();
  EXPECT_EQ(after.Live, before.Live);
  EXPECT_EQ(after.Archive, before.Archive);
  EXPECT_EQ(after.Undo, before.Undo);
}

// ---- Over loopback HTTP ----

std::string importHead(WriteEngine& engine, std::string_view path,
                       std::string_view type, size_t length,
                       bool expect_continue) {
  std::string out = "POST " + std::string(path) +
                    " HTTP/1.1\r\nHost: " + engine.Address() +
                    "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (expect_continue) out += "Expect: 100-continue\r\n";
  return out + "\r\n";
}

std::optional<testing::Reply> post(WriteEngine& engine, std::string_view path,
                                   std::string_view type,
                                   std::string_view json) {
  testing::Client c(engine.Port());
  if (!c.Connected()) return std::nullopt;
  if (!c.Send(importHead(engine, path, type, json.size(), false) +
              std::string(json))) {
    return std::nullopt;
  }
  return c.Read();
}

TEST(ImportLoopback, SlotsBoundTheImportsReadAtOnce) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string file = body(kThreeTasks);
  // Two imports whose handlers have taken their slots and wait for the rest
  // of their bodies: the server asks for a body only once it reads it.
  std::vector<std::unique_ptr<testing::Client>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<testing::Client>(engine.Port()));
    testing::Client& c = *slow.back();
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.Send(
        importHead(engine, kPreview, "application/json", file.size(), true)));
    ASSERT_TRUE(c.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n").has_value());
    ASSERT_TRUE(c.Send(file.substr(0, 5)));
  }
  EXPECT_EQ(engine.server().ImportSlots().open(), 2);

  const unchangedLibrary unchanged(engine);
  std::optional<testing::Reply> third =
      post(engine, kApply, "application/json", applyBody(kThreeTasks, "t"));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->Status, 503) << third->Body;
  EXPECT_EQ(third->Get("Retry-After"), "1");
  const json::Decoded refused = *json::Decode(third->Body);
  EXPECT_EQ(TextAt(refused, {"error", "code"}), "unavailable");
  EXPECT_EQ(TextAt(refused, {"error", "message"}), kSlotsTaken);
  EXPECT_EQ(Compact(At(refused, {"error", "details"})),
            R"({"reason":"import_limit","limit":2})");

  // The wrong type is refused before a slot would be taken.
  std::optional<testing::Reply> csv =
      post(engine, kPreview, "text/csv", kThreeTasks);
  ASSERT_TRUE(csv.has_value());
  EXPECT_EQ(csv->Status, 415) << csv->Body;
  EXPECT_EQ(engine.server().ImportSlots().open(), 2);

  // One finishes; the next import is accepted.
  ASSERT_TRUE(slow[0]->Send(file.substr(5)));
  std::optional<testing::Reply> done = slow[0]->Read();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Status, 200) << done->Body;
  std::optional<testing::Reply> next =
      post(engine, kPreview, "application/json; charset=utf-8", file);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Status, 200) << next->Body;

  ASSERT_TRUE(slow[1]->Send(file.substr(5)));
  std::optional<testing::Reply> last = slow[1]->Read();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Status, 200) << last->Body;
  EXPECT_EQ(engine.server().ImportSlots().open(), 0);
}

// Busy answers once went out before the body was read, and the close that
// followed reset most clients still sending theirs: 10 of 12 concurrent
// 7 MB previews saw a reset instead of the 503.
TEST(ImportLoopback, ABusyImportIsAnsweredAfterItsBody) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string file = body(kThreeTasks);
  std::vector<std::unique_ptr<testing::Client>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<testing::Client>(engine.Port()));
    ASSERT_TRUE(slow.back()->Send(
        importHead(engine, kPreview, "application/json", file.size(), true)));
    ASSERT_TRUE(
        slow.back()->ReadUntil("HTTP/1.1 100 Continue\r\n\r\n").has_value());
  }
  ASSERT_EQ(engine.server().ImportSlots().open(), 2);

  const std::string big = paddedTo(file, 7 << 20);
  constexpr int kBusy = 10;
  std::vector<std::optional<testing::Reply>> busy(kBusy), after(kBusy);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBusy; ++i) {
    threads.emplace_back([&, i] {
      testing::Client c(engine.Port());
      if (!c.Send(importHead(engine, kPreview, "application/json", big.size(),
                             false) +
                  big)) {
        return;
      }
      busy[i] = c.Read();
      // The connection is still in step for the next request.
      if (c.Send("GET /healthz HTTP/1.1\r\nHost: " + engine.Address() +
                 "\r\n\r\n")) {
        after[i] = c.Read();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kBusy; ++i) {
    ASSERT_TRUE(busy[i].has_value()) << "client " << i << " got no answer";
    EXPECT_EQ(busy[i]->Status, 503) << busy[i]->Body;
    EXPECT_EQ(busy[i]->Get("Retry-After"), "1");
    ASSERT_TRUE(after[i].has_value()) << "client " << i;
    EXPECT_EQ(after[i]->Status, 200);
  }
  for (auto& c : slow) {
    ASSERT_TRUE(c->Send(file));
    const std::optional<testing::Reply> r = c->Read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Status, 200);
  }
}

TEST(ImportLoopback, TheBodyLimit) {
  WriteEngine engine(library());
  engine.Serve();
  const std::string file = body(kThreeTasks);
  const unchangedLibrary unchanged(engine);

  std::optional<testing::Reply> at = post(engine, kPreview, "application/json",
                                          paddedTo(file, kImportBodyLimit));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->Status, 200) << at->Body.substr(0, 500);

  // Declared too long: refused before a byte of it is read.
  testing::Client declared(engine.Port());
  ASSERT_TRUE(declared.Send(importHead(engine, kPreview, "application/json",
                                       kImportBodyLimit + 1, false)));
  std::optional<testing::Reply> r = declared.Read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, 413) << r->Body;
  EXPECT_EQ(TextAt(*json::Decode(r->Body), {"error", "message"}),
            "The request body is too large.");

  // Sent in chunks with no length declared: refused once too much is read.
  testing::Client chunked(engine.Port());
  const std::string big = paddedTo(file, kImportBodyLimit + 1);
  std::string request = "POST " + std::string(kPreview) +
                        " HTTP/1.1\r\nHost: " + engine.Address() +
                        "\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < big.size(); at += kPiece) {
    const std::string piece = big.substr(at, kPiece);
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    request += size + piece + "\r\n";
  }
  request += "0\r\n\r\n";
  std::thread sender([&] { chunked.Send(request); });
  std::optional<testing::Reply> over = chunked.Read();
  sender.join();
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->Status, 413) << over->Body;
  EXPECT_EQ(engine.server().ImportSlots().open(), 0);
}

TEST(ImportLoopback, TwoAppliesOfOneTokenCreateTheItemsOnce) {
  WriteEngine engine(library());
  engine.Serve();
  const LineReply preview =
      engine.Request("POST", kPreview, "", body(kThreeTasks));
  ASSERT_EQ(preview.Status, 200) << preview.Body;
  const std::string apply = applyBody(kThreeTasks, tokenOf(preview));
  const int undo = engine.UndoDepth();

  std::vector<std::optional<testing::Reply>> replies(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = post(engine, kApply, "application/json", apply);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> statuses;
  for (const auto& r : replies) {
    ASSERT_TRUE(r.has_value());
    statuses.push_back(r->Status);
  }
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 412));
  EXPECT_EQ(engine.UndoDepth(), undo + 1);
  const std::string live = engine.State().Live;
  for (const char* title : {"\"Dig\"", "\"Sow\"", "\"Reap\""}) {
    size_t count = 0;
    for (size_t at = live.find(title); at != std::string::npos;
         at = live.find(title, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << title;
  }
}

}  // namespace
}  // namespace zorvil::api
