// An index over records that replaced an earlier index's takes over what
// that one worked out: its revisions must equal a fresh index's, whatever
// the edit.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using record::Record;

std::shared_ptr<const std::vector<Record>> CarryRecords(
    const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) absl::StrAppend(&text, line, "\n");
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return std::make_shared<const std::vector<Record>>(std::move(parsed.Records));
}

std::shared_ptr<const EarlierIndex> CarryEarlier(
    std::shared_ptr<const std::vector<Record>> records,
    std::shared_ptr<const EarlierIndex> before = nullptr) {
  auto index =
      std::make_shared<const FileRevisionIndex>(*records, std::move(before));
  return std::make_shared<const EarlierIndex>(
      EarlierIndex{std::move(records), std::move(index)});
}

// Every task's revision by id key, and the revision of each id key alone
// (which ForKey answers from the last task with it).
struct CarryAnswers {
  std::optional<RevisionMap> All;
  std::vector<std::optional<std::string>> ByKey;
};

// ForKeyNear answers as ForKey, from the record that has the key, one that
// does not (or has it, but is not the last task with it) and no record.
CarryAnswers CarryAsk(const FileRevisionIndex& index,
                      const std::vector<Record>& records) {
  CarryAnswers out;
  for (size_t j = 0; j < records.size(); ++j) {
    std::optional<std::string> key = canonicalIfAny(rawField(records[j], "id"));
    out.ByKey.push_back(key ? index.ForKey(*key) : std::nullopt);
    if (!key) continue;
    for (size_t at : {j, (j + 1) % records.size(), records.size()}) {
      EXPECT_EQ(index.ForKeyNear(*key, at), out.ByKey.back())
          << *key << " near " << at;
    }
  }
  absl::StatusOr<RevisionMap> all = index.All();
  if (all.ok()) out.All = *std::move(all);
  return out;
}

// Also where the index took over ahead of the first ask.
void ExpectCarriedIsFresh(const std::vector<Record>& records,
                          std::shared_ptr<const EarlierIndex> earlier,
                          const std::string& what) {
  const FileRevisionIndex fresh(records);
  const CarryAnswers want = CarryAsk(fresh, records);
  for (const bool ahead : {false, true}) {
    const FileRevisionIndex carried(records, earlier);
    if (ahead) carried.TakeOverAhead();
    const CarryAnswers got = CarryAsk(carried, records);
    EXPECT_EQ(got.All.has_value(), want.All.has_value()) << what << ahead;
    if (got.All && want.All) {
      EXPECT_EQ(*got.All, *want.All) << what << ahead;
    }
    EXPECT_EQ(got.ByKey, want.ByKey) << what << ahead;
  }
}

// A generated file: sections and tasks under them and under each other,
// ids drawn from a small range so that edits meet existing ids, with
// ranks, tags and dates here and there.
// Most lines are children of one of the few lines before them, so that
// trees nest deeply.
std::string CarryLine(std::mt19937& rng, int serial,
                      const std::vector<int>& recent) {
  const int id = static_cast<int>(rng() % 48);
  std::string parent;
  switch (rng() % 10) {
    case 0:
      parent = "null";
      break;
    case 1:
      parent = "false";
      break;
    case 2:
      parent = absl::StrFormat("\"%08x\"", static_cast<int>(rng() % 48));
      break;
    default:
      parent = recent.empty()
                   ? "null"
                   : absl::StrFormat(
                         "\"%08x\"",
                         recent[recent.size() - 1 -
                                rng() % std::min<size_t>(3, recent.size())]);
  }
  if (rng() % 6 == 0) {
    return absl::StrFormat(
        R"({"type":"section","id":"%08x","parent":%s,"title":"s%d"})", id,
        parent, serial);
  }
  std::string extra;
  if (rng() % 4 == 0) {
    extra += absl::StrFormat(R"(,"ranks":{"today":"k%d"})", rng() % 5);
  }
  if (rng() % 4 == 0) extra += R"(,"tags":["defer","@desk"])";
  if (rng() % 5 == 0) extra += R"(,"scheduled":"2025-03-04")";
  if (rng() % 9 == 0) extra += R"(,"flow":{"kind":"next"})";
  return absl::StrFormat(
      R"({"type":"task","id":"%08x","parent":%s,"title":"t%d","state":"%s"%s})",
      id, parent, serial, rng() % 3 == 0 ? "DONE" : "TODO", extra);
}

