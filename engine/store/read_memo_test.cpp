#include "store/read_memo.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "store/archive.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/delete.h"
#include "store/forget.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::TaskLine;

std::shared_ptr<const Snapshot> readOf(const Store& store) {
  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  EXPECT_TRUE(read.ok()) << read.status();
  if (!read.ok()) return nullptr;
  EXPECT_TRUE(read->OK());
  return read->Snapshot;
}

TEST(ReadMemo, UnchangedFilesAreAnsweredFromTheKeptRead) {
  testing::Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Water"));
  const Store store = lib.store();
  const Store copy = store;
  const std::shared_ptr<const Snapshot> first = readOf(store);
  ASSERT_NE(first, nullptr);
  // The same read, by the store and by a copy of it.
  EXPECT_EQ(readOf(store), first);
  EXPECT_EQ(readOf(copy), first);
  // Another store of the same files keeps its own.
  EXPECT_NE(readOf(lib.store()), first);
}

// Files are compared with the kept texts as they are read: a byte changed
// in place (same size) in either file, an archive that appears or goes,
// each is a new read, by the full read and by the outcome alone.
TEST(ReadMemo, AChangedByteIsANewRead) {
  const std::string before =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string after =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Wader");
  const std::string archive =
      std::string(kMeta) +
      testing::SectionLine("0000000d", "Old", ",\"archived\":\"2024-01-03\"");
  const std::string archive_after =
      std::string(kMeta) +
      testing::SectionLine("0000000d", "Odd", ",\"archived\":\"2024-01-03\"");
  struct change {
    const char* Name;
    std::optional<std::string> ArchiveBefore;
    std::string Live;
    std::optional<std::string> Archive;  // none: no archive file
  };
  const change changes[] = {
      {"a byte of the live file", std::nullopt, after, std::nullopt},
      {"a byte of the live file beside an archive", archive, after, archive},
      {"a byte of the archive", archive, before, archive_after},
      {"an archive appears", std::nullopt, before, std::string(kMeta)},
      {"the archive goes", archive, before, std::nullopt},
  };
  for (const change& c : changes) {
    for (bool outcome_only : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.Name << " outcome " << outcome_only);
      const auto read = [outcome_only](const Store& s) {
        return outcome_only ? s.CheckedReadOutcome() : s.CheckedReadSnapshot();
      };
      testing::Library lib;
      lib.WriteLive(before);
      if (c.ArchiveBefore) lib.WriteArchive(*c.ArchiveBefore);
      const Store store = lib.store();
      absl::StatusOr<CheckedRead> was = store.CheckedReadSnapshot();
      ASSERT_TRUE(was.ok() && was->OK());
      ASSERT_EQ(read(store)->StoreRevision, was->StoreRevision);
      lib.WriteLive(c.Live);
      if (c.Archive) {
        lib.WriteArchive(*c.Archive);
      } else if (c.ArchiveBefore) {
        ASSERT_EQ(std::remove(lib.ArchivePath().c_str()), 0);
      }
      absl::StatusOr<CheckedRead> now = read(store);
      ASSERT_TRUE(now.ok() && now->OK());
      absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(fresh.ok() && fresh->OK());
      EXPECT_NE(now->StoreRevision, was->StoreRevision);
      EXPECT_EQ(now->StoreRevision, fresh->StoreRevision);
      if (outcome_only) continue;
      EXPECT_NE(now->Snapshot, was->Snapshot);
      ASSERT_EQ(now->Snapshot->items().size(), 1u);
      EXPECT_EQ(now->Snapshot->items()[0].Title,
                fresh->Snapshot->items()[0].Title);
      EXPECT_EQ(now->Snapshot->archive_records().size(),
                fresh->Snapshot->archive_records().size());
    }
  }
}

// A write's snapshot of files that hold the kept read's texts is those
// very buffers; files changed since, in a byte, in length or by coming or
// going, are read as they are now.
TEST(ReadMemo, AWritesSnapshotSharesOnlyTextsTheFilesStillHold) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string archive =
      std::string(kMeta) +
      testing::SectionLine("0000000d", "Old", ",\"archived\":\"2024-01-03\"");
  struct change {
    const char* Name;
    std::optional<std::string> Live;  // none: left as read
    std::optional<std::string> Archive;
    bool RemoveArchive = false;
  };
  const change changes[] = {
      {"nothing", std::nullopt, std::nullopt},
      {"a byte of the live file",
       std::string(kMeta) + kInbox + TaskLine("0000000a", "Wader"),
       std::nullopt},
      {"the live file shorter", live.substr(0, live.size() - 1), std::nullopt},
      {"the live file longer", live + TaskLine("0000000b", "More"),
       std::nullopt},
      {"the live file emptied", std::string(), std::nullopt},
      {"a byte of the archive", std::nullopt,
       std::string(kMeta) +
           testing::SectionLine("0000000d", "Odd",
                                ",\"archived\":\"2024-01-03\"")},
      {"the archive goes", std::nullopt, std::nullopt, true},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.Name);
    testing::Library lib;
    lib.WriteLive(live);
    lib.WriteArchive(archive);
    const Store store = lib.store();
    ASSERT_NE(readOf(store), nullptr);
    const internal::ReadMemo::KeptTexts kept = store.Known().Reads().Texts();
    ASSERT_TRUE(kept.Any);
    if (c.Live) lib.WriteLive(*c.Live);
    if (c.Archive) lib.WriteArchive(*c.Archive);
    if (c.RemoveArchive) {
      ASSERT_EQ(std::remove(lib.ArchivePath().c_str()), 0);
    }
    const journal::Snapshot files = testing::UnderExclusiveLock(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          return store.FileSnapshot(lock);
        });
    EXPECT_EQ(files, lib.Texts());
    EXPECT_EQ(files.Org.shared() == kept.Live, !c.Live.has_value());
    EXPECT_EQ(files.Archive.shared() == kept.Archive,
              !c.Archive && !c.RemoveArchive);
  }
}

