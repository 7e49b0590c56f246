#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "engine/sibling_order.h"
#include "engine/text_keys.h"

namespace orvanta::engine {

// The head of the undo history.
struct UndoLog {
  std::optional<std::string> undo;  // label of the step undo would revert
  std::optional<std::string> redo;
  std::string storeRevision;

  [[nodiscard]] static UndoLog fromJson(const nlohmann::json& value);
  friend bool operator==(const UndoLog&, const UndoLog&) = default;
};

// The engine's preview of an archive run.
struct ArchivePlan {
  // A closed root that still holds tasks in other states.
  struct Block {
    std::string rootId;
    std::string rootTitle;
    std::vector<std::string> openTitles;  // in step with openIds
    std::vector<std::string> openIds;

    [[nodiscard]] static Block fromJson(const nlohmann::json& value);
    friend bool operator==(const Block&, const Block&) = default;
  };

  std::int64_t records = 0;
  std::vector<std::string> candidateIds;
  std::string fingerprint;  // sent back to confirm the run
  std::vector<Block> blocked;

  [[nodiscard]] static ArchivePlan fromJson(const nlohmann::json& value);
  friend bool operator==(const ArchivePlan&, const ArchivePlan&) = default;
};

// The whole library as the app holds it at one moment, with indexes built
// once when the engine's snapshot document is decoded. The decoded members
// and the indexes never change; copies share them. Only the members the
// snapshot reader fills in afterwards are settable.
class LibrarySnapshot {
 public:
  // The members of the snapshot document.
  enum class Key {
    kToday,
    kTimezone,
    kTimeFormat,
    kTasks,
    kSections,
    kProjects,
    kViews,
    kDelegationModes,
    kDelegationAgents,
    kDelegationTargets,
    kMetaEtag,
    kArchive,
    kArchiveSections,
    kClosedCounts,
  };
  // The member's name in the document, such as "time_format".
  [[nodiscard]] static std::string_view text(Key key);
  // The key a member name stands for; none for any other text.
  [[nodiscard]] static std::optional<Key> key(std::string_view text);

  // The snapshot before the first read: empty texts, lists and maps, a
  // 12-hour clock, no history or token, every flag false.
  LibrarySnapshot();
  [[nodiscard]] static LibrarySnapshot empty() { return {}; }

  // Decodes the engine's snapshot document and builds every index. Throws
  // core::DecodingError naming the first member that is missing or
  // malformed, such as "tasks[0].revision".
  [[nodiscard]] static LibrarySnapshot fromJson(const nlohmann::json& value);

  // The members of the document as a decoder reads them.
  struct Members {
    std::string timezone;
    std::int64_t timeFormat = 12;
    std::vector<Item> items;
    std::vector<Folder> folders;
    std::vector<Project> projects;
    std::map<std::string, Perspective> views;
    std::string today;
    std::vector<std::string> modes;
    std::optional<std::string> token;
    std::vector<Item> archive;
    std::vector<ArchivedSection> archiveFolders;
    bool archiveLoaded = false;
    std::vector<std::string> agents;
    std::vector<DelegationTarget> targets;
    std::optional<std::map<std::string, std::int64_t>> closedCounts;
  };
  // The snapshot of decoded members, with every index built and
  // closedLoaded set, as fromJson answers it.
  [[nodiscard]] static LibrarySnapshot fromMembers(Members members);
  // The same with placings only for a library of fewer than `placedBelow`
  // tasks (kLanePlaces for fromMembers), so that the checks of a library
  // too large for them can be tried on a small one.
  [[nodiscard]] static LibrarySnapshot fromMembers(Members members,
                                                   std::size_t placedBelow);

