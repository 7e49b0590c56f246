/*
 * Holds titleDepths with appendTitle to the labels that distinctTitles gives for the same folders.
 * Random outlines from a fixed seed compare the two ways folder by folder: the run of folders
 * sharing a title goes to both, and the depth found for a folder is turned into text by
 * appendTitle. A hand-built outline then pins a case where two different paths read the same once
 * joined.
 */
#include "list/section_titles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvanta::list {
namespace {

using engine::Folder;
using engine::LibrarySnapshot;

// Outlines of few folders drawn from small pools, so that titles collide
// in case and in whole paths, ids repeat, parents go missing and climb
// into each other, and some titles hold the chevron labels join with.
LibrarySnapshot tangledOutline(std::mt19937& random) {
  // An outline limited to three titles uses the first three entries, so the order here decides
  // which.
  static const char* const kTitles[] = {
      "Errands",  "Home",      "Work",      "errands",    "ERRANDS", "Project",
      "Area",     "Unfiled",   "unfiled",   "A \u203a B", "A",       "B",
      "x\u203ay", "\u00dcber", "\u00fcber", "B \u203a",   "\u203a A"};
  static const char* const kKinds[] = {"list",          "area",       "project",
                                       "projects_root", "subsection", "inbox"};
  // Gives 0 to count - 1. The count must be at least 1, since 0 - 1 wraps around to the largest
  // size_t.
  const auto pick = [&random](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  LibrarySnapshot::Members members;
  // Some outlines have three titles, so that many folders share one.
  const std::size_t titles = pick(3) == 0 ? 3 : std::size(kTitles);
  const std::size_t count = 1 + pick(titles == 3 ? 80 : 40);
  for (std::size_t i = 0; i < count; ++i) {
    Folder folder;
    // With count folders and count + 2 possible ids, at least two ids stay unused, so a parentId
    // drawn from the same range can name no folder.
    folder.id = "f" + std::to_string(pick(count + 2));
    folder.title = kTitles[pick(titles)];
    folder.kind = kKinds[pick(std::size(kKinds))];
    if (pick(5) != 0) folder.parentId = "f" + std::to_string(pick(count + 2));
    if (pick(6) == 0) folder.state = "DONE";
    members.folders.push_back(std::move(folder));
  }
  return LibrarySnapshot::fromMembers(std::move(members));
}

TEST(SectionTitles, TitleRunsLabelFoldersAsTheirJoinedTextsDo) {
  std::mt19937 random(77);
  for (int round = 0; round < 400; ++round) {
    const LibrarySnapshot library = tangledOutline(random);
    const std::vector<Folder>& folders = library.folders();
    for (std::size_t place = 0; place < folders.size(); ++place) {
      const std::span<const Folder* const> run = library.foldersTitledAs(place);
      const bool unfiled = engine::sameTitle(folders[place].title, "Unfiled");
      std::vector<TitleEntry> entries;
      for (const Folder* folder : run) {
        entries.push_back({folder->title, folder->id, folder});
      }
      // Comes last and gets no depth: depths has one element per folder of the run.
      if (unfiled) entries.push_back({"Unfiled", std::nullopt});
      const std::vector<std::string> expected =
          distinctTitles(library, entries);

      // Starts at 99, above the 80 folders an outline can hold, so a depth left unwritten is not
      // one a folder could take.
      std::vector<std::size_t> depths(run.size(), 99);
      titleDepths(library, run, unfiled, depths);
      const auto at = std::find(run.begin(), run.end(), &folders[place]);
      ASSERT_NE(at, run.end());
      const auto index = static_cast<std::size_t>(at - run.begin());
      // The leading ">" shows that appendTitle adds to the text and keeps what it held.
      std::string label = ">";
      appendTitle(library, place, depths[index], label);
      ASSERT_EQ(label, ">" + expected[index])
          << "round " << round << ", folder " << place;
    }
  }

  // A parent titled "A \u203a B" reads as the two parents A and B once
  // joined: Y meets X only by its joined text, and both go one deeper.
  LibrarySnapshot::Members members;
  const auto add = [&members](const char* id, const char* title,
                              std::optional<std::string> parent) {
    Folder folder;
    folder.id = id;
    folder.title = title;
    folder.kind = "list";
    folder.parentId = std::move(parent);
    members.folders.push_back(std::move(folder));
  };
  add("P", "P", std::nullopt);
  add("AB", "A \u203a B", "P");
  add("X", "T", "AB");
  add("Q", "Q", std::nullopt);
  add("A", "A", "Q");
  add("B", "B", "A");
  add("Y", "T", "B");
  add("C", "C", std::nullopt);
  add("B2", "B", "C");
  add("Z", "T", "B2");
  const LibrarySnapshot joined =
      LibrarySnapshot::fromMembers(std::move(members));
  const std::size_t x = 2;
  const std::span<const Folder* const> run = joined.foldersTitledAs(x);
  ASSERT_EQ(run.size(), 3u);
  std::vector<std::size_t> depths(run.size());
  titleDepths(joined, run, false, depths);
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < run.size(); ++i) {
    appendTitle(joined, *joined.placeOf(*run[i]), depths[i],
                labels.emplace_back());
  }
  // One ancestor gives X "A › B" but Y and Z both "B". Two give Z "C › B", while Y now reads "A ›
  // B" like X, so X goes to two and Y to three.
  EXPECT_EQ(labels, (std::vector<std::string>{"T \u00b7 P \u203a A \u203a B",
                                              "T \u00b7 Q \u203a A \u203a B",
                                              "T \u00b7 C \u203a B"}));
}

}  // namespace
}  // namespace orvanta::list