TEST(ReadMemo, FindingsAreKeptAsTheyWereFound) {
  testing::Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Water") +
                TaskLine("0000000a", "Twice"));
  const Store store = lib.store();
  absl::StatusOr<CheckedRead> first = store.CheckedReadSnapshot();
  absl::StatusOr<CheckedRead> again = store.CheckedReadSnapshot();
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(first->Status, ReadStatus::kStoreInvalid);
  EXPECT_EQ(again->Status, first->Status);
  EXPECT_EQ(again->Errors, first->Errors);
  EXPECT_EQ(again->Warnings, first->Warnings);
  EXPECT_EQ(again->StoreRevision, first->StoreRevision);
}

TEST(ReadMemo, AnUnusedReadIsLetGo) {
  testing::Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Water"));
  const Store store = lib.store();
  EXPECT_FALSE(ForgetUnusedRead(store, absl::ZeroDuration()));
  const std::shared_ptr<const Snapshot> first = readOf(store);
  EXPECT_FALSE(ForgetUnusedRead(store, absl::Hours(1)));
  EXPECT_EQ(readOf(store), first);
  EXPECT_TRUE(ForgetUnusedRead(store, absl::ZeroDuration()));
  EXPECT_FALSE(ForgetUnusedRead(store, absl::ZeroDuration()));
  EXPECT_NE(readOf(store), first);
}

TEST(ReadMemo, ReadsOfTheSameNewBytesCheckThemOnce) {
  testing::Library lib;
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 2000; ++i) {
    live += TaskLine(absl::StrFormat("%08x", 0x100 + i),
                     absl::StrFormat("Task %d", i));
  }
  lib.WriteLive(live);
  const Store store = lib.store();
  // Each thread's copy of the store shares what the store keeps; the reads
  // that come while one checks wait for it and answer its read.
  std::vector<std::shared_ptr<const Snapshot>> got(8);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < got.size(); ++t) {
    readers.emplace_back([&, t] { got[t] = readOf(Store(store)); });
  }
  for (std::thread& reader : readers) reader.join();
  ASSERT_NE(got[0], nullptr);
  for (const std::shared_ptr<const Snapshot>& snapshot : got) {
    EXPECT_EQ(snapshot, got[0]);
  }
}

// A write after a kept read takes that read's findings for the files as
// they were; it refuses and writes exactly as a write without it, and as
// one after the read and the kept texts were let go.
TEST(ReadMemo, AWriteAfterAKeptReadIsTheWriteWithoutIt) {
  const std::string sound =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string twice = sound + TaskLine("0000000a", "Twice");
  for (const std::string& live : {sound, twice}) {
    SCOPED_TRACE(live);
    enum Before { kNothing, kRead, kReadLetGo };
    auto written = [&](Before before) {
      testing::Library lib;
      lib.PinIDs();
      lib.WriteLive(live);
      lib.WriteArchive(std::string(kMeta));
      const Store store = lib.store();
      if (before != kNothing) {
        absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
        EXPECT_TRUE(read.ok());
      }
      if (before == kReadLetGo) {
        EXPECT_TRUE(ForgetUnusedRead(store, absl::ZeroDuration()));
      }
      CreateCommand command;
      command.Title = "Call";
      MutationResult result = CreateTask(store, command, "2024-03-05");
      return std::make_tuple(std::string(StatusText(result.Status)),
                             result.Errors, lib.Live(), lib.Archive());
    };
    EXPECT_EQ(written(kRead), written(kNothing));
    EXPECT_EQ(written(kReadLetGo), written(kNothing));
  }
}

// What a read made of the archive stays through a write of the live file
// once a read used it (its records, items or revisions), so that the read
// of the written files neither reads the archive into records again nor
// checks the files; one no read used goes before the write.
TEST(ReadMemo, AWriteKeepsTheArchivePartOnlyOnceAReadUsedIt) {
  enum class use { kNothing, kRecords, kItems, kRevisions };
  for (const auto& [name, how] :
       {std::pair{"nothing", use::kNothing},
        std::pair{"records", use::kRecords}, std::pair{"items", use::kItems},
        std::pair{"revisions", use::kRevisions}}) {
    testing::Library lib;
    lib.PinIDs();
    lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000a1", "Task"));
    lib.WriteArchive(
        std::string(kMeta) +
        R"({"type":"task","id":"000000b1","state":"DONE","title":"Old",)"
        R"("archived":"2024-03-01","archived_parent":"00000001"})"
        "\n");
    const Store store = lib.store();
    std::shared_ptr<const Snapshot> before = readOf(store);
    ASSERT_NE(before, nullptr) << name;
    switch (how) {
      case use::kNothing:
        break;
      case use::kRecords:
        EXPECT_EQ(before->archive_records().size(), 2u) << name;
        break;
      case use::kItems:
        EXPECT_EQ(before->archive_items().size(), 1u) << name;
        break;
      case use::kRevisions:
        EXPECT_FALSE(before->revisions(kSourceArchive).empty()) << name;
        break;
    }
    // Held here, so that a part let go cannot be another at the same place.
    const std::shared_ptr<internal::ArchivePart> part = before->archivePart();
    before.reset();
    Changeset change;
    change.ID = "000000a1";
    change.Today = "2024-03-05";
    change.Changes = {{"title", PatchValue::OfText("Written")}};
    ASSERT_EQ(ApplyChangeset(store, change).Status, MutationStatus::kOK)
        << name;
    std::shared_ptr<const Snapshot> after = readOf(store);
    ASSERT_NE(after, nullptr) << name;
    EXPECT_EQ(after->archivePart() == part, how != use::kNothing) << name;
    ASSERT_EQ(after->items().size(), 1u) << name;
    EXPECT_EQ(after->items()[0].Title, "Written") << name;
    ASSERT_EQ(after->archive_items().size(), 1u) << name;
    EXPECT_EQ(after->archive_items()[0].Title, "Old") << name;
  }
}

