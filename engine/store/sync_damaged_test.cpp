// Sync over damaged pairs: received texts with bytes flipped, lines lost,
// doubled or swapped, ids and parents crossed, revisions matching or not.
// Whatever arrives, the answer is one of the sync statuses, a refusal
// leaves the files and the journal as they were, and an install leaves
// files that validate and match the answered pair.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "check/check.h"
#include "gtest/gtest.h"
#include "store/ids.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/sync.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::Library;

// The order matters: Edit rewrites or erases the task at index 2 by position, and Damage keeps
// index 0, the meta line, in front when it moves a line. The tree runs from Projects to Garden to
// Dig to Sow, so crossed ids can break a chain of parents and not just one link.
const char* const kLive[] = {
    R"({"type":"meta","version":2})",
    R"({"type":"section","id":"00000001","title":"Inbox"})",
    R"({"type":"task","id":"00000014","parent":"00000001","state":"INBOX","title":"Call"})",
    R"({"type":"section","id":"0000000a","title":"Projects"})",
    R"({"type":"section","id":"0000000b","parent":"0000000a","title":"Garden","role":"project"})",
    R"({"type":"task","id":"00000011","parent":"0000000b","state":"TODO","title":"Dig","checklist":[{"title":"a"},{"title":"b","done":true}]})",
    R"({"type":"task","id":"00000012","parent":"00000011","state":"NEXT","title":"Sow","ranks":{"today":"V"}})",
    R"({"type":"task","id":"00000013","parent":"0000000b","state":"TODO","title":"Water","recur":"+1w","scheduled":"2025-01-06"})",
};
// The archived task names the live section 0000000b as its former parent, so damage to the live
// text can also take away what this line points at.
const char* const kArchive[] = {
    R"({"type":"meta","version":2})",
    R"({"type":"task","id":"00000021","state":"DONE","title":"Rake","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"0000000b"})",
};

// An empty list gives an empty text, not a lone newline. Damage gets there when it drops the line
// of a one-line text.
std::string Join(const std::vector<std::string>& lines) {
  return lines.empty() ? "" : absl::StrCat(absl::StrJoin(lines, "\n"), "\n");
}

std::vector<std::string> Lines(const char* const* lines, size_t n) {
  return std::vector<std::string>(lines, lines + n);
}

// One damage of a library text.
std::string Damage(std::mt19937& rng, std::string text) {
  // A text ending in a newline splits into its lines plus an empty last piece. Dropping that piece
  // lets Join give back the same bytes, and turns an empty text into no lines at all.
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Draws an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0;
  // this is why the cases below test for empty input or add one first.
  auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  static const char* const kPieces[] = {"\"",
                                        "\\",
                                        "{",
                                        "}",
                                        ",",
                                        "null",
                                        "\"00000011\"",
                                        "\"0000000b\"",
                                        "\"parent\":\"00000012\",",
                                        "\xff",
                                        "\xc3",
                                        "\n",
                                        "\"type\":\"section\",",
                                        "\"state\":\"DONE\",",
                                        "\"archived\":\"2025-01-01\","};
  // Some draws change nothing: a byte replaced by itself, the last line swapped with itself, an id
  // crossed with itself or not found. The test accepts this, as it judges the answer and never
  // assumes that a damaged text differs.
  switch (pick(8)) {
    case 0:  // a byte changed
      if (!text.empty()) text[pick(text.size())] = static_cast<char>(rng());
      return text;
    case 1:  // a piece inserted
      text.insert(text.empty() ? 0 : pick(text.size()),
                  kPieces[pick(std::size(kPieces))]);
      return text;
    case 2:  // cut short
      // The length kept is below the full size, so a text that is not empty loses at least its
      // last byte, which may be just the final newline.
      return text.substr(0, text.empty() ? 0 : pick(text.size()));
    case 3:  // a line lost
      if (!lines.empty()) lines.erase(lines.begin() + pick(lines.size()));
      return Join(lines);
    case 4:  // a line doubled
      if (!lines.empty()) {
        const size_t i = pick(lines.size());
        // The inserted value is an element of the same vector, which vector insertion by const
        // reference has to support. For a section or task line the result is two records with one
        // id.
        lines.insert(lines.begin() + i, lines[i]);
      }
      return Join(lines);
    case 5:  // two lines swapped
      if (lines.size() > 1) std::swap(lines[pick(lines.size())], lines.back());
      return Join(lines);
    case 6: {  // an id crossed with another
      const std::string ids[] = {"00000001", "0000000a", "0000000b",
                                 "00000011", "00000012", "00000021"};
      const std::string& from = ids[pick(std::size(ids))];
      const std::string& to = ids[pick(std::size(ids))];
      // The search starts at a random offset, so it may hit an id or a parent. With 00000011
      // turned into 0000000b, Dig's own id becomes a second 0000000b, while the same change in
      // Sow's parent moves Sow under Garden. The added one allows an empty text.
      const size_t at = text.find(from, pick(text.size() + 1));
      if (at != std::string::npos) text.replace(at, from.size(), to);
      return text;
    }
    default:  // a line moved into the other position of a tree
      if (lines.size() > 2) {
        // With the eight live lines, i is 1 to 7. After the erase seven lines remain, so the new
        // position is 1 to 6 and the meta line stays first. Fewer than three lines would leave the
        // second draw an empty range.
        const size_t i = 1 + pick(lines.size() - 1);
        std::string line = lines[i];
        lines.erase(lines.begin() + i);
        lines.insert(lines.begin() + 1 + pick(lines.size() - 1), line);
      }
      return Join(lines);
  }
}

