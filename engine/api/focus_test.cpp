#include "api/focus.h"

#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "api/reads.h"
#include "gtest/gtest.h"
#include "library_gen.h"
#include "record/record.h"
#include "taskquery/test_util.h"

namespace zorvil::api::internal {
namespace {

temporal::Context context() {
  return taskquery::testing::ContextAt(
      taskquery::testing::At("Europe/Paris", 2026, 3, 1, 9, 0), "Europe/Paris");
}

std::vector<taskquery::Option> options() {
  return {taskquery::WithUrgentDays(5),
          taskquery::WithLinkConfig({{"gh", "https://github.com/{}"}},
                                    {{"example.org", "docs"}})};
}

// The live file as a write's read-back holds it.
std::shared_ptr<const store::Snapshot> readBack(const std::string& live) {
  return std::make_shared<const store::Snapshot>(
      store::Snapshot::Deferred(),
      std::make_shared<const std::vector<record::Record>>(
          record::Parse(live).Records));
}

// A task's object and entity tag; Found is false when no live task has
// the id.
struct written {
  bool Found = false;
  std::string Object;
  std::string Revision;
  bool operator==(const written&) const = default;
  friend void PrintTo(const written& w, std::ostream* os) {
    *os << (w.Found ? "" : "(not found) ") << w.Revision << " " << w.Object;
  }
};

written writeWith(resourceContext& rc, const store::Snapshot& library,
                  const store::Item* task) {
  written out;
  if (task == nullptr) return out;
  jsonout::Writer w;
  rc.writeTask(w, *task);
  EXPECT_TRUE(w.Err().ok()) << w.Err();
  return {true, w.Take(), library.RevisionFor(*task)};
}

// A library's tasks as a read model of the whole library writes them, and
// as the focused read does; each answer from a read model of its own, as
// each write's is.
class both {
 public:
  explicit both(const std::string& live) : library_(readBack(live)) {}

  written whole(std::string_view id) const {
    const std::unique_ptr<taskquery::Queries> q =
        taskquery::New(library_, context(), options());
    resourceContext rc(*q);
    return writeWith(rc, *library_, findInSource(*q, id, store::kSourceLive));
  }
  // None when the focused read leaves the answer to the whole model.
  std::optional<written> focused(std::string_view id) const {
    std::optional<focusedTask> f = focusOn(library_, id, context(), options());
    if (!f) return std::nullopt;
    if (f->Task == nullptr) return written{};
    std::unique_ptr<resourceContext> rc = f->context();
    return writeWith(*rc, *f->Library, f->Task);
  }