// An archive a write of the live file left as it was, found sound before,
// is parsed only once a read asks for its records: a series of writes and
// reads that never ask parses it no more, and once asked it reads as a
// fresh read of the same bytes.
// A section and a task as an archive holds them, after its meta record.
std::string archivedLines() {
  return testing::SectionLine("0000000d", "Old",
                              ",\"archived\":\"2024-01-03\"") +
         "{\"type\":\"task\",\"id\":\"0000000e\",\"parent\":\"0000000d\","
         "\"title\":\"Done\",\"state\":\"DONE\",\"closed\":\"2024-01-02\"}\n";
}

TEST(ReadMemo, AnArchiveLeftAsItWasIsParsedOnlyWhenAsked) {
  const std::string archive = std::string(kMeta) + archivedLines();
  testing::Library lib;
  lib.PinIDs();
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000a1", "Task"));
  lib.WriteArchive(archive);
  const Store store = lib.store();
  std::shared_ptr<internal::ArchivePart> part;
  for (int write = 0; write < 3; ++write) {
    SCOPED_TRACE(write);
    ASSERT_NE(readOf(store), nullptr);
    Changeset change;
    change.ID = "000000a1";
    change.Today = "2024-03-05";
    change.Changes = {
        {"title", PatchValue::OfText(absl::StrCat("Written ", write))}};
    ASSERT_EQ(ApplyChangeset(store, change).Status, MutationStatus::kOK);
    const std::shared_ptr<const Snapshot> after = readOf(store);
    ASSERT_NE(after, nullptr);
    // The first read parsed it to check it; no read asked for it since.
    if (write > 0) {
      EXPECT_EQ(after->archivePart(), part);
    }
    part = after->archivePart();
    EXPECT_EQ(store.Known().Reads().ParseOf(archive), nullptr);
  }
  const std::shared_ptr<const Snapshot> kept = readOf(store);
  const std::shared_ptr<const Snapshot> fresh = readOf(lib.store());
  ASSERT_TRUE(kept != nullptr && fresh != nullptr);
  ASSERT_EQ(kept->archive_items().size(), fresh->archive_items().size());
  for (size_t i = 0; i < kept->archive_items().size(); ++i) {
    const Item& a = kept->archive_items()[i];
    const Item& b = fresh->archive_items()[i];
    EXPECT_EQ(std::tie(a.Line, a.ID, a.Title, a.State, a.Parent),
              std::tie(b.Line, b.ID, b.Title, b.State, b.Parent));
    EXPECT_EQ(kept->RevisionFor(a), fresh->RevisionFor(b));
  }
  EXPECT_EQ(kept->archive_traces().size(), fresh->archive_traces().size());
  EXPECT_NE(store.Known().Reads().ParseOf(archive), nullptr);
}

// The parts of two reads a request can see.
void ExpectSameRead(const CheckedRead& got, const CheckedRead& want) {
  EXPECT_EQ(got.Status, want.Status);
  EXPECT_EQ(got.StoreRevision, want.StoreRevision);
  EXPECT_EQ(got.Errors, want.Errors);
  EXPECT_EQ(got.Warnings, want.Warnings);
  ASSERT_EQ(got.Snapshot == nullptr, want.Snapshot == nullptr);
  if (got.Snapshot == nullptr) return;
  const Snapshot& a = *got.Snapshot;
  const Snapshot& b = *want.Snapshot;
  for (const auto& [x, y] :
       {std::pair{&a.items(), &b.items()},
        std::pair{&a.archive_items(), &b.archive_items()}}) {
    ASSERT_EQ(x->size(), y->size());
    for (size_t i = 0; i < x->size(); ++i) {
      EXPECT_EQ((*x)[i].Line, (*y)[i].Line);
      EXPECT_EQ((*x)[i].ID, (*y)[i].ID);
      EXPECT_EQ((*x)[i].Title, (*y)[i].Title);
      EXPECT_EQ((*x)[i].State, (*y)[i].State);
      EXPECT_EQ((*x)[i].Parent, (*y)[i].Parent);
      EXPECT_EQ((*x)[i].Source, (*y)[i].Source);
      EXPECT_EQ(a.RevisionFor((*x)[i]), b.RevisionFor((*y)[i]));
    }
  }
  for (const auto& [x, y] :
       {std::pair{&a.live_records(), &b.live_records()},
        std::pair{&a.archive_records(), &b.archive_records()}}) {
    ASSERT_EQ(x->size(), y->size());
    for (size_t i = 0; i < x->size(); ++i) {
      EXPECT_EQ((*x)[i].Line, (*y)[i].Line);
      EXPECT_TRUE(internal::sameFields((*x)[i], (*y)[i])) << i;
    }
  }
  EXPECT_EQ(a.revisions(kSourceLive), b.revisions(kSourceLive));
  EXPECT_EQ(a.revisions(kSourceArchive), b.revisions(kSourceArchive));
  std::vector<std::string> sections_a, sections_b;
  for (const ArchivedSection& section : a.ArchiveSections()) {
    sections_a.push_back(section.JSON());
  }
  for (const ArchivedSection& section : b.ArchiveSections()) {
    sections_b.push_back(section.JSON());
  }
  EXPECT_EQ(sections_a, sections_b);
}