// A valid change of the library: a task retitled, added or archived.
std::vector<std::string> Edit(std::mt19937& rng, std::vector<std::string> live,
                              std::vector<std::string>& archive, int n) {
  // The new live lines are returned, but the archive is changed in place, so a caller must join
  // the archive only after this call.
  switch (rng() % 3) {
    case 0:
      // A one-digit n keeps the id at eight characters: 1 gives 00000031 and 2 gives 00000032, so
      // additions on the two sides do not collide.
      live.push_back(absl::StrCat(R"({"type":"task","id":"0000003)", n,
                                  R"(","parent":"0000000b","state":"TODO",)",
                                  R"("title":"New )", n, "\"}"));
      break;
    case 1:
      live[2] =
          R"({"type":"task","id":"00000014","parent":"00000001","state":"INBOX","title":"Call back"})";
      break;
    default:
      // Erasing and appending belong together: task 00000014 must not be in both files at once.
      live.erase(live.begin() + 2);
      archive.push_back(
          R"({"type":"task","id":"00000014","state":"DONE","title":"Call","closed":"2025-01-04","archived":"2025-01-05","archived_parent":"00000001"})");
      break;
  }
  return live;
}

SyncPair PairOf(std::string live, std::optional<std::string> archive,
                std::mt19937& rng) {
  // The parameters are moved from here, so the revision has to be worked out from the members of
  // the pair.
  SyncPair pair{std::move(live), std::move(archive), ""};
  // Mostly a revision that names the texts, so that the checks behind it
  // are reached.
  pair.Revision = rng() % 5 == 0
                      ? "s1.0"
                      : StoreRevisionForContents(pair.Live, pair.Archive);
  return pair;
}

