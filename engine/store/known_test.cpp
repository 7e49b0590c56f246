#include "store/known.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "check/check.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/revision.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::TaskLine;

const std::string kValid =
    std::string(kMeta) + kInbox + TaskLine("0000000a", "Pay rent");

// Texts whose parse, findings and rendering must come out as the plain
// functions give them.
const std::vector<std::string>& Texts() {
  static const auto* texts = new std::vector<std::string>{
      "",
      kValid,
      "\xEF\xBB\xBF" + kValid,
      std::string(kMeta) + "{\"type\":\"task\" broken\n",
      std::string(kMeta) + "{\"type\":\"task\",\"title\":\"caf\xC3\n",
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A") +
          TaskLine("0000000a", "B"),
      "{ \"type\" : \"meta\" , \"version\" : 2 }\n\n" + std::string(kInbox),
  };
  return *texts;
}

TEST(KnownTextTest, PartsAreThoseOfThePlainFunctions) {
  const record::ModeVocabulary& modes = record::DefaultModeSet();
  for (const std::string& text : Texts()) {
    SCOPED_TRACE(text);
    KnownTexts known;
    std::shared_ptr<KnownText> entry = known.Of(text);
    const check::Result want = check::CheckTextWith(text, &modes);
    for (int round = 0; round < 2; ++round) {  // whole, then after shedding
      const check::Result& got = entry->Validation(modes);
      ASSERT_EQ(got.Errors.size(), want.Errors.size());
      for (size_t i = 0; i < want.Errors.size(); ++i) {
        EXPECT_EQ(got.Errors[i].Line, want.Errors[i].Line);
        EXPECT_EQ(got.Errors[i].Message, want.Errors[i].Message);
      }
      EXPECT_EQ(got.Warnings.size(), want.Warnings.size());
      const record::Result parsed = record::Parse(text);
      std::shared_ptr<const std::vector<record::Record>> records =
          entry->Records();
      const bool unreadable = text.empty() || (!parsed.Errors.empty() &&
                                               parsed.Errors.front().Line == 0);
      ASSERT_EQ(records == nullptr, unreadable);
      if (records) {
        ASSERT_EQ(records->size(), parsed.Records.size());
        for (size_t i = 0; i < records->size(); ++i) {
          EXPECT_EQ(record::DumpRecord((*records)[i]).value_or("?"),
                    record::DumpRecord(parsed.Records[i]).value_or("?"));
          EXPECT_EQ((*records)[i].Line, parsed.Records[i].Line);
        }
      }
      const absl::StatusOr<std::string> dumped =
          record::Dump(records ? *records : std::vector<record::Record>());
      ASSERT_EQ(entry->Canonical()->ok(), dumped.ok());
      if (dumped.ok()) {
        EXPECT_EQ(**entry->Canonical(), *dumped);
      }
      EXPECT_EQ(entry->Digest(), journal::Digest(text));
      entry->Shed();
    }
  }
}

TEST(KnownTextsTest, EqualBytesAreOneEntryAndFewAreKept) {
  KnownTexts known;
  std::shared_ptr<KnownText> a = known.Of(std::string("abc"));
  EXPECT_EQ(known.Of(std::string_view("abc")), a);
  EXPECT_NE(known.Of(std::string("abd")), a);
  EXPECT_EQ(known.OfOptional(journal::FileText()), nullptr);
  for (int i = 0; i < 8; ++i) known.Of("text " + std::to_string(i));
  // Forgotten: the same bytes now make a new entry.
  EXPECT_NE(known.Of(std::string("abc")), a);
}