// The read after a write takes over the revisions of the tasks the write
// left as they were from the read before it: a new title is one revision
// worked out again; each revision is the one a fresh read gives.
// The read after an edit works out the revision of the edited task alone:
// whether a read asked for the archive's items (then the write keeps a
// whole read) or not (the read checks the written bytes afresh), and for
// a live file edited behind the store. Its revisions are a fresh read's.
TEST(ReadMemo, TheReadAfterAWriteWorksOutOnlyTheRevisionsItChanged) {
  enum class edit { kStore, kStoreNoArchiveAsked, kBehindTheStore };
  for (const auto& [name, edited] :
       {std::pair{"write, archive items asked", edit::kStore},
        std::pair{"write, archive not asked", edit::kStoreNoArchiveAsked},
        std::pair{"file changed behind the store", edit::kBehindTheStore}}) {
    // A copy the lambda below can capture: Clang 14 cannot capture a
    // structured binding.
    const edit how = edited;
    testing::Library lib;
    lib.PinIDs();
    std::string live = std::string(kMeta) + kInbox;
    // More than a write asks of the index: the read after it may take over
    // ahead.
    for (int i = 0; i < 20; ++i) {
      live += TaskLine(absl::StrFormat("%08x", 0xa0 + i), "Task");
    }
    lib.WriteLive(live);
    lib.WriteArchive(std::string(kMeta));
    const Store store = lib.store();
    Changeset change;
    change.ID = "000000a4";
    change.Today = "2024-03-05";
    // The first write puts every line in the writer's form.
    change.Changes = {{"title", PatchValue::OfText("Written")}};
    ASSERT_EQ(ApplyChangeset(store, change).Status, MutationStatus::kOK)
        << name;
    const auto answer = [how](const Snapshot& snapshot) {
      std::vector<std::string> out;
      for (const Item& item : snapshot.items()) {
        out.push_back(snapshot.RevisionFor(item));
      }
      if (how != edit::kStoreNoArchiveAsked) (void)snapshot.archive_items();
      return out;
    };
    std::shared_ptr<const Snapshot> before = readOf(store);
    ASSERT_NE(before, nullptr) << name;
    const std::vector<std::string> first = answer(*before);
    before.reset();
    // From here: the read after the edit may take over on the pool before
    // it is asked.
    const uint64_t worked_out = internal::revisionsWorkedOut();
    if (how == edit::kBehindTheStore) {
      std::string text = lib.Live().value_or("");
      const size_t at = text.find("\"Written\"");
      ASSERT_NE(at, std::string::npos) << name;
      text.replace(at, 9, "\"Renamed\"");
      lib.WriteLive(text);
    } else {
      change.Changes = {{"title", PatchValue::OfText("Renamed")}};
      ASSERT_EQ(ApplyChangeset(store, change).Status, MutationStatus::kOK)
          << name;
    }
    std::shared_ptr<const Snapshot> after = readOf(store);
    ASSERT_NE(after, nullptr) << name;
    const std::vector<std::string> second = answer(*after);
    EXPECT_EQ(internal::revisionsWorkedOut() - worked_out, 1u) << name;
    std::shared_ptr<const Snapshot> fresh = readOf(lib.store());
    ASSERT_NE(fresh, nullptr) << name;
    EXPECT_EQ(second, answer(*fresh)) << name;
    ASSERT_EQ(first.size(), second.size()) << name;
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i] != second[i], after->items()[i].ID == "000000a4")
          << name << " " << i;
    }
  }
}

// What a read leaves with its snapshot goes on to the read of what a write
// of the live file made, also through writes no read came between, and is
// taken once.
TEST(ReadMemo, WhatAReadLeavesGoesOnToTheReadAfterAWrite) {
  testing::Library lib;
  lib.PinIDs();
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 4; ++i) {
    live += TaskLine(absl::StrFormat("%08x", 0xa0 + i), "Task");
  }
  lib.WriteLive(live);
  lib.WriteArchive(std::string(kMeta));
  const Store store = lib.store();
  Changeset change;
  change.ID = "000000a2";
  change.Today = "2024-03-05";
  const auto write = [&](const char* title) {
    change.Changes = {{"title", PatchValue::OfText(title)}};
    return ApplyChangeset(store, change).Status == MutationStatus::kOK;
  };
  ASSERT_TRUE(write("Written"));
  std::shared_ptr<const Snapshot> before = readOf(store);
  ASSERT_NE(before, nullptr);
  (void)before->archive_items();
  const auto left = std::make_shared<const std::string>("left");
  before->Leave<std::string>(left);
  before.reset();
  ASSERT_TRUE(write("Once"));
  ASSERT_TRUE(write("Twice"));
  std::shared_ptr<const Snapshot> after = readOf(store);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->TakeLeft<int>(), nullptr) << "another kind";
  EXPECT_EQ(after->TakeLeft<std::string>(), left);
  EXPECT_EQ(after->TakeLeft<std::string>(), nullptr) << "taken already";
  after.reset();
  ASSERT_TRUE(write("Again"));
  std::shared_ptr<const Snapshot> next = readOf(store);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->TakeLeft<std::string>(), nullptr) << "nothing was left";
}