  [[nodiscard]] const std::string& timezone() const { return data_->timezone; }
  [[nodiscard]] std::int64_t timeFormat() const { return data_->timeFormat; }
  // The live tasks in the engine's order.
  [[nodiscard]] const std::vector<Item>& items() const { return data_->items; }
  [[nodiscard]] const std::vector<Folder>& folders() const {
    return data_->folders;
  }
  [[nodiscard]] const std::vector<Project>& projects() const {
    return data_->projects;
  }
  [[nodiscard]] const std::map<std::string, Perspective>& views() const {
    return data_->views;
  }
  // The engine's current day, "YYYY-MM-DD" in its time zone.
  [[nodiscard]] const std::string& today() const { return data_->today; }
  [[nodiscard]] const std::vector<std::string>& modes() const {
    return data_->modes;
  }
  // The entity tag of the engine's meta document at the time of the read.
  [[nodiscard]] const std::optional<std::string>& token() const {
    return data_->token;
  }
  // The live tasks by id; the first of two tasks with one id wins.
  [[nodiscard]] const TextMap<const Item*>& indexed() const {
    return data_->indexed;
  }
  // The live task with `id`, or null.
  [[nodiscard]] const Item* item(std::string_view id) const;
  // The first live task, in the engine's order, whose chain's next task is
  // `id`, or null.
  [[nodiscard]] const Item* chainedBefore(std::string_view id) const;
  // The live section with `id`, or null; the first of two with one id wins.
  [[nodiscard]] const Folder* folder(std::string_view id) const;
  // The live sections, in order, whose titleKey is `key`.
  [[nodiscard]] std::span<const Folder* const> foldersTitled(
      std::string_view key) const;

  // What title and tree walks read of the folder at a place of folders(),
  // packed apart from the folders so that walks over many of them stay in
  // few pages.
  struct FolderLinks {
    // The kinds that title walks and destinations tell apart.
    enum class Kind : std::uint8_t {
      kOther,
      kProjectsRoot,
      kProject,
      kArea,
      kInbox
    };
    std::int32_t parent = -1;  // the place of folder(parentId), -1 for none
    std::int32_t titled = 0;   // where foldersTitledAs starts in one array
    std::int32_t sharing = 0;  // folders with its titleKey, itself included
    bool standsForId = false;  // folder(id) gives this very folder
    bool closed = false;       // it has a state
    // Its title holds the "\u203a" that title paths are joined with.
    bool chevron = false;
    Kind kind = Kind::kOther;
  };
  // In step with folders().
  [[nodiscard]] const std::vector<FolderLinks>& folderLinks() const {
    return data_->folderLinks;
  }
  // The id and the title of the folder at `place`, which is below
  // folders().size(), packed with those of the other folders.
  [[nodiscard]] std::string_view folderIdAt(std::size_t place) const {
    const TextsAt& at = data_->folderTextsAt[place];
    return {data_->folderTexts.data() + at.id, at.title - at.id};
  }
  [[nodiscard]] std::string_view folderTitleAt(std::size_t place) const {
    const TextsAt& at = data_->folderTextsAt[place];
    return {data_->folderTexts.data() + at.title, at.end - at.title};
  }
  // foldersTitled of the titleKey of the folder at `place`, which is below
  // folders().size().
  [[nodiscard]] std::span<const Folder* const> foldersTitledAs(
      std::size_t place) const;
  // The place in folders() of one of them; none for any other folder.
  [[nodiscard]] std::optional<std::size_t> placeOf(const Folder& folder) const;
  // The first project row of kind "area" with `id`, or null.
  [[nodiscard]] const Project* area(std::string_view id) const;