TEST(KnownTextsTest, StoreRevisionsMatchAndAreWorkedOutOnce) {
  KnownTexts known;
  std::shared_ptr<KnownText> live = known.Of(kValid);
  std::shared_ptr<KnownText> archive = known.Of(std::string(kMeta));
  std::shared_ptr<KnownText> empty = known.Of(std::string());
  const struct {
    std::shared_ptr<KnownText> Live;
    std::shared_ptr<KnownText> Archive;
  } pairs[] = {{live, archive},    {live, nullptr},  {nullptr, archive},
               {nullptr, nullptr}, {empty, nullptr}, {nullptr, empty}};
  for (const auto& pair : pairs) {
    auto text = [](const std::shared_ptr<KnownText>& k) {
      return k ? std::optional<std::string>(k->text()) : std::nullopt;
    };
    const std::string want =
        StoreRevisionForContents(text(pair.Live), text(pair.Archive));
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back(
          [&, i] { got[i] = known.StoreRevision(pair.Live, pair.Archive); });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, want);
  }
}

// What a store remembers of a text must never stand in for a file that was
// changed behind its back.
TEST(KnownTextsTest, AWriteSeesAFileChangedOutsideTheStore) {
  testing::Library lib;
  lib.WriteLive(kValid);
  const Store store = lib.store();
  Changeset done;
  done.ID = "0000000a";
  done.Changes = {{"title", PatchValue::OfText("Pay the rent")}};
  done.Today = "2024-03-05";
  ASSERT_EQ(ApplyChangeset(store, done).Status, MutationStatus::kOK);

  // Replaced by another program: another title, then a broken file.
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Rent"));
  done.Changes = {{"state", PatchValue::OfText("DONE")}};
  MutationResult result = ApplyChangeset(store, done);
  ASSERT_EQ(result.Status, MutationStatus::kOK);
  ASSERT_TRUE(lib.Live().has_value());
  EXPECT_NE(lib.Live()->find("\"title\":\"Rent\""), std::string::npos);
  ASSERT_NE(result.ReadSnapshot, nullptr);
  EXPECT_EQ(result.StoreRevision,
            StoreRevisionForContents(lib.Live(), lib.Archive()));

  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Rent") +
                "{\"type\":\"task\" broken\n");
  done.Changes = {{"state", PatchValue::OfText("TODO")}};
  EXPECT_EQ(ApplyChangeset(store, done).Status, MutationStatus::kStoreInvalid);
}

// A write keeps the text it wrote for the next one, shared with the kept
// read: a file replaced behind the store's back by one of the same length,
// a byte apart, is still a text the store has not seen.
TEST(KnownTextsTest, ASameLengthChangeAfterAWriteIsReadAfresh) {
  testing::Library lib;
  lib.WriteLive(kValid);
  const Store store = lib.store();
  ASSERT_TRUE(store.CheckedReadSnapshot().ok());
  CreateCommand first;
  first.Title = "Water the plants";
  ASSERT_EQ(CreateTask(store, first, "2024-03-05").Status, MutationStatus::kOK);
  std::optional<std::string> changed = lib.Live();
  ASSERT_TRUE(changed.has_value());
  const size_t at = changed->find("Pay rent");
  ASSERT_NE(at, std::string::npos);
  (*changed)[at] = 'S';
  lib.WriteLive(*changed);

  CreateCommand second;
  second.Title = "Call the plumber";
  const MutationResult result = CreateTask(store, second, "2024-03-05");
  ASSERT_EQ(result.Status, MutationStatus::kOK);
  const std::optional<std::string> live = lib.Live();
  ASSERT_TRUE(live.has_value());
  for (const char* title :
       {"Say rent", "Water the plants", "Call the plumber"}) {
    EXPECT_NE(live->find(title), std::string::npos) << title;
  }
  EXPECT_EQ(live->find("Pay rent"), std::string::npos);
  const std::string revision = StoreRevisionForContents(live, lib.Archive());
  EXPECT_EQ(result.StoreRevision, revision);
  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK());
  EXPECT_EQ(read->StoreRevision, revision);
}