// The same when no read asked for the archive's items, so that the read
// after the write checks the files it wrote afresh.
TEST(ReadMemo, WhatAReadLeavesGoesOnToAReadOfTheWrittenFiles) {
  testing::Library lib;
  lib.PinIDs();
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000a1", "Task"));
  lib.WriteArchive(std::string(kMeta));
  const Store store = lib.store();
  std::shared_ptr<const Snapshot> before = readOf(store);
  ASSERT_NE(before, nullptr);
  const auto left = std::make_shared<const std::string>("left");
  before->Leave<std::string>(left);
  before.reset();
  Changeset change;
  change.ID = "000000a1";
  change.Today = "2024-03-05";
  change.Changes = {{"title", PatchValue::OfText("Written")}};
  ASSERT_EQ(ApplyChangeset(store, change).Status, MutationStatus::kOK);
  std::shared_ptr<const Snapshot> after = readOf(store);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->TakeLeft<std::string>(), left);
}

// A write over the bytes of the kept read reads its records from that
// read's parse, and the next read of what it wrote takes the write's parse
// and findings; a file changed behind the store is read afresh. Each read
// is the read a store that kept nothing makes.
TEST(ReadMemo, WritesAndReadsShareOneParseOfTheSameBytes) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water") +
      TaskLine("0000000b", "Post", ",\"recur_anchor\":\"scheduled\"");
  const std::string archive =
      std::string(kMeta) +
      "{\"type\":\"task\",\"id\":\"0000000c\",\"parent\":null,"
      "\"title\":\"Old\",\"state\":\"DONE\",\"closed\":\"2024-01-02\","
      "\"archived\":\"2024-01-03\"}\n";
  struct change {
    const char* Name;
    std::optional<std::string> Live;  // written behind the store
    std::optional<std::string> Archive;
  };
  const change changes[] = {
      {"nothing behind the store", std::nullopt, std::nullopt},
      {"the live file", live + TaskLine("0000000d", "Behind"), std::nullopt},
      {"the archive", std::nullopt, std::string(kMeta)},
      {"an invalid live file", live + TaskLine("0000000a", "Twice"),
       std::nullopt},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.Name);
    testing::Library lib;
    lib.WriteLive(live);
    lib.WriteArchive(archive);
    const Store store = lib.store();
    absl::StatusOr<CheckedRead> first = store.CheckedReadSnapshot();
    ASSERT_TRUE(first.ok() && first->OK());
    EXPECT_EQ(first->Warnings.size(), 1u);
    EXPECT_EQ(store.Known().Of(live)->Records().get(),
              &first->Snapshot->live_records());
    CreateCommand command;
    command.Title = "Call";
    ASSERT_EQ(CreateTask(store, command, "2024-03-05").Status,
              MutationStatus::kOK);
    if (c.Live) lib.WriteLive(*c.Live);
    if (c.Archive) lib.WriteArchive(*c.Archive);
    absl::StatusOr<CheckedRead> after = store.CheckedReadSnapshot();
    absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(after.ok() && fresh.ok());
    ExpectSameRead(*after, *fresh);
    // And a second write over that read.
    if (!after->OK()) continue;
    command.Title = "Again";
    ASSERT_EQ(CreateTask(store, command, "2024-03-05").Status,
              MutationStatus::kOK);
    absl::StatusOr<CheckedRead> again = store.CheckedReadSnapshot();
    absl::StatusOr<CheckedRead> fresh_again = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(again.ok() && fresh_again.ok());
    ExpectSameRead(*again, *fresh_again);
  }
}

// The checked read of `store`, found to be the read a store of `lib` that
// kept nothing makes.
absl::StatusOr<CheckedRead> readLikeFresh(const Store& store,
                                          const testing::Library& lib) {
  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  const absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
  EXPECT_TRUE(read.ok() && fresh.ok());
  if (read.ok() && fresh.ok()) ExpectSameRead(*read, *fresh);
  return read;
}

// A create over the kept read moves that read's records into the new
// text's parse rather than copying them, unless a read still holds them:
// its records then stay as they were read. The next read is the read a
// store that kept nothing makes.
TEST(ReadMemo, ACreateTakesTheKeptRecordsOverUnlessAReadHoldsThem) {
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 200; ++i) {
    live += TaskLine(absl::StrFormat("%08x", 0x100 + i), "Water");
  }
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "held by none");
    // The file as the writer renders it, read by the write's readiness
    // read as a one-shot engine makes it.
    const std::string own =
        record::Dump(record::Parse(live).Records).value_or("");
    testing::Library lib;
    lib.WriteLive(own);
    CreateCommand command;
    command.Title = "Call";
    const Store store = lib.store();
    {
      absl::StatusOr<CheckedRead> ready = store.CheckedReadReadiness();
      ASSERT_TRUE(ready.ok() && ready->OK());
    }
    // The store's entry for the file stays in hand, as the write's own.
    const std::shared_ptr<internal::KnownText> entry = store.Known().Of(own);
    std::shared_ptr<const std::vector<record::Record>> kept = entry->Records();
    ASSERT_NE(kept, nullptr);
    const void* fields = (*kept)[2].Fields.data();
    if (!held) kept.reset();
    ASSERT_EQ(CreateTask(store, command, "2024-03-05").Status,
              MutationStatus::kOK);
    const absl::StatusOr<CheckedRead> after = readLikeFresh(store, lib);
    ASSERT_TRUE(after.ok() && after->Snapshot != nullptr);
    EXPECT_EQ(after->Snapshot->live_records()[2].Fields.data() == fields,
              !held);
    // The records a read holds stay as it read them.
    if (held) {
      const record::Result read = record::Parse(own);
      ASSERT_EQ(kept->size(), read.Records.size());
      for (size_t i = 0; i < kept->size(); ++i) {
        EXPECT_EQ(record::DumpRecord((*kept)[i]).value_or("?"),
                  record::DumpRecord(read.Records[i]).value_or("?"));
      }
    }
  }
}