 private:
  std::shared_ptr<const store::Snapshot> library_;
};

std::string line(std::string_view type, std::string_view id,
                 std::string_view parent, std::string_view extra) {
  std::string out = "{";
  if (!type.empty()) out += R"("type":")" + std::string(type) + "\",";
  if (!id.empty()) out += R"("id":)" + std::string(id) + ",";
  if (!parent.empty()) out += R"("parent":)" + std::string(parent) + ",";
  out += R"("title":"T )";
  for (char c : id) {
    if (absl::ascii_isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out + "\"" + std::string(extra) + "}\n";
}

// What a task line may carry that its object reads through the records
// above it: states that end a project climb, holds and gates that pass to
// the tasks below, dates, leads and links.
constexpr const char* kExtras[] = {
    R"(,"state":"TODO")",
    R"(,"state":"NEXT")",
    R"(,"state":"DONE","closed":"2026-02-01")",
    R"(,"state":"CANCELLED","closed":"2026-02-01")",
    R"(,"state":"PROPOSED")",
    R"(,"state":"WAITING","tags":["defer","x"])",
    R"(,"state":"TODO","scheduled":"2026-04-01")",
    R"(,"state":"TODO","scheduled":"2026-02-01","recur":"+1w")",
    R"(,"state":"TODO","deadline":"2026-03-20","lead":"3d")",
    R"(,"state":"INBOX","body":"see gh:a/b and https://example.org/x")",
    R"(,"state":"TODO","delegation":{"kind":"agent","status":"ready"})",
    R"(,"state":"TODO","role":"project")",
};

// Random libraries, also such as no check would pass: repeated ids, parents
// later in the file or in loops, sections and other records under tasks,
// ids that are not strings or are written with escapes.
TEST(FocusTest, EveryTaskAsTheWholeReadModelWritesIt) {
  std::mt19937 rng(20261219);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int answered = 0;
  for (int round = 0; round < 400; ++round) {
    // Half the rounds keep to what the checks pass: ids once, parents
    // earlier in the file. Those are never left to the whole model.
    const bool sound = round % 2 == 0;
    const bool escapes = !sound && pick(8) == 0;
    const int count = 1 + static_cast<int>(pick(30));
    std::vector<std::string> ids;  // as written
    std::string live = taskquery::testing::kMeta;
    for (int n = 0; n < count; ++n) {
      std::string id = absl::StrFormat(R"("%08x")", n);
      if (!sound && !ids.empty() && pick(5) == 0) id = ids[pick(ids.size())];
      if (escapes && pick(4) == 0) id = absl::StrFormat(R"("\u00300%06x")", n);
      if (!sound && pick(20) == 0) id = pick(2) == 0 ? "7" : "null";
      std::string parent;
      if (!sound && pick(4) == 0) {
        parent = absl::StrFormat(R"("%08x")", pick(count));  // anywhere
      } else if (!ids.empty() && pick(5) != 0) {
        parent = ids[pick(ids.size())];
      }
      constexpr std::string_view kOdd[] = {"", "note", "meta"};
      const size_t t = pick(10);
      const std::string_view type = t < 7   ? "task"
                                    : t < 9 ? "section"
                                    : sound ? "section"
                                            : kOdd[pick(std::size(kOdd))];
      live += line(type, id, parent, kExtras[pick(std::size(kExtras))]);
      ids.push_back(id);
    }
    ids.push_back(R"("0badc0de")");  // no record has it
    both b(live);
    for (const std::string& raw : ids) {
      const std::vector<std::string> text =
          record::DecodeStrings("[" + raw + "]");
      if (text.empty()) continue;  // not a string
      const std::optional<written> got = b.focused(text[0]);
      if (sound) {
        ASSERT_TRUE(got.has_value()) << live << raw;
      }
      if (!got) continue;
      ++answered;
      EXPECT_EQ(*got, b.whole(text[0])) << live << raw;
    }
  }
  EXPECT_GT(answered, 3000);
}

// Ids, parents or types written with escapes, and an empty id, are left to
// the whole model.
TEST(FocusTest, EscapesAndEmptyIDsAreLeftToTheWholeReadModel) {
  const std::string plain = std::string(taskquery::testing::kMeta) +
                            line("task", R"("0000000a")", "", "");
  EXPECT_TRUE(both(plain).focused("0000000a").has_value());
  EXPECT_FALSE(both(plain).focused("").has_value());
  for (const std::string& odd :
       {line("task", R"("\u0030000000b")", "", ""),
        line("task", R"("0000000b")", R"("0000000\u0061")", ""),
        line("t\\u0061sk", R"("0000000b")", "", "")}) {
    EXPECT_FALSE(both(plain + odd).focused("0000000a").has_value()) << odd;
  }
}

// The generated library a benchmark writes to, every live task of it.
TEST(FocusTest, GeneratedLibraryEveryLiveTask) {
  const bench::GeneratedLibrary g = bench::MakeLibrary(1000);
  both b(g.Live);
  int tasks = 0;
  for (const record::Record& r : record::Parse(g.Live).Records) {
    if (r.String("type") != "task") continue;
    const std::string id = r.String("id");
    const std::optional<written> got = b.focused(id);
    ASSERT_TRUE(got.has_value()) << id;
    EXPECT_TRUE(got->Found) << id;
    EXPECT_EQ(*got, b.whole(id)) << id;
    ++tasks;
  }
  EXPECT_EQ(tasks, g.LiveTasks);
}

}  // namespace
}  // namespace zorvil::api::internal