// Rendering a plan against the text of the records it started from must
// give what rendering it whole gives, whatever the plan did to them.
TEST(RenderAgainstTest, GivesTheWholeRendering) {
  std::mt19937 random(7);
  for (size_t size : {0u, 1u, 5u, 40u, 3000u}) {
    std::string text = kMeta;
    for (size_t i = 0; i < size; ++i) {
      text += TaskLine(absl::StrFormat("%08x", i), absl::StrCat("task ", i));
    }
    const std::vector<record::Record> was = record::Parse(text).Records;
    const std::string was_text = *record::Dump(was);
    for (int round = 0; round < 30; ++round) {
      std::vector<record::Record> planned = record::CloneAll(was);
      const int ops = static_cast<int>(random() % 4);
      for (int op = 0; op < ops; ++op) {
        const size_t at = planned.empty() ? 0 : random() % planned.size();
        switch (random() % 4) {
          case 0:
            if (!planned.empty()) planned[at].SetString("title", "changed");
            break;
          case 1:
            planned.insert(
                planned.begin() + static_cast<std::ptrdiff_t>(at),
                record::Parse(TaskLine("ffffffff", "new")).Records[0]);
            break;
          case 2:
            if (!planned.empty()) {
              const size_t end =
                  std::min(planned.size(), at + random() % 3 + 1);
              planned.erase(planned.begin() + static_cast<std::ptrdiff_t>(at),
                            planned.begin() + static_cast<std::ptrdiff_t>(end));
            }
            break;
          default:
            if (!planned.empty() && random() % 5 == 0) {
              planned[at].Set("deep",
                              std::string(1100, '[') + std::string(1100, ']'));
            }
        }
      }
      const absl::StatusOr<std::string> want = record::Dump(planned);
      const absl::StatusOr<std::string> got =
          renderAgainst(was, was_text, planned);
      ASSERT_EQ(got.ok(), want.ok()) << size << " " << round;
      if (want.ok()) {
        ASSERT_EQ(*got, *want) << size << " " << round;
      } else {
        ASSERT_EQ(got.status().message(), want.status().message());
      }
    }
  }
}

// Whether the records render to the text, the writer's error when they
// cannot, and the rendering when it is another text: as record::Dump gives
// them, whichever runs of lines read otherwise than the writer writes, and
// whether the writer writes them shorter or longer.
TEST(RenderingOfTest, KeepsTheWholeRenderingWhereItDiffers) {
  std::mt19937 random(11);
  for (size_t size : {0u, 3u, 200u, 3000u}) {
    std::vector<std::string> lines = {std::string(kMeta)};
    for (size_t i = 0; i < size; ++i) {
      lines.push_back(
          TaskLine(absl::StrFormat("%08x", i), absl::StrCat("task ", i)));
    }
    for (int round = 0; round < 12; ++round) {
      std::vector<std::string> edited = lines;
      // Lines the writer writes otherwise: none, a few, or all of them.
      const size_t respaced = round % 3 == 0   ? 0
                              : round % 3 == 1 ? 1 + random() % 4
                                               : edited.size();
      for (size_t k = 0; k < respaced; ++k) {
        std::string& line =
            edited[respaced == edited.size() ? k : random() % edited.size()];
        if (line.starts_with("{\"")) line.insert(1, " ");
      }
      // Lines the writer writes longer, a number's exponent written out:
      // every line; a few, which earlier lines do not make up for; or a
      // block in the middle, which the lines before it, each written
      // shorter, do.
      std::vector<size_t> lengthened;
      if (round == 3) {
        for (size_t k = 0; k < edited.size(); ++k) lengthened.push_back(k);
      } else if (round == 6) {
        for (int k = 0; k < 3; ++k) {
          lengthened.push_back(random() % edited.size());
        }
      } else if (round == 8) {
        for (size_t k = edited.size() / 2; k < edited.size() * 26 / 50; ++k) {
          lengthened.push_back(k);
        }
      }
      for (size_t k : lengthened) {
        std::string& line = edited[k];
        line.insert(line.rfind('}'), ",\"n\":1e9");
      }
      std::string text;
      for (const std::string& line : edited) text += line;
      if (round == 4 && !text.empty()) text.pop_back();  // no last line feed
      if (round == 5) text += "\n";                      // a blank line
      std::vector<record::Record> records = record::Parse(text).Records;
      // Records the writer refuses: the first one's error is the answer.
      if (round >= 9 && !records.empty()) {
        for (int k = 0; k < round - 8; ++k) {
          records[random() % records.size()].Set(
              "deep", std::string(1100, '[') + std::string(1100, ']'));
        }
      }
      SCOPED_TRACE(absl::StrCat(size, " lines, round ", round));
      const absl::StatusOr<std::string> want = record::Dump(records);
      std::optional<std::string> rendering;
      const auto [status, same] = renderingOf(records, text, rendering);
      ASSERT_EQ(status.ok(), want.ok());
      if (!want.ok()) {
        EXPECT_EQ(status.message(), want.status().message());
        continue;
      }
      EXPECT_EQ(same, *want == text);
      EXPECT_EQ(rendering.has_value(), !same);
      if (rendering) {
        EXPECT_EQ(*rendering, *want);
      }
    }
  }
}