// A series of title changes in a long-lived store, each checked against
// the revision the last answered, as the engine's PATCH is: they move the
// records of the text before them into the new text's parse, except the
// first, whose records a read's built revision index still compares with.
// The read after them is the read a store that kept nothing makes.
TEST(ReadMemo, TitleChangesTakeTheRecordsOverOnceNoIndexNeedsThem) {
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 200; ++i) {
    live += TaskLine(absl::StrFormat("%08x", 0x100 + i), "Water");
  }
  testing::Library lib;
  lib.WriteLive(record::Dump(record::Parse(live).Records).value_or(""));
  const Store store = lib.store();
  const std::string id = "00000105";
  std::string revision;
  {
    absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
    ASSERT_TRUE(read.ok() && read->Snapshot != nullptr);
    const std::optional<Item> task = read->Snapshot->LiveTask(id);
    ASSERT_TRUE(task.has_value());
    revision = read->Snapshot->RevisionFor(*task);
  }
  int moved = 0;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const void* fields = nullptr;
    {
      absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
      ASSERT_TRUE(read.ok() && read->Snapshot != nullptr);
      fields = read->Snapshot->live_records()[2].Fields.data();
    }
    Changeset change;
    change.ID = id;
    change.Today = "2024-03-05";
    change.ExpectedRevision = revision;
    change.Changes = {{"title", PatchValue::OfText(absl::StrCat("T", k))}};
    const MutationResult result = ApplyChangeset(store, change);
    ASSERT_EQ(result.Status, MutationStatus::kOK);
    ASSERT_NE(result.ReadSnapshot, nullptr);
    const bool taken =
        result.ReadSnapshot->live_records()[2].Fields.data() == fields;
    if (k == 0) {
      EXPECT_FALSE(taken);
    }
    moved += taken ? 1 : 0;
    const std::optional<Item> task = result.ReadSnapshot->LiveTask(id);
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->Title, absl::StrCat("T", k));
    revision = result.ReadSnapshot->RevisionFor(*task);
  }
  // A snapshot the last change answered is freed on the pool, so one may
  // still hold the records when the next parses them.
  EXPECT_GE(moved, 1);
  // Which asks for every revision: the next change would copy.
  EXPECT_TRUE(readLikeFresh(store, lib).ok());
}

// A read that needs only the outcome answers what the full read answers,
// and after a write it does not wait for a read that is building the new
// text's snapshot: a write's readiness check is one lock pass, not a queue
// behind every reader of the new bytes.
// The reads of a write's bytes all answer the one snapshot, built onto the
// very buffers the write kept: later readers find it by those buffers
// instead of holding and comparing copies of their own.
TEST(ReadMemo, ReadsAfterAWriteShareItsKeptTexts) {
  testing::Library lib;
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 2000; ++i) {
    live += TaskLine(absl::StrFormat("%08x", 0x100 + i),
                     absl::StrFormat("Task %d", i));
  }
  lib.WriteLive(live);
  lib.WriteArchive(std::string(kMeta));
  const Store store = lib.store();
  ASSERT_NE(readOf(store), nullptr);
  CreateCommand command;
  command.Title = "Call";
  ASSERT_EQ(CreateTask(store, command, "2024-03-05").Status,
            MutationStatus::kOK);
  const internal::ReadMemo::KeptTexts written = store.Known().Reads().Texts();
  ASSERT_TRUE(written.Any);
  ASSERT_NE(written.Live, nullptr);
  std::vector<std::shared_ptr<const Snapshot>> got(8);
  std::vector<std::thread> readers;
  for (size_t t = 0; t < got.size(); ++t) {
    readers.emplace_back([&, t] { got[t] = readOf(Store(store)); });
  }
  for (std::thread& reader : readers) reader.join();
  ASSERT_NE(got[0], nullptr);
  for (const std::shared_ptr<const Snapshot>& snapshot : got) {
    EXPECT_EQ(snapshot, got[0]);
  }
  const internal::ReadMemo::KeptTexts after = store.Known().Reads().Texts();
  EXPECT_EQ(after.Live, written.Live);
  EXPECT_EQ(after.Archive, written.Archive);
  EXPECT_EQ(readOf(store), got[0]);
  // The same as a store that kept nothing reads of these bytes.
  absl::StatusOr<CheckedRead> kept = store.CheckedReadSnapshot();
  absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(kept.ok() && fresh.ok());
  ExpectSameRead(*kept, *fresh);
}