  // What the position checks read of a task they look up. For one of
  // items() it is put together from the packed members below; its texts
  // live as long as the snapshot's data (or, for a task that is not one of
  // items(), as long as that task).
  struct Brief {
    std::string_view id;
    // The parent task, else the section, else "root"; for one of items(),
    // one text for every task of that container.
    std::string_view container;
    // Only for one of items(), so that checks over many of them follow
    // places instead of looking up ids; -1 (and false) for any other task.
    std::int32_t containerAt = -1;  // the place of item(container)
    bool hasParent = false;         // the container is its parent task
    bool closed = false;            // DONE or CANCELLED
    bool proposed = false;
    bool archived = false;
    bool stepped = false;  // it has a chain, a flow or a weather hold
    // The container is "root" or an open section of folder() (only for
    // one of items()).
    bool containerOpen = false;
    bool standsForId = false;  // item(id) gives this very task
    // Its indexes in its container's lists of siblings() (all, open and
    // inbox), as its slot gives them to a task with its id and container;
    // -1 for none.
    std::int32_t all = -1;
    std::int32_t open = -1;
    std::int32_t inbox = -1;
    // Only for one of items(), as containerAt: its own place and that of
    // item(id). In a library without placings, `at` is -1 too.
    std::int32_t at = -1;
    std::int32_t found = -1;
  };
  // One task of a list of siblings() as the position checks read it: the
  // place of item(id) of its id and that task's flags.
  struct Entry {
    // -1 for no task, where the list ends; kUnlisted in Near::before of a
    // task its list does not hold. Places fit in 26 bits: a library of
    // kLanePlaces tasks or more gets no placings.
    std::int32_t place : 26 = -1;
    bool inList : 1 = false;     // that task's container is the list's
    bool hasParent : 1 = false;  // as that task's brief
    bool closed : 1 = false;
    bool proposed : 1 = false;
    bool archived : 1 = false;
    bool stepped : 1 = false;
  };
  static constexpr std::int32_t kUnlisted = -2;
  static constexpr std::size_t kLanePlaces = std::size_t{1} << 25;
  // The lists of siblings() a task can be read in: every task, the open
  // ones, the open ones of the inbox.
  enum class Lane { kAll, kOpen, kInbox };
  // What moves read around a task in one of its container's lists: the
  // tasks next to its own, and the task after the next one in the list of
  // every task (none when the next one is of another container). Kept
  // beside the task, so that a walk over many tasks in the snapshot's
  // order reads them in that order too, whatever containers they are of.
  struct Near {
    Entry before{.place = kUnlisted};
    Entry after;
    Entry afterNext;
    [[nodiscard]] bool listed() const { return before.place != kUnlisted; }
  };
  // What a walk over many of items() reads of each, in step with them: the
  // flags of its brief, its container's number and what lies around it in
  // the list of open tasks, which lists show unless closed tasks are shown.
  // What lies around it in the list of every task and in the inbox's, which
  // few tasks are in, is kept apart (near()). Only in a library with
  // placings.
  struct Placing {
    // Of containers(); there are fewer containers than tasks.
    std::uint32_t container : 26 = 0;
    bool hasParent : 1 = false;
    bool closed : 1 = false;
    bool proposed : 1 = false;
    bool archived : 1 = false;
    bool stepped : 1 = false;
    bool standsForId : 1 = false;
    Near open;
  };
  // One text that tasks of items() have as their container, numbered in
  // the order of its first task.
  struct Container {
    std::uint32_t textAt = 0;  // in the snapshot's packed texts
    std::uint32_t textSize = 0;
    std::int32_t at = -1;  // the place of item(text), -1 for none
    bool open = false;     // "root" or an open section of folder()
  };
  // The id of items()[place], from the ids packed in the snapshot's order.
  [[nodiscard]] std::string_view idAt(std::size_t place) const {
    if (const std::size_t width = data_->idWidth; width != 0) {
      return {data_->ids.data() + place * width, width};
    }
    const std::vector<std::uint32_t>& starts = data_->idStarts;
    return {data_->ids.data() + starts[place],
            starts[place + 1] - starts[place]};
  }
  [[nodiscard]] Brief brief(const Item& item) const;
  // The brief of items()[place].
  [[nodiscard]] Brief briefAt(std::size_t place) const;
  // The place in items() of one of them in a library with placings; none
  // for any other task, and in a library without placings.
  [[nodiscard]] std::optional<std::size_t> placeOf(const Item& item) const;
  // Of items()[place] in a library with placings.
  [[nodiscard]] const Placing& placingAt(std::size_t place) const {
    return data_->placings[place];
  }
  // What lies around items()[place] in one lane, in a library with
  // placings; not listed() where the lane does not hold it.
  [[nodiscard]] const Near& near(std::size_t place, Lane kind) const;
  // near() of the lane of every task, and of the inbox's.
  [[nodiscard]] const Near& allNear(std::size_t place) const {
    return data_->allNears[place];
  }
  [[nodiscard]] const Near& inboxNear(std::size_t place) const;
  // The place of item(id) for the task at `place` in a library with
  // placings: its own when it stands for its id.
  [[nodiscard]] std::int32_t foundAt(std::size_t place) const {
    return data_->placings[place].standsForId ? static_cast<std::int32_t>(place)
                                              : data_->siblingsAt[place].found;
  }
  [[nodiscard]] const Container& container(std::uint32_t number) const {
    return data_->containers[number];
  }
  [[nodiscard]] std::string_view containerText(std::uint32_t number) const {
    const Container& at = data_->containers[number];
    return {data_->texts.data() + at.textAt, at.textSize};
  }
  [[nodiscard]] const SiblingOrder& siblings() const { return data_->siblings; }
  [[nodiscard]] const std::vector<Item>& archive() const {
    return data_->archive;
  }
  [[nodiscard]] const std::vector<ArchivedSection>& archiveFolders() const {
    return data_->archiveFolders;
  }
  // The document had an "archive" member, even a null one.
  [[nodiscard]] bool archiveLoaded() const { return data_->archiveLoaded; }
  // Per section, the share of closed tasks among the tasks (proposals
  // aside) of the section and the sections beneath it, 0 to 1. Sections
  // that hold no task have no entry.
  [[nodiscard]] const absl::flat_hash_map<std::string, double>& progress()
      const {
    return data_->progress;
  }
  [[nodiscard]] const std::vector<std::string>& agents() const {
    return data_->agents;
  }
  [[nodiscard]] const std::vector<DelegationTarget>& targets() const {
    return data_->targets;
  }
  // Per section, the engine's count of live done and cancelled tasks.
  [[nodiscard]] const std::optional<std::map<std::string, std::int64_t>>&
  closedCounts() const {
    return data_->closedCounts;
  }