// The ids of the lines before `at`, the last ones last.
std::vector<int> CarryIDsBefore(const std::vector<std::string>& lines,
                                size_t at) {
  std::vector<int> ids;
  for (size_t i = 0; i < at && i < lines.size(); ++i) {
    const size_t k = lines[i].find("\"id\":\"");
    if (k != std::string::npos) {
      ids.push_back(std::stoi(lines[i].substr(k + 6, 8), nullptr, 16));
    }
  }
  return ids;
}

// One edit of a line list: a new title, state or parent of one line, a
// line written anew, added, removed or moved, or two lines swapped.
void CarryEdit(std::mt19937& rng, std::vector<std::string>& lines,
               int& serial) {
  const size_t n = lines.size();
  const size_t at = n == 0 ? 0 : rng() % n;
  switch (n == 0 ? 3 : rng() % 8) {
    case 0: {  // another title: the task's own part only
      const size_t k = lines[at].find("\"title\":\"");
      if (k != std::string::npos) {
        lines[at].insert(k + 9, absl::StrCat("x", serial++));
      }
      break;
    }
    case 1: {  // done or not: its subtree's lifecycle
      for (auto [from, to] : {std::pair{"\"TODO\"", "\"DONE\""},
                              std::pair{"\"DONE\"", "\"TODO\""}}) {
        const size_t k = lines[at].find(from);
        if (k != std::string::npos) {
          lines[at].replace(k, 6, to);
          break;
        }
      }
      break;
    }
    case 2:
      lines[at] = CarryLine(rng, serial++, CarryIDsBefore(lines, at));
      break;
    case 3:
      lines.insert(lines.begin() + static_cast<int64_t>(n == 0 ? 0 : at),
                   CarryLine(rng, serial++, CarryIDsBefore(lines, at)));
      break;
    case 4:
      lines.erase(lines.begin() + static_cast<int64_t>(at));
      break;
    case 5: {
      const std::string line = lines[at];
      lines.erase(lines.begin() + static_cast<int64_t>(at));
      lines.insert(lines.begin() + static_cast<int64_t>(rng() % n), line);
      break;
    }
    case 6:
      if (at + 1 < n) std::swap(lines[at], lines[at + 1]);
      break;
    default: {  // another parent: two lists of children
      const size_t k = lines[at].find("\"parent\":");
      const size_t end = lines[at].find(",\"title\"");
      if (k != std::string::npos && end != std::string::npos) {
        lines[at].replace(
            k + 9, end - k - 9,
            absl::StrFormat("\"%08x\"", static_cast<int>(rng() % 48)));
      }
    }
  }
}

// Generated files, each edited a few times over and read through an index
// over the one before: the revisions it answers are always a fresh
// index's, also where the earlier index was asked for some tasks only or
// was itself never asked.
TEST(RevisionCarry, CarriedRevisionsAreFreshOnes) {
  std::mt19937 rng(56);
  for (int round = 0; round < 150; ++round) {
    int serial = 0;
    std::vector<std::string> lines;
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      lines.push_back(CarryLine(rng, serial++, CarryIDsBefore(lines, i)));
    }
    std::shared_ptr<const EarlierIndex> earlier =
        CarryEarlier(CarryRecords(lines));
    const int how = round % 3;
    if (how == 0) {
      earlier->Index->All().IgnoreError();
    } else if (how == 1) {
      // A few tasks only.
      for (const Record& r : *earlier->Records) {
        std::optional<std::string> key = canonicalIfAny(rawField(r, "id"));
        if (key && rng() % 3 == 0) (void)earlier->Index->ForKey(*key);
      }
    }
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) CarryEdit(rng, lines, serial);
    std::shared_ptr<const std::vector<Record>> records = CarryRecords(lines);
    ExpectCarriedIsFresh(*records, earlier, absl::StrCat("round ", round));
    if (how == 2) {
      // Asked only now, through one that never was.
      for (int e = 0; e < 2; ++e) CarryEdit(rng, lines, serial);
      std::shared_ptr<const std::vector<Record>> later = CarryRecords(lines);
      ExpectCarriedIsFresh(*later, CarryEarlier(records, earlier),
                           absl::StrCat("round ", round, ", two steps"));
    }
  }
}