TEST(ReadMemo, TheOutcomeAloneIsTheFullReadsOutcome) {
  const std::string sound =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string twice = sound + TaskLine("0000000a", "Twice");
  for (const std::string& live : {sound, twice}) {
    SCOPED_TRACE(live);
    for (bool read_first : {false, true}) {
      testing::Library lib;
      lib.WriteLive(live);
      const Store store = lib.store();
      if (read_first) {
        EXPECT_TRUE(store.CheckedReadSnapshot().ok());
      }
      absl::StatusOr<CheckedRead> outcome = store.CheckedReadOutcome();
      absl::StatusOr<CheckedRead> full = lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(outcome.ok() && full.ok());
      EXPECT_EQ(outcome->Status, full->Status);
      EXPECT_EQ(outcome->Errors, full->Errors);
      EXPECT_EQ(outcome->StoreRevision, full->StoreRevision);
    }
  }
  testing::Library lib;
  lib.WriteLive(sound);
  const Store store = lib.store();
  CreateCommand command;
  command.Title = "Call";
  ASSERT_EQ(CreateTask(store, command, "2024-03-05").Status,
            MutationStatus::kOK);
  std::future<absl::StatusOr<CheckedRead>> outcome;
  {
    // As a read that checks the written bytes holds it.
    std::unique_lock<std::mutex> checking = store.Known().Reads().CheckAlone();
    outcome = std::async(std::launch::async, [&store] {
      return Store(store).CheckedReadOutcome();
    });
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
  }
  absl::StatusOr<CheckedRead> got = outcome.get();
  absl::StatusOr<CheckedRead> full = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(got.ok() && full.ok());
  EXPECT_EQ(got->Status, ReadStatus::kOK);
  EXPECT_EQ(got->StoreRevision, full->StoreRevision);
}

// A write's readiness read leaves the store revision out; the read it
// keeps answers whichever read asks next with the revision a store that
// kept nothing gives, and so does a refused read.
TEST(ReadMemo, AReadinessReadLeavesTheRevisionToTheReadsAfterIt) {
  const std::string sound =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string twice = sound + TaskLine("0000000a", "Twice");
  enum class Then { kOutcome, kSnapshot, kRevision };
  for (const std::string& live : {sound, twice}) {
    testing::Library fresh;
    fresh.WriteLive(live);
    absl::StatusOr<CheckedRead> full = fresh.store().CheckedReadSnapshot();
    ASSERT_TRUE(full.ok());
    ASSERT_FALSE(full->StoreRevision.empty());
    for (Then then : {Then::kOutcome, Then::kSnapshot, Then::kRevision}) {
      SCOPED_TRACE(absl::StrCat(live, " / ", static_cast<int>(then)));
      testing::Library lib;
      lib.WriteLive(live);
      const Store store = lib.store();
      absl::StatusOr<CheckedRead> ready = store.CheckedReadReadiness();
      ASSERT_TRUE(ready.ok());
      EXPECT_EQ(ready->Status, full->Status);
      EXPECT_EQ(ready->Errors, full->Errors);
      EXPECT_EQ(ready->StoreRevision, "");
      for (int round = 0; round < 2; ++round) {  // worked out, then kept
        std::string got;
        if (then == Then::kOutcome) {
          got =
              store.CheckedReadOutcome().value_or(CheckedRead()).StoreRevision;
        } else if (then == Then::kSnapshot) {
          got =
              store.CheckedReadSnapshot().value_or(CheckedRead()).StoreRevision;
        } else {
          got = store.StoreRevision().value_or("");
        }
        EXPECT_EQ(got, full->StoreRevision) << round;
      }
    }
  }
}

// A write's readiness read does not wait for a writer of this process that
// holds the library while the files hold texts the kept read found sound;
// files changed behind the store, a kept read that did not pass, or nothing
// kept, and it waits for the lock as any read does.
TEST(ReadMemo, AReadinessReadWaitsForAWriterOfThisProcessOnlyWhenItMust) {
  const std::string sound =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "Water");
  const std::string other = sound + TaskLine("0000000b", "Post");
  const std::string twice = sound + TaskLine("0000000a", "Twice");
  struct example {
    const char* Name;
    std::string Live;
    bool ReadBefore;                    // whether the store kept a read
    std::optional<std::string> Behind;  // written while the lock is held
    bool Answered;                      // while the lock is still held
    ReadStatus Status;
  };
  const example examples[] = {
      {"the kept texts", sound, true, std::nullopt, true, ReadStatus::kOK},
      {"nothing kept", sound, false, std::nullopt, false, ReadStatus::kOK},
      {"changed behind the store", sound, true, other, false, ReadStatus::kOK},
      {"turned unsound behind the store", sound, true, twice, false,
       ReadStatus::kStoreInvalid},
      {"a kept read that did not pass", twice, true, std::nullopt, false,
       ReadStatus::kStoreInvalid},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.Name);
    testing::Library lib;
    lib.WriteLive(e.Live);
    const Store store = lib.store();
    if (e.ReadBefore) {
      ASSERT_TRUE(store.CheckedReadOutcome().ok());
    }
    std::future<absl::StatusOr<CheckedRead>> ready;
    testing::UnderExclusiveLock(store, [&](const internal::ExclusiveLockHeld&) {
      if (e.Behind) lib.WriteLive(*e.Behind);
      ready = std::async(std::launch::async, [copy = store] {
        return copy.CheckedReadReadiness();
      });
      if (e.Answered) {
        EXPECT_EQ(ready.wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        return 0;
      }
      const absl::Time deadline = absl::Now() + absl::Seconds(10);
      while (!internal::othersAtLock() && absl::Now() < deadline) {
        absl::SleepFor(absl::Milliseconds(1));
      }
      EXPECT_TRUE(internal::othersAtLock()) << "waiting for the lock";
      EXPECT_EQ(ready.wait_for(std::chrono::seconds(0)),
                std::future_status::timeout);
      return 0;
    });
    absl::StatusOr<CheckedRead> got = ready.get();
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(got->Status, e.Status);
  }
}