TEST(SyncDamaged, AnyPairGetsAnAnswerAndFilesStayWhole) {
  const std::vector<std::string> live0 = Lines(kLive, std::size(kLive));
  const std::vector<std::string> archive0 =
      Lines(kArchive, std::size(kArchive));
  // The undamaged texts must validate by themselves; otherwise refusals below would say nothing
  // about the damage.
  for (const std::string& text : {Join(live0), Join(archive0)}) {
    const check::Result found = check::CheckTextWith(text, nullptr);
    ASSERT_TRUE(found.OK())
        << found.Errors.front().Line << ": " << found.Errors.front().Message;
  }
  // One generator with a fixed seed serves all rounds, so a failing round is reached again only by
  // running those before it. An added or removed draw changes every later round.
  std::mt19937 rng(20261218);
  std::map<std::string, int> seen;
  const std::vector<std::string> statuses = {
      "ok",      "no_change",       "store_invalid", "sync_detached", "stale",
      "invalid", "archive_missing", "conflict",      "unavailable"};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> local_archive = archive0;
    std::vector<std::string> remote_archive = archive0;
    const std::string base_live = Join(live0);
    // Both sides start from the same base. They may make the same change, or one may retitle the
    // task that the other archives.
    std::string local_live = Join(Edit(rng, live0, local_archive, 1));
    std::string remote_live = Join(Edit(rng, live0, remote_archive, 2));
    std::optional<std::string> local_arch = Join(local_archive);
    std::optional<std::string> remote_arch = Join(remote_archive);
    std::optional<std::string> base_arch = Join(archive0);
    std::string base_l = base_live;
    // Damage up to three of the texts; the local files now and then.
    const int damages = static_cast<int>(rng() % 4);
    // No damage at all is one of the four draws, so clean merges are covered too. Damage to the
    // same text adds up.
    for (int d = 0; d < damages; ++d) {
      switch (rng() % 7) {
        case 0:
          local_live = Damage(rng, local_live);
          break;
        case 1:
        case 2:
          remote_live = Damage(rng, remote_live);
          break;
        case 3:
          // An absent archive differs from an empty one, so both are tried. An earlier pass may
          // have left none, hence the fallback to an empty text.
          remote_arch =
              rng() % 4 == 0
                  ? std::nullopt
                  : std::optional(Damage(rng, remote_arch.value_or("")));
          break;
        case 4:
          base_l = Damage(rng, base_l);
          break;
        case 5:
          base_arch = rng() % 4 == 0
                          ? std::nullopt
                          : std::optional(Damage(rng, base_arch.value_or("")));
          break;
        default:
          remote_live = Damage(rng, Damage(rng, remote_live));
          break;
      }
    }
    Library lib;
    lib.WriteLive(local_live);
    lib.WriteArchive(*local_arch);
    const Store store = lib.store();
    const journal::Snapshot before = lib.Texts();
    SyncMerge request;
    // Taken from the files after any local damage, so a merge starts with a matching revision.
    request.ExpectedRevision =
        StoreRevisionForContents(before.Org.view(), before.Archive.view());
    if (rng() % 6 != 0) request.Base = PairOf(base_l, base_arch, rng);
    request.Remote = PairOf(remote_live, remote_arch, rng);
    request.ExportOnly = rng() % 10 == 0;

    const SyncResult result = SyncLibrary(store, request);
    const std::string status(StatusText(result.Status));
    ASSERT_NE(std::find(statuses.begin(), statuses.end(), status),
              statuses.end())
        << status;
    ++seen[status];
    const size_t states = internal::journal(store).Load().States.size();
    // "no_change" belongs here as well: it may not write either. A new library has an empty
    // journal, so any state would come from this call.
    if (status != "ok") {
      EXPECT_EQ(lib.Texts(), before) << status;
      EXPECT_EQ(states, 0u) << status;
      continue;
    }
    EXPECT_EQ(lib.Live(), result.Pair.Live);
    EXPECT_EQ(lib.Archive(), result.Pair.Archive);
    // Worked out from the files on disk, not from the answered texts, so that the revision is tied
    // to what was written.
    EXPECT_EQ(result.Pair.Revision,
              StoreRevisionForContents(lib.Live(), lib.Archive()));
    EXPECT_TRUE(check::CheckTextWith(*lib.Live(), nullptr).OK());
    if (lib.Archive()) {
      EXPECT_TRUE(check::CheckTextWith(*lib.Archive(), nullptr).OK());
    }
    // One undo step in a new journal holds two states.
    EXPECT_EQ(states, 2u);
  }
  // The damage reaches every stage: the input checks, the reconciliation
  // and the install.
  for (const char* want : {"ok", "invalid", "conflict", "store_invalid"}) {
    // A status never seen is inserted with count 0 and fails by name.
    EXPECT_GT(seen[want], 0) << want;
  }
}

}  // namespace
}  // namespace zorvil::store