std::string CarryTask(int id, int parent, std::string_view title) {
  return absl::StrFormat(
      R"({"type":"task","id":"%08x","parent":"%08x","title":"%s","state":"TODO"})",
      id, parent, title);
}

// What is worked out again: the edited task and what its revision is
// part of (its ancestors; with a new place, both lists of children); every
// other revision is taken over.
TEST(RevisionCarry, OnlyWhatAnEditReachesIsWorkedOutAgain) {
  // Section 1 holds tasks 0x10..0x19; each holds two subtasks.
  std::vector<std::string> base = {
      R"({"type":"section","id":"00000001","title":"Inbox"})"};
  for (int t = 0; t < 10; ++t) {
    base.push_back(CarryTask(0x10 + t, 1, "t"));
    for (int s = 0; s < 2; ++s) {
      base.push_back(CarryTask(0x100 + 2 * t + s, 0x10 + t, "s"));
    }
  }
  struct Case {
    const char* Name;
    size_t Line;
    std::string Replacement;
    uint64_t WorkedOut;
  };
  const std::vector<Case> cases = {
      // A subtask's title: it and its parent.
      {"title", 5, CarryTask(0x102, 0x11, "renamed"), 2},
      // A subtask names another parent, one later in the file: it, its
      // old parent, the sibling left there and the two children it joins.
      {"parent", 5, CarryTask(0x102, 0x12, "s"), 5},
      // A top task's title: it alone (a section has no revision).
      {"top title", 4, CarryTask(0x11, 1, "renamed"), 1},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const EarlierIndex> earlier =
        CarryEarlier(CarryRecords(base));
    ASSERT_TRUE(earlier->Index->All().ok());
    std::vector<std::string> lines = base;
    lines[c.Line] = c.Replacement;
    std::shared_ptr<const std::vector<Record>> records = CarryRecords(lines);
    // Taking over ahead works out those same revisions, and no ask after
    // it works out more.
    for (const bool ahead : {false, true}) {
      const uint64_t before = revisionsWorkedOut();
      const FileRevisionIndex carried(*records, earlier);
      if (ahead) {
        carried.TakeOverAhead();
        EXPECT_EQ(revisionsWorkedOut() - before, c.WorkedOut) << c.Name;
      }
      ASSERT_TRUE(carried.All().ok()) << c.Name;
      EXPECT_EQ(revisionsWorkedOut() - before, c.WorkedOut) << c.Name;
    }
    ExpectCarriedIsFresh(*records, earlier, c.Name);
  }
}

// Nothing is taken over ahead of an index that follows one callers asked
// for a few revisions only, as a write does, or that only took over ahead
// itself: a series of writes that no read asks about works out nothing.
TEST(RevisionCarry, NothingAheadOfAnIndexAskedLittle) {
  std::vector<std::string> lines = {
      R"({"type":"section","id":"00000001","title":"Inbox"})",
      CarryTask(0x10, 1, "t"), CarryTask(0x11, 0x10, "s")};
  std::shared_ptr<const EarlierIndex> asked = CarryEarlier(CarryRecords(lines));
  ASSERT_TRUE(asked->Index->All().ok());
  lines[2] = CarryTask(0x11, 0x10, "renamed");
  std::shared_ptr<const EarlierIndex> ahead =
      CarryEarlier(CarryRecords(lines), asked);
  uint64_t before = revisionsWorkedOut();
  ahead->Index->TakeOverAhead();
  EXPECT_EQ(revisionsWorkedOut() - before, 2u);  // the subtask and its parent
  lines[1] = CarryTask(0x10, 1, "renamed");
  std::shared_ptr<const std::vector<Record>> records = CarryRecords(lines);
  std::shared_ptr<const EarlierIndex> few = CarryEarlier(records, asked);
  (void)few->Index->ForKey(R"("00000010")");
  for (const auto& [name, earlier] :
       {std::pair{"after one taken over ahead", ahead},
        std::pair{"after one asked for one revision", few}}) {
    const FileRevisionIndex next(*records, earlier);
    before = revisionsWorkedOut();
    next.TakeOverAhead();
    EXPECT_EQ(revisionsWorkedOut(), before) << name;
    ExpectCarriedIsFresh(*records, earlier, name);
  }
}