// Many random writes, now and then with a file changed behind the store:
// after each, the read a long-lived store answers is the read a store that
// kept nothing makes of the same bytes, and while the archive's bytes stay
// as they were, what the reads made of the archive is made once.
TEST(ReadMemo, EveryReadAfterAWriteIsAFreshReadOfTheSameBytes) {
  const std::string warned = ",\"recur_anchor\":\"scheduled\"";
  testing::Library lib;
  lib.PinIDs();
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000a", "Water") +
                TaskLine("0000000b", "Post", warned) +
                TaskLine("0000000c", "Call"));
  lib.WriteArchive(
      std::string(kMeta) +
      testing::SectionLine("0000000d", "Old", ",\"archived\":\"2024-01-03\"") +
      "{\"type\":\"task\",\"id\":\"0000000e\",\"parent\":\"0000000d\","
      "\"title\":\"Done\",\"state\":\"DONE\",\"closed\":\"2024-01-02\"," +
      warned.substr(1) + "}\n");
  const Store store = lib.store();
  std::mt19937 random(56);
  const auto pick = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  const char* const kTitles[] = {"Water", "Post", "Call", "Plan", "Water"};
  const char* const kStates[] = {"TODO", "DONE", "NEXT", "CANCELLED"};
  std::shared_ptr<const Snapshot> previous;
  std::optional<std::string> previous_archive;
  int kept_archive = 0;
  int behind = 0;
  int sound = 0;
  std::optional<std::string> invalid_over;  // the live text before
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    absl::StatusOr<CheckedRead> kept = store.CheckedReadSnapshot();
    absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(kept.ok() && fresh.ok());
    ExpectSameRead(*kept, *fresh);
    absl::StatusOr<CheckedRead> outcome = store.CheckedReadOutcome();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->Status, fresh->Status);
    EXPECT_EQ(outcome->StoreRevision, fresh->StoreRevision);
    EXPECT_EQ(outcome->Errors, fresh->Errors);
    EXPECT_EQ(outcome->Warnings, fresh->Warnings);
    if (step == 0) {
      EXPECT_EQ(fresh->Warnings.size(), 2u);
    }
    sound += fresh->OK();
    if (previous != nullptr && kept->Snapshot != nullptr &&
        previous_archive == lib.Archive()) {
      EXPECT_EQ(&kept->Snapshot->archive_records(),
                &previous->archive_records());
      EXPECT_EQ(&kept->Snapshot->archive_items(), &previous->archive_items());
      ++kept_archive;
    }
    previous = kept->Snapshot;
    previous_archive = lib.Archive();
    std::vector<std::string> ids;
    if (kept->Snapshot != nullptr) {
      for (const Item& item : kept->Snapshot->items()) ids.push_back(item.ID);
    }
    const std::string id = ids.empty() ? "00000000" : ids[pick(ids.size())];
    // Behind the store's back, now and then: a task appended to the live
    // file (one that makes it invalid, at times) or to the archive, so that
    // the write that follows sees files the kept read is not of.
    if (invalid_over) {
      lib.WriteLive(*invalid_over);
      invalid_over.reset();
    } else if (pick(6) == 0) {
      // Under the Inbox in the live file, at the top in the archive.
      const auto line = [&behind](std::string_view parent) {
        return absl::StrFormat(
            "{\"type\":\"task\",\"id\":\"%08x\",\"parent\":%s,"
            "\"title\":\"Behind\",\"state\":\"DONE\","
            "\"closed\":\"2024-01-02\"}\n",
            0xf0000000 + ++behind, parent);
      };
      const std::string live = lib.Live().value_or(std::string(kMeta));
      if (pick(2) == 0) {
        lib.WriteArchive(lib.Archive().value_or(std::string(kMeta)) +
                         line("null"));
      } else if (pick(4) == 0) {
        invalid_over = live;
        lib.WriteLive(live + TaskLine("0000000a", "Twice"));
      } else {
        lib.WriteLive(live + line("\"00000001\""));
      }
    }
    Changeset change;
    change.ID = id;
    change.Today = "2024-03-05";
    switch (pick(8)) {
      case 0: {
        CreateCommand command;
        command.Title = kTitles[pick(std::size(kTitles))];
        if (pick(3) == 0) command.ParentID = id;
        if (pick(4) == 0) command.RecurAnchor = "scheduled";
        (void)CreateTask(store, command, "2024-03-05");
        break;
      }
      case 1:
      case 2:
        change.Changes = {
            {"title", PatchValue::OfText(kTitles[pick(std::size(kTitles))])}};
        (void)ApplyChangeset(store, change);
        break;
      case 3:
        change.Changes = {
            {"state", PatchValue::OfText(kStates[pick(std::size(kStates))])}};
        (void)ApplyChangeset(store, change);
        break;
      case 4:
        change.Changes = {
            {"location", ids.empty()
                             ? PatchValue::None()
                             : PatchValue::OfText(ids[pick(ids.size())])}};
        (void)ApplyChangeset(store, change);
        break;
      case 5:
        (void)DeleteTaskAt(store, id, pick(2) == 0, "", "", "");
        break;
      case 6:
        (void)ArchiveSweep(store, "2024-03-05", std::nullopt);
        break;
      case 7:
        (void)store.GuardedHistoryStep(pick(2) == 0 ? -1 : 1, "");
        break;
    }
  }
  // Most reads are sound, and most steps leave the archive as it was.
  EXPECT_GT(sound, 80);
  EXPECT_GT(kept_archive, 40);
}

}  // namespace
}  // namespace zorvil::store