  // Whether some live task has a rank for the list `key` ("inbox",
  // "outline", "folder:" and a section id...).
  [[nodiscard]] bool hasListOrder(std::string_view key) const;

  // Filled in by the snapshot reader.
  std::optional<UndoLog> history;
  bool areaProjects = false;
  bool approveDelegate = false;
  bool namedAgents = false;
  // `items` holds every closed task; true after decoding.
  bool closedLoaded = false;

 private:
  // Where a folder's id and title start in one text, and where its title
  // ends.
  struct TextsAt {
    std::uint32_t id = 0;
    std::uint32_t title = 0;
    std::uint32_t end = 0;
  };
  struct Data : Members {
    TextMap<const Item*> indexed;
    TextMap<const Item*> chainedBefore;
    // Keyed by views into folderTexts.
    TextMap<const Folder*> folderIndex;
    std::string folderTexts;             // each folder's id, then its title
    std::vector<TextsAt> folderTextsAt;  // in step with folders
    // Each title's folders in order, one title after another; the map
    // gives a title's start and count there.
    std::vector<const Folder*> titledFolders;
    absl::flat_hash_map<std::string, std::pair<std::int32_t, std::int32_t>>
        titleRuns;
    std::vector<FolderLinks> folderLinks;  // in step with folders
    TextMap<const Project*> areaIndex;
    SiblingOrder siblings;
    absl::flat_hash_map<std::string, double> progress;
    TextSet rankKeys;  // keys of items' ranks
    std::string ids;  // every task's id in order, which the keys view
    // In step with items, and its end; none where every id has idWidth
    // bytes.
    std::vector<std::uint32_t> idStarts;
    std::size_t idWidth = 0;
    std::string texts;  // the containers the briefs view
    // The members of the briefs of items() that walks over many of them do
    // not read; in step with items in a library with lanes, as placings.
    struct SiblingsAt {
      std::int32_t all = -1;
      std::int32_t open = -1;
      std::int32_t inbox = -1;
      std::int32_t found = -1;
    };
    std::vector<SiblingsAt> siblingsAt;
    std::vector<Placing> placings;
    std::vector<Near> allNears;  // in step with placings
    std::vector<Container> containers;
    // Which places the inbox lane holds, 64 to a word, each word with the
    // count of those held before it: that count and the held places below
    // a place within its word give its entry of inboxNears, which are in
    // the snapshot's order.
    struct Held {
      std::uint64_t places = 0;
      std::uint32_t before = 0;
    };
    std::vector<Held> inboxHeld;
    std::vector<Near> inboxNears;

    // Tasks and closed counts of one section, for its progress.
    struct SectionCounts {
      double total = 0;
      double closed = 0;
    };

    void buildIndexes(std::size_t placedBelow);
    // The containers and what placings hold of the lanes, from the tasks
    // the sibling order was built from, of `containerCount` containers.
    void placeInLanes(std::span<const SiblingOrder::Task> tasks,
                      std::size_t containerCount);
    void countForProgress(const Item& item, TextMap<SectionCounts>& own) const;
    void buildProgress(TextMap<SectionCounts>& own);
  };

  explicit LibrarySnapshot(std::shared_ptr<const Data> data);

  std::shared_ptr<const Data> data_;
};

// The form titles of sections are compared in: lower-cased (the full
// Unicode mapping, locale-free). Any thread.
[[nodiscard]] std::string titleKey(std::string_view title);
// Whether two titles have one titleKey; ASCII titles are compared in place.
[[nodiscard]] bool sameTitle(std::string_view a, std::string_view b);

// The snapshot of the engine's snapshot document (LibrarySnapshot::fromJson).
[[nodiscard]] inline LibrarySnapshot decodeSnapshot(
    const nlohmann::json& document) {
  return LibrarySnapshot::fromJson(document);
}

}  // namespace orvanta::engine