// An index no one asked hands on the earlier one it holds, so that its own
// records need not be kept for the next; a built one hands on itself, and
// so does one over an earlier asked for many revisions, whose successor
// would otherwise take over ahead where it did not before. Either way the
// next index answers as a fresh one.
TEST(RevisionCarry, AnIndexNeverAskedHandsOnItsEarlierOne) {
  std::vector<std::string> lines = {
      R"({"type":"section","id":"00000001","title":"Inbox"})",
      CarryTask(0x10, 1, "t"), CarryTask(0x11, 0x10, "s")};
  const struct {
    const char* Name;
    bool EarlierAll;  // the earlier index asked for every revision
    bool Asked;       // the index itself asked for one
    bool WantEarlier;
  } cases[] = {
      {"never asked", false, false, true},
      {"asked", false, true, false},
      {"never asked, its earlier asked for all", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<const EarlierIndex> first =
        CarryEarlier(CarryRecords(lines));
    if (c.EarlierAll) {
      ASSERT_TRUE(first->Index->All().ok());
    } else {
      (void)first->Index->ForKey(R"("00000011")");
    }
    lines[2] = CarryTask(0x11, 0x10, absl::StrCat(c.Name, " 1"));
    std::shared_ptr<const EarlierIndex> second =
        CarryEarlier(CarryRecords(lines), first);
    if (c.Asked) (void)second->Index->ForKey(R"("00000010")");
    const std::shared_ptr<const EarlierIndex> handed =
        FileRevisionIndex::HandedOn(second);
    EXPECT_EQ(handed, c.WantEarlier ? first : second);
    lines[1] = CarryTask(0x10, 1, absl::StrCat(c.Name, " 2"));
    ExpectCarriedIsFresh(*CarryRecords(lines), handed, c.Name);
  }
  EXPECT_EQ(FileRevisionIndex::HandedOn(nullptr), nullptr);
}

// A value no canonical text can be written for, in a few places: a task's
// own text, a lifecycle entry, its ranks, or a record's location entry.
void CarryDamage(std::mt19937& rng, std::string& line) {
  static constexpr const char* kDamage[] = {R"(,"lead":1e400)",
                                            R"(,"recur_anchor":1e400)",
                                            R"(,"ranks":{"today":1e400})"};
  if (rng() % 4 == 0) {
    const size_t k = line.find(R"("type":)");
    const size_t end = line.find(',', k);
    line.replace(k + 7, end - k - 7, "1e400");
    return;
  }
  line.insert(line.size() - 1, kDamage[rng() % std::size(kDamage)]);
}

// An index that works out every revision in one pass answers as one that
// works each out when asked, errors included, whether it was asked a few
// tasks or many; and an index over the records after an edit takes over
// from it only what holds.
TEST(RevisionCarry, OnePassAnswersAsEachAskedAlone) {
  std::mt19937 rng(5656);
  int failed = 0;
  for (int round = 0; round < 150; ++round) {
    int serial = 0;
    std::vector<std::string> lines;
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      lines.push_back(CarryLine(rng, serial++, CarryIDsBefore(lines, i)));
      if (rng() % 25 == 0) CarryDamage(rng, lines.back());
    }
    std::shared_ptr<const std::vector<Record>> records = CarryRecords(lines);
    auto one_pass = std::make_shared<const FileRevisionIndex>(
        *records, FileRevisionIndex::OnePass{});
    const FileRevisionIndex each(*records);
    const std::string what = absl::StrCat("round ", round);
    const CarryAnswers got = CarryAsk(*one_pass, *records);
    const CarryAnswers want = CarryAsk(each, *records);
    EXPECT_EQ(got.ByKey, want.ByKey) << what;
    EXPECT_EQ(got.All, want.All) << what;
    EXPECT_EQ(one_pass->All().status(), each.All().status()) << what;
    EXPECT_EQ(one_pass->FirstError(), each.FirstError()) << what;
    if (!want.All) ++failed;

    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) CarryEdit(rng, lines, serial);
    ExpectCarriedIsFresh(*CarryRecords(lines),
                         std::make_shared<const EarlierIndex>(
                             EarlierIndex{records, std::move(one_pass)}),
                         what + ", carried");
  }
  // Damage reached some revisions.
  EXPECT_GT(failed, 5);
}

}  // namespace
}  // namespace zorvil::store::internal