// `records` are what record::Parse(text) reads: the same fields and lines.
void ExpectReadFrom(const std::vector<record::Record>& records,
                    const std::string& text) {
  const record::Result parsed = record::Parse(text);
  ASSERT_EQ(records.size(), parsed.Records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(record::DumpRecord(records[i]).value_or("?"),
              record::DumpRecord(parsed.Records[i]).value_or("?"));
    EXPECT_EQ(records[i].Line, parsed.Records[i].Line);
  }
}

// A plan that only inserted records renders as a whole rendering would,
// wherever they go, and a record the writer refuses gives the writer's
// error; a text that is not the rendering of the records is rendered anew.
// A text written as lines put in between those of another, at one place
// or at several, parses and checks as the same text read afresh: its
// records, their lines, and what the check finds where (a warning on a
// line it shares, another on a new line). A new record whose line reads
// otherwise than the record given takes the line's fields.
TEST(KnownTextTest, ASplicedTextReadsAndChecksAsAFreshOne) {
  const record::ModeVocabulary& modes = record::DefaultModeSet();
  const std::vector<std::string> old_lines = {
      kMeta,
      kInbox,
      TaskLine("0000000a", "A"),
      TaskLine("0000000b", "B", ",\"odd\":1"),
      TaskLine("0000000c", "C"),
  };
  const struct {
    const char* Name;
    std::vector<size_t> Places;  // none: one run at 3, the form of one place
    bool Short = false;          // the writer's records one short of the text
  } cases[] = {
      {"one run", {}},
      {"several places", {2, 2, 4, 5}},
      {"after the first line", {1}},
      {"all at the end", {5, 5}},
      {"a line at every place", {1, 2, 3, 4, 5}},
      {"records one short: read afresh", {2, 4}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<size_t> places =
        c.Places.empty() ? std::vector<size_t>{3, 3} : c.Places;
    std::string was_text, text;
    std::vector<record::Record> added;
    // The writer's records of the whole text, for the form of several
    // places.
    std::vector<record::Record> spliced;
    for (size_t w = 0, k = 0; w <= old_lines.size(); ++w) {
      for (; k < places.size() && places[k] == w; ++k) {
        const std::string id = absl::StrFormat("f000000%d", k);
        const std::string line =
            TaskLine(id, absl::StrCat("new ", k),
                     k + 1 == places.size() ? ",\"new\":2" : "");
        text += line;
        added.push_back(record::Parse(line).Records[0]);
        // The first new record is given otherwise than its line reads.
        if (k == 0) added.back().SetString("title", "as planned");
        spliced.push_back(record::Clone(added.back()));
      }
      if (w < old_lines.size()) {
        was_text += old_lines[w];
        text += old_lines[w];
        spliced.push_back(record::Parse(old_lines[w]).Records[0]);
      }
    }
    if (c.Short) spliced.pop_back();
    KnownTexts known;
    const std::shared_ptr<KnownText> was = known.Of(was_text);
    was->KeepFindings();
    ASSERT_TRUE(was->Validation(modes).OK());
    ASSERT_NE(was->Records(), nullptr);
    const std::shared_ptr<KnownText> entry =
        known.Shared(std::make_shared<const std::string>(text));
    if (c.Places.empty()) {
      entry->WrittenSpliced(was, 3, 0, std::move(added));
    } else {
      entry->WrittenSpliced(was, places, std::move(spliced));
    }
    entry->KeepFindings();
    const std::shared_ptr<const std::vector<record::Record>> records =
        entry->Records();
    ASSERT_NE(records, nullptr);
    ExpectReadFrom(*records, text);
    const check::Result want = check::CheckTextWith(text, &modes);
    const check::Result& got = entry->Validation(modes);
    ASSERT_EQ(got.Errors.size(), want.Errors.size());
    ASSERT_EQ(got.Warnings.size(), want.Warnings.size());
    ASSERT_EQ(want.Warnings.size(), 2u);
    for (size_t i = 0; i < want.Warnings.size(); ++i) {
      EXPECT_EQ(got.Warnings[i].Line, want.Warnings[i].Line);
      EXPECT_EQ(got.Warnings[i].Message, want.Warnings[i].Message);
    }
  }
}

// A spliced text's parse takes the earlier text's records over when no one
// else holds them, and copies them when someone does: the holder's records
// stay as they were read. Either way the parse is the text's own, new lines
// in place, the replaced record gone.
TEST(KnownTextTest, ASplicedTextTakesTheEarlierRecordsOnlyWhenNoOneHoldsThem) {
  const std::string was_text =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A") +
      TaskLine("0000000b", "B") + TaskLine("0000000c", "C");
  const std::string line = TaskLine("f0000001", "new");
  const struct {
    const char* Name;
    size_t Replaced;  // 0: the line goes in before record 3
    bool Held;
  } cases[] = {
      {"put in, held", 0, true},
      {"put in, held by none", 0, false},
      {"in place of one, held", 1, true},
      {"in place of one, held by none", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = was_text;
    const size_t start = text.find(TaskLine("0000000b", "B"));
    text.replace(start, c.Replaced == 0 ? 0 : TaskLine("0000000b", "B").size(),
                 line);
    KnownTexts known;
    const std::shared_ptr<KnownText> was = known.Of(was_text);
    std::shared_ptr<const std::vector<record::Record>> held = was->Records();
    ASSERT_NE(held, nullptr);
    const void* first_fields = (*held)[0].Fields.data();
    if (!c.Held) held.reset();
    const std::shared_ptr<KnownText> entry =
        known.Shared(std::make_shared<const std::string>(text));
    std::vector<record::Record> added = record::Parse(line).Records;
    entry->WrittenSpliced(was, 3, c.Replaced, std::move(added));
    const std::shared_ptr<const std::vector<record::Record>> records =
        entry->Records();
    ASSERT_NE(records, nullptr);
    ExpectReadFrom(*records, text);
    EXPECT_EQ((*records)[0].Fields.data() == first_fields, !c.Held) << text;
    if (c.Held) ExpectReadFrom(*held, was_text);
    // The earlier text, asked again, reads as it did.
    const std::shared_ptr<const std::vector<record::Record>> again =
        was->Records();
    ASSERT_NE(again, nullptr);
    ExpectReadFrom(*again, was_text);
  }
}

// A text the writer made over another without handing its records over
// parses and checks as the same text read afresh, a warning on a line it
// shares with the earlier text and one on a line it rewrote; the earlier
// text's parse is let go of, and read again when asked.
TEST(KnownTextTest, ATextWrittenOverAnotherReadsAndChecksAsAFreshOne) {
  const record::ModeVocabulary& modes = record::DefaultModeSet();
  const std::string was_text =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A", ",\"odd\":1") +
      "{ \"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"00000001\","
      "\"title\":\"B\",\"state\":\"TODO\",\"new\":2}\n" +
      TaskLine("0000000c", "C");
  KnownTexts known;
  const std::shared_ptr<KnownText> was = known.Of(was_text);
  was->KeepFindings();
  ASSERT_TRUE(was->Validation(modes).OK());
  const absl::StatusOr<std::string_view> rendering = was->CanonicalText();
  ASSERT_TRUE(rendering.ok());
  ASSERT_NE(*rendering, was_text);
  const std::vector<record::Record> added =
      record::Parse(TaskLine("f0000001", "new")).Records;
  const absl::StatusOr<std::string> text = renderInserted(*rendering, 4, added);
  ASSERT_TRUE(text.ok());
  // The same text made in the rendering itself, which the entry then lacks.
  std::optional<std::string> own = was->TakeRendering();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(renderInserted(*std::move(own), 4, added).value_or("?"), *text);
  EXPECT_FALSE(was->TakeRendering().has_value());
  const std::shared_ptr<KnownText> entry =
      known.Shared(std::make_shared<const std::string>(*text));
  entry->WrittenOver(was);
  EXPECT_EQ(was->RecordsIfParsed(), nullptr);
  const std::shared_ptr<const std::vector<record::Record>> records =
      entry->Records();
  ASSERT_NE(records, nullptr);
  ExpectReadFrom(*records, *text);
  const check::Result want = check::CheckTextWith(*text, &modes);
  const check::Result& got = entry->Validation(modes);
  EXPECT_EQ(got.Errors, want.Errors);
  ASSERT_EQ(want.Warnings.size(), 2u);
  EXPECT_EQ(got.Warnings, want.Warnings);
  const std::shared_ptr<const std::vector<record::Record>> again =
      was->Records();
  ASSERT_NE(again, nullptr);
  ExpectReadFrom(*again, was_text);
}

TEST(RenderInsertedTest, GivesTheWholeRendering) {
  std::string text = kMeta;
  for (int i = 0; i < 6; ++i) {
    text += TaskLine(absl::StrFormat("%08x", i), absl::StrCat("task ", i));
  }
  const std::vector<record::Record> was = record::Parse(text).Records;
  const std::string was_text = *record::Dump(was);
  const record::Record fresh =
      record::Parse(TaskLine("ffffffff", "new")).Records[0];
  record::Record unwritable = record::Clone(fresh);
  unwritable.Set("deep", std::string(1100, '[') + std::string(1100, ']'));
  struct Case {
    const char* name;
    size_t at;
    size_t count;
    bool refused;
  };
  const Case cases[] = {
      {"first", 0, 1, false},         {"middle", 3, 1, false},
      {"last", was.size(), 1, false}, {"a run", 2, 3, false},
      {"none", 4, 0, false},          {"refused", 5, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<record::Record> planned = record::CloneAll(was);
    for (size_t k = 0; k < c.count; ++k) {
      planned.insert(planned.begin() + static_cast<std::ptrdiff_t>(c.at),
                     record::Clone(c.refused ? unwritable : fresh));
    }
    const absl::StatusOr<std::string> want = record::Dump(planned);
    const absl::StatusOr<std::string> got =
        renderInserted(was, was_text, planned, c.at, c.count);
    ASSERT_EQ(got.ok(), want.ok()) << c.name;
    EXPECT_EQ(got.ok(), !c.refused) << c.name;
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << c.name;
    } else {
      EXPECT_EQ(got.status().message(), want.status().message()) << c.name;
    }
  }
  // Lines that are not one per record, or a last line without its line
  // feed: the plan is rendered whole.
  std::vector<record::Record> planned = record::CloneAll(was);
  planned.insert(planned.begin() + 2, record::Clone(fresh));
  const std::string want = *record::Dump(planned);
  for (const std::string& other :
       {was_text.substr(0, was_text.size() - 1), was_text + was_text}) {
    const absl::StatusOr<std::string> got =
        renderInserted(was, other, planned, 2, 1);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want);
  }
}

}  // namespace
}  // namespace zorvil::store::internal
