#include "engine/snapshot.h"

#include <QCoreApplication>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "engine/fields.h"
#include "engine/task_storage.h"

namespace orvanta::engine {
namespace {

using core::optional;
using core::required;
using Text = std::string;
using Texts = std::vector<std::string>;

constexpr std::array<std::string_view, 14> kKeyTexts = {
    "today",
    "timezone",
    "time_format",
    "tasks",
    "sections",
    "projects",
    "views",
    "delegation_modes",
    "delegation_agents",
    "delegation_targets",
    "meta_etag",
    "archive",
    "archive_sections",
    "closed_counts",
};

// A walk up the section tree counts the section and at most 63 ancestors,
// so parent links that loop end it too.
constexpr int kLongestWalk = 64;

// A member whose key must be there but whose value may be null.
std::optional<Text> presentOrNull(const nlohmann::json& object,
                                  const std::string& key) {
  const nlohmann::json* value = core::findMember(object, key);
  if (value == nullptr) {
    throw core::DecodingError(key, core::DecodingError::Problem::kMissing);
  }
  return optional<Text>(object, key);
}

template <typename T>
std::vector<T> listOrEmpty(const nlohmann::json& object,
                           const std::string& key) {
  return optional<std::vector<T>>(object, key).value_or(std::vector<T>{});
}

}  // namespace

UndoLog UndoLog::fromJson(const nlohmann::json& v) {
  return core::decodeFields<UndoLog>(v);
}

ArchivePlan::Block ArchivePlan::Block::fromJson(const nlohmann::json& v) {
  return core::decodeFields<ArchivePlan::Block>(v);
}

ArchivePlan ArchivePlan::fromJson(const nlohmann::json& v) {
  return core::decodeFields<ArchivePlan>(v);
}

std::string_view LibrarySnapshot::text(Key key) {
  return kKeyTexts[static_cast<std::size_t>(key)];
}

std::optional<LibrarySnapshot::Key> LibrarySnapshot::key(
    std::string_view text) {
  const auto it = std::find(kKeyTexts.begin(), kKeyTexts.end(), text);
  if (it == kKeyTexts.end()) return std::nullopt;
  return static_cast<Key>(it - kKeyTexts.begin());
}

LibrarySnapshot::LibrarySnapshot() {
  static const std::shared_ptr<const Data> kEmpty = std::make_shared<Data>();
  data_ = kEmpty;
}

LibrarySnapshot::LibrarySnapshot(std::shared_ptr<const Data> data)
    : data_(std::move(data)) {}

LibrarySnapshot LibrarySnapshot::fromJson(const nlohmann::json& v) {
  const auto key = [](Key k) { return std::string(text(k)); };
  Members m;
  m.today = required<Text>(v, key(Key::kToday));
  m.timezone = required<Text>(v, key(Key::kTimezone));
  m.timeFormat = required<std::int64_t>(v, key(Key::kTimeFormat));
  m.items = required<std::vector<Item>>(v, key(Key::kTasks));
  m.folders = required<std::vector<Folder>>(v, key(Key::kSections));
  m.projects = required<std::vector<Project>>(v, key(Key::kProjects));
  m.views = required<std::map<Text, Perspective>>(v, key(Key::kViews));
  m.modes = required<Texts>(v, key(Key::kDelegationModes));
  m.agents = listOrEmpty<Text>(v, key(Key::kDelegationAgents));
  m.targets = listOrEmpty<DelegationTarget>(v, key(Key::kDelegationTargets));
  m.token = presentOrNull(v, key(Key::kMetaEtag));
  m.archiveLoaded = v.contains(key(Key::kArchive));
  m.closedCounts =
      optional<std::map<Text, std::int64_t>>(v, key(Key::kClosedCounts));
  m.archive = listOrEmpty<Item>(v, key(Key::kArchive));
  m.archiveFolders =
      listOrEmpty<ArchivedSection>(v, key(Key::kArchiveSections));
  return fromMembers(std::move(m));
}

namespace {

// From this many tasks, a snapshot's last owner does not free it in place:
// freeing every text of a large library takes long enough to stall the main
// thread, which drops the old snapshot when a new one arrives.
constexpr std::size_t kFreedOnThePoolFrom = 1'000;

}  // namespace

LibrarySnapshot LibrarySnapshot::fromMembers(Members members) {
  return fromMembers(std::move(members), kLanePlaces);
}

LibrarySnapshot LibrarySnapshot::fromMembers(Members members,
                                             std::size_t placedBelow) {
  const bool large =
      members.items.size() + members.archive.size() >= kFreedOnThePoolFrom;
  std::shared_ptr<Data> data(new Data, [large](const Data* dropped) {
    // Made non-const by fromMembers; the next read may write its tasks
    // into the storage of these.
    const auto drop = [](const Data* owned) {
      keepTaskStorage(const_cast<Data*>(owned)->items);
      delete owned;
    };
    QThreadPool* pool = large && QCoreApplication::instance() != nullptr
                            ? QThreadPool::globalInstance()
                            : nullptr;
    if (pool == nullptr) {
      drop(dropped);
      return;
    }
    pool->start([dropped, drop] { drop(dropped); });
  });
  static_cast<Members&>(*data) = std::move(members);
  data->buildIndexes(std::min(placedBelow, kLanePlaces));
  LibrarySnapshot snapshot(std::move(data));
  snapshot.closedLoaded = true;
  return snapshot;
}

namespace {

std::string_view containerOf(const Item& item) {
  if (item.parentId.has_value()) return *item.parentId;
  if (item.sectionId.has_value()) return *item.sectionId;
  return "root";
}

// Compared as views: a text against a literal would measure the literal
// and call a compare for every task.
bool isClosedState(std::string_view state) {
  return state == "DONE" || state == "CANCELLED";
}

// The members of a brief that its task alone gives.
LibrarySnapshot::Brief ownBrief(const Item& item) {
  LibrarySnapshot::Brief brief;
  brief.hasParent = item.parentId.has_value();
  brief.closed = isClosedState(item.state);
  brief.proposed = std::string_view(item.state) == "PROPOSED";
  brief.archived = item.archived;
  brief.stepped = item.chain.has_value() || item.flow.has_value() ||
                  item.weatherHold.has_value();
  return brief;
}

// The flags of a brief that its task alone gives, as a placing holds them.
LibrarySnapshot::Placing ownPlacing(const Item& item) {
  const LibrarySnapshot::Brief brief = ownBrief(item);
  LibrarySnapshot::Placing placing;
  placing.hasParent = brief.hasParent;
  placing.closed = brief.closed;
  placing.proposed = brief.proposed;
  placing.archived = brief.archived;
  placing.stepped = brief.stepped;
  return placing;
}

// Its indexes among its siblings (all, open, inbox), as the slot of its id
// gives them to a task in `container`; -1 for none.
std::array<std::int32_t, 3> siblingIndexes(std::string_view id,
                                           std::string_view container,
                                           const SiblingOrder& order) {
  if (const auto slot = order.taskSlots.find(id);
      slot != order.taskSlots.end() && slot->second.container == container) {
    return {slot->second.all, slot->second.open.value_or(-1),
            slot->second.inbox.value_or(-1)};
  }
  return {-1, -1, -1};
}

LibrarySnapshot::Brief briefOf(const Item& item, std::string_view id,
                               std::string_view container,
                               const SiblingOrder& order) {
  LibrarySnapshot::Brief brief = ownBrief(item);
  brief.id = id;
  brief.container = container;
  const auto [all, open, inbox] = siblingIndexes(id, container, order);
  brief.all = all;
  brief.open = open;
  brief.inbox = inbox;
  return brief;
}

// The first pass of buildIndexes asks for what it reads of a task a few
// places ahead, in steps: the task's own lines, then the boxes those lines
// point to, then the first rank in its box.
constexpr std::size_t kLinesAhead = 8;
constexpr std::size_t kBoxesAhead = 4;
constexpr std::size_t kNodesAhead = 2;
// And the second pass, for the index entries of a task, and the lanes for
// a task's entries.
constexpr std::size_t kSlotsAhead = 8;
constexpr std::size_t kEntriesAhead = 8;

void prefetchIndexed(const Item& item) {
  // Its id, state, flags, container and boxes of steps lie in its first
  // bytes, up to the weather hold.
  const char* const from = reinterpret_cast<const char*>(&item);
  const char* const to = reinterpret_cast<const char*>(&item.weatherHold + 1);
  for (const char* at = from; at < to; at += 64) __builtin_prefetch(at);
  __builtin_prefetch(to - 1);
  __builtin_prefetch(&item.ranks);
}

void prefetchBoxes(const Item& item) {
  if (item.ranks.has_value()) __builtin_prefetch(&*item.ranks);
  if (item.chain.has_value()) __builtin_prefetch(&item.chain->nextId);
}

void prefetchNodes(const Item& item) {
  if (item.ranks.has_value() && !item.ranks->empty()) {
    __builtin_prefetch(&*item.ranks->begin());
  }
}

}  // namespace

void LibrarySnapshot::Data::buildIndexes(std::size_t placedBelow) {
  TextSet inboxIds;
  if (const auto view = views.find("inbox"); view != views.end()) {
    for (const Grouping& group : view->second.groups) {
      if (group.block != "inbox") continue;
      inboxIds.insert(group.taskIds.begin(), group.taskIds.end());
    }
  }

  // Tasks are large and a large library's do not stay in the cache: one
  // pass reads what every index needs of each, and the rest is built from
  // the packed copies. The index keys view one packed copy of every id, in
  // order, and the briefs one of every container, so that a lookup
  // compares bytes there, not in the task.
  std::vector<std::pair<std::size_t, std::size_t>> containerSpans;
  containerSpans.reserve(items.size());
  idStarts.reserve(items.size() + 1);
  ids.reserve(items.size() * 8);
  texts.reserve(items.size() * 8);
  placings.reserve(items.size());
  TextMap<SectionCounts> own;
  const std::size_t width = items.empty() ? 0 : items.front().id.size();
  bool oneWidth = width != 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A large library's tasks come from memory: what this pass reads of a
    // task a few places on is asked for now.
    if (i + kLinesAhead < items.size()) prefetchIndexed(items[i + kLinesAhead]);
    if (i + kBoxesAhead < items.size()) prefetchBoxes(items[i + kBoxesAhead]);
    if (i + kNodesAhead < items.size()) prefetchNodes(items[i + kNodesAhead]);
    const Item& item = items[i];
    idStarts.push_back(static_cast<std::uint32_t>(ids.size()));
    ids.append(item.id);
    oneWidth = oneWidth && item.id.size() == width;
    const std::string_view container = containerOf(item);
    containerSpans.emplace_back(texts.size(), container.size());
    texts.append(container);
    if (item.chain.has_value()) {
      chainedBefore.try_emplace(item.chain->nextId, &item);
    }
    if (item.ranks.has_value()) {
      for (const auto& [rankKey, rank] : *item.ranks) rankKeys.insert(rankKey);
    }
    placings.push_back(ownPlacing(item));
    countForProgress(item, own);
  }
  idStarts.push_back(static_cast<std::uint32_t>(ids.size()));
  // Placings hold places and text offsets in few bits; a library too large
  // for them has none, and its checks look up ids.
  const bool placed = items.size() < placedBelow &&
                      ids.size() <= std::numeric_limits<std::uint32_t>::max() &&
                      texts.size() <= std::numeric_limits<std::uint32_t>::max();

  indexed.reserve(items.size());
  if (placed) siblingsAt.resize(items.size());
  // Containers are numbered in the order of their first tasks, and every
  // task of one container views that first task's text: checks compare
  // containers and copy them into positions, and one text per container
  // stays in the cache.
  TextMap<std::int32_t> numbers;
  std::vector<SiblingOrder::Task> tasks(items.size());
  const std::string_view packed = texts;
  std::size_t idFrom = 0;
  const auto idOf = [&](std::size_t i) {
    return std::string_view(ids).substr(idStarts[i],
                                        idStarts[i + 1] - idStarts[i]);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The entries a task a few places on will take are asked for now: in a
    // large library each lookup misses the cache.
    if (i + kSlotsAhead < items.size()) {
      const std::size_t ahead = i + kSlotsAhead;
      indexed.prefetch(idOf(ahead));
      numbers.prefetch(packed.substr(containerSpans[ahead].first,
                                     containerSpans[ahead].second));
    }
    // Sized from the packed starts: the task itself has left the cache.
    const std::uint32_t idSize = idStarts[i + 1] - idStarts[i];
    const std::string_view id = std::string_view(ids).substr(idFrom, idSize);
    idFrom += id.size();
    const auto container =
        numbers
            .try_emplace(packed.substr(containerSpans[i].first,
                                       containerSpans[i].second),
                         static_cast<std::int32_t>(numbers.size()))
            .first;
    const auto [entry, first] = indexed.try_emplace(id, &items[i]);
    Placing& placing = placings[i];
    SiblingOrder::Task& task = tasks[i];
    task.id = id;
    task.container = container->first;
    task.containerNumber = container->second;
    task.closed = placing.closed;
    task.proposed = placing.proposed;
    // Only open tasks are listed in the inbox.
    task.inInbox =
        !placing.closed && !placing.proposed && inboxIds.contains(id);
    if (!placed) continue;
    placing.standsForId = first;
    // A task that took its id's entry is found at its own place, without
    // reading the entry back.
    siblingsAt[i].found = static_cast<std::int32_t>(
        first ? i : static_cast<std::size_t>(entry->second - items.data()));
  }
  // Assigning a new list, not {}, hands the unused storage back.
  if (!placed) idStarts = std::vector<std::uint32_t>();
  // Ids of one width, as the engine makes them, are found by place alone.
  if (placed && oneWidth) {
    idWidth = width;
    idStarts = std::vector<std::uint32_t>();
  }
  siblings = SiblingOrder::build(tasks, numbers.size());
  if (placed) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const SiblingOrder::Task& task = tasks[i];
      // A proposal, or a later task with an id already placed, reads the
      // slot of its id.
      const auto [all, open, inbox] =
          task.all < 0 ? siblingIndexes(task.id, task.container, siblings)
                       : std::array{task.all, task.open, task.inbox};
      SiblingsAt& at = siblingsAt[i];
      at.all = all;
      at.open = open;
      at.inbox = inbox;
    }
  } else {
    placings = std::vector<Placing>();
  }

  // Folders are counted per title first, so that each title's folders
  // take one run of a single array.
  const std::size_t count = folders.size();
  folderIndex.reserve(count);
  titleRuns.reserve(count);
  folderLinks.resize(count);
  // Ids and titles are packed in one text, which the index keys view, so
  // that lookups and title walks read few pages. Reserved whole, so the
  // keys stay put.
  std::size_t textSize = 0;
  for (const Folder& folder : folders) {
    textSize += folder.id.size() + folder.title.size();
  }
  folderTexts.reserve(textSize);
  folderTextsAt.resize(count);
  std::vector<std::int32_t> runOf(count);
  std::vector<std::int32_t> sizes;
  for (std::size_t place = 0; place < count; ++place) {
    const Folder& folder = folders[place];
    TextsAt& at = folderTextsAt[place];
    at.id = static_cast<std::uint32_t>(folderTexts.size());
    folderTexts += folder.id;
    at.title = static_cast<std::uint32_t>(folderTexts.size());
    folderTexts += folder.title;
    at.end = static_cast<std::uint32_t>(folderTexts.size());
    const std::string_view id(folderTexts.data() + at.id, folder.id.size());
    folderLinks[place].standsForId =
        folderIndex.try_emplace(id, &folder).second;
    const auto next = static_cast<std::int32_t>(sizes.size());
    const auto [run, added] =
        titleRuns.try_emplace(titleKey(folder.title), next, 0);
    if (added) sizes.push_back(0);
    runOf[place] = run->second.first;
    ++sizes[static_cast<std::size_t>(run->second.first)];
  }
  std::vector<std::int32_t> starts(sizes.size());
  for (std::size_t run = 1; run < sizes.size(); ++run) {
    starts[run] = starts[run - 1] + sizes[run - 1];
  }
  for (auto& [key, run] : titleRuns) {
    const auto at = static_cast<std::size_t>(run.first);
    run = {starts[at], sizes[at]};
  }
  titledFolders.resize(count);
  std::vector<std::int32_t> filled = starts;
  for (std::size_t place = 0; place < count; ++place) {
    const Folder& folder = folders[place];
    FolderLinks& links = folderLinks[place];
    const auto run = static_cast<std::size_t>(runOf[place]);
    links.titled = starts[run];
    links.sharing = sizes[run];
    links.closed = folder.state.has_value();
    if (folder.kind == "projects_root") {
      links.kind = FolderLinks::Kind::kProjectsRoot;
    } else if (folder.kind == "project") {
      links.kind = FolderLinks::Kind::kProject;
    } else if (folder.kind == "area") {
      links.kind = FolderLinks::Kind::kArea;
    } else if (folder.kind == "inbox") {
      links.kind = FolderLinks::Kind::kInbox;
    }
    links.chevron = folder.title.find("\u203a") != std::string::npos;
    titledFolders[static_cast<std::size_t>(filled[run]++)] = &folder;
    if (!folder.parentId.has_value()) continue;
    if (const auto parent = folderIndex.find(*folder.parentId);
        parent != folderIndex.end()) {
      links.parent = static_cast<std::int32_t>(parent->second - folders.data());
    }
  }
  for (const Project& project : projects) {
    if (project.kind == "area") areaIndex.try_emplace(project.id, &project);
  }
  if (placed) placeInLanes(tasks, numbers.size());

  buildProgress(own);
}

void LibrarySnapshot::Data::placeInLanes(
    std::span<const SiblingOrder::Task> tasks, std::size_t containerCount) {
  static_assert(sizeof(Entry) == 4);
  static_assert(sizeof(Placing) == 16);
  // Every place of a library with placings fits an entry, and so do the
  // marks below 0.
  static_assert(Entry{.place = kLanePlaces - 1}.place == kLanePlaces - 1);
  static_assert(Entry{.place = kUnlisted}.place == kUnlisted);
  static_assert(Entry{}.place == -1);
  // The lists are laid out end to end first, each closed by an entry with
  // no task, so that a task's neighbours lie next to its own entry; then
  // each task takes what lies around its entries. Every entry is written
  // by the task that holds its slot, and by any other with that id and
  // container, which writes the same entry.
  struct Laid {
    Entry entry;
    std::uint32_t all = 0;  // the entry's own in the lane of every task
  };
  std::array<std::vector<Laid>, 3> lanes;
  std::vector<std::array<std::size_t, 3>> bases(containerCount);
  std::vector<bool> seen(containerCount);
  containers.resize(containerCount);
  const std::array<const SiblingOrder::Lists*, 3> kinds = {
      &siblings.all, &siblings.open, &siblings.inbox};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::size_t entries = 1;
    for (const auto& [key, list] : *kinds[k]) entries += list.size() + 1;
    lanes[k].reserve(entries);
    lanes[k].emplace_back();
  }
  const auto indexesOf = [this](std::size_t i) {
    const SiblingsAt& at = siblingsAt[i];
    return std::array<std::int32_t, 3>{at.all, at.open, at.inbox};
  };
  // The entries of a task a few places on are asked for ahead, once its
  // container's lists are laid out: a large library's containers take
  // their tasks in turns, so each entry lies far from the last.
  const auto prefetchEntries = [&](std::size_t i) {
    const auto number = static_cast<std::size_t>(tasks[i].containerNumber);
    if (!seen[number]) return;
    const std::array<std::int32_t, 3> own = indexesOf(i);
    for (std::size_t k = 0; k < own.size(); ++k) {
      if (own[k] < 0) continue;
      __builtin_prefetch(
          &lanes[k][bases[number][k] + static_cast<std::size_t>(own[k])]);
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kEntriesAhead < items.size()) prefetchEntries(i + kEntriesAhead);
    const std::string_view key = tasks[i].container;
    const auto number = static_cast<std::size_t>(tasks[i].containerNumber);
    std::array<std::size_t, 3>& base = bases[number];
    if (!seen[number]) {
      seen[number] = true;
      Container& container = containers[number];
      container.textAt = static_cast<std::uint32_t>(key.data() - texts.data());
      container.textSize = static_cast<std::uint32_t>(key.size());
      const auto task = indexed.find(key);
      if (task != indexed.end()) {
        container.at = static_cast<std::int32_t>(task->second - items.data());
      }
      const auto folder = folderIndex.find(key);
      container.open = key == "root" || (folder != folderIndex.end() &&
                                         !folder->second->state.has_value());
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        base[k] = lanes[k].size();
        const auto list = kinds[k]->find(key);
        if (list == kinds[k]->end()) continue;
        lanes[k].resize(lanes[k].size() + list->second.size() + 1);
      }
    }
    Placing& placing = placings[i];
    placing.container = static_cast<std::uint32_t>(number);
    // The task item(id) gives comes first in the order: it is placed
    // already.
    const auto found = static_cast<std::size_t>(
        placing.standsForId ? static_cast<std::int32_t>(i)
                            : siblingsAt[i].found);
    const Placing& task = placings[found];
    const std::array<std::int32_t, 3> own = indexesOf(i);
    for (std::size_t k = 0; k < own.size(); ++k) {
      if (own[k] < 0) continue;
      Laid& laid = lanes[k][base[k] + static_cast<std::size_t>(own[k])];
      Entry& entry = laid.entry;
      entry.place = static_cast<std::int32_t>(found);
      entry.inList = task.container == placing.container;
      // A task of the list has its index in the list of every task.
      if (entry.inList) {
        laid.all = static_cast<std::uint32_t>(
            base[0] + static_cast<std::size_t>(siblingsAt[found].all));
      }
      entry.hasParent = task.hasParent;
      entry.closed = task.closed;
      entry.proposed = task.proposed;
      entry.archived = task.archived;
      entry.stepped = task.stepped;
    }
  }
  allNears.resize(items.size());
  inboxHeld.resize((items.size() + 63) / 64);
  inboxNears.reserve(lanes[2].size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kEntriesAhead < items.size()) prefetchEntries(i + kEntriesAhead);
    Placing& placing = placings[i];
    const std::array<std::size_t, 3>& base = bases[placing.container];
    const std::array<std::int32_t, 3> own = indexesOf(i);
    Held& held = inboxHeld[i / 64];
    if (i % 64 == 0)
      held.before = static_cast<std::uint32_t>(inboxNears.size());
    for (std::size_t k = 0; k < own.size(); ++k) {
      if (own[k] < 0) continue;
      const std::size_t at = base[k] + static_cast<std::size_t>(own[k]);
      Near* lane = &allNears[i];
      if (k == 1) lane = &placing.open;
      if (k == 2) {
        held.places |= std::uint64_t{1} << (i % 64);
        lane = &inboxNears.emplace_back();
      }
      Near& near = *lane;
      near.before = lanes[k][at - 1].entry;
      const Laid& after = lanes[k][at + 1];
      near.after = after.entry;
      if (after.entry.place >= 0 && after.entry.inList) {
        near.afterNext = lanes[0][after.all + 1].entry;
      }
    }
  }
}

void LibrarySnapshot::Data::countForProgress(
    const Item& item, TextMap<SectionCounts>& own) const {
  if (std::string_view(item.state) == "PROPOSED") return;
  const bool isClosed = isClosedState(item.state);
  if (isClosed && closedCounts.has_value()) return;
  if (!item.sectionId.has_value()) return;
  SectionCounts& counts = own[*item.sectionId];
  counts.total += 1;
  if (isClosed) counts.closed += 1;
}

void LibrarySnapshot::Data::buildProgress(TextMap<SectionCounts>& own) {
  // Contributions add up, so each section is walked once with its sums.
  if (closedCounts.has_value()) {
    for (const auto& [section, count] : *closedCounts) {
      SectionCounts& counts = own[section];
      counts.total += static_cast<double>(count);
      counts.closed += static_cast<double>(count);
    }
  }
  if (own.empty()) return;

  TextMap<const std::optional<std::string>*> parents;
  parents.reserve(folders.size());
  for (const Folder& folder : folders) {
    parents.try_emplace(folder.id, &folder.parentId);
  }

  TextMap<SectionCounts> counters;
  for (const auto& [section, counts] : own) {
    std::string_view current = section;
    for (int walked = 0; walked < kLongestWalk; ++walked) {
      SectionCounts& counter = counters[current];
      counter.total += counts.total;
      counter.closed += counts.closed;
      const auto parent = parents.find(current);
      if (parent == parents.end() || !parent->second->has_value()) break;
      current = **parent->second;
    }
  }

  progress.reserve(counters.size());
  for (const auto& [section, counter] : counters) {
    // A section counted only by a closed count of 0 has nothing to show.
    if (!(counter.total > 0)) continue;
    progress.emplace(section,
                     std::clamp(counter.closed / counter.total, 0.0, 1.0));
  }
}

const Item* LibrarySnapshot::item(std::string_view id) const {
  const auto it = data_->indexed.find(id);
  return it == data_->indexed.end() ? nullptr : it->second;
}

LibrarySnapshot::Brief LibrarySnapshot::brief(const Item& item) const {
  const std::vector<Item>& all = data_->items;
  // Pointers of one array compare by address through std::less.
  if (all.empty() || std::less<const Item*>()(&item, all.data()) ||
      !std::less<const Item*>()(&item, all.data() + all.size())) {
    return briefOf(item, item.id, containerOf(item), data_->siblings);
  }
  const auto place = static_cast<std::size_t>(&item - all.data());
  if (!data_->placings.empty()) return briefAt(place);
  // A library without placings: read as any other task, but the task may
  // stand for its id.
  Brief brief = briefOf(item, item.id, containerOf(item), data_->siblings);
  const Item* found = data_->indexed.at(item.id);
  brief.standsForId = found == &item;
  brief.found = static_cast<std::int32_t>(found - all.data());
  return brief;
}

LibrarySnapshot::Brief LibrarySnapshot::briefAt(std::size_t place) const {
  if (data_->placings.empty()) return brief(data_->items[place]);
  const Placing& placing = data_->placings[place];
  const Data::SiblingsAt& indexes = data_->siblingsAt[place];
  const Container& holder = data_->containers[placing.container];
  Brief brief;
  brief.id = idAt(place);
  brief.container = containerText(placing.container);
  brief.containerAt = holder.at;
  brief.hasParent = placing.hasParent;
  brief.closed = placing.closed;
  brief.proposed = placing.proposed;
  brief.archived = placing.archived;
  brief.stepped = placing.stepped;
  brief.containerOpen = holder.open;
  brief.standsForId = placing.standsForId;
  brief.all = indexes.all;
  brief.open = indexes.open;
  brief.inbox = indexes.inbox;
  brief.at = static_cast<std::int32_t>(place);
  brief.found = indexes.found;
  return brief;
}

const LibrarySnapshot::Near& LibrarySnapshot::near(std::size_t place,
                                                   Lane kind) const {
  switch (kind) {
    case Lane::kAll:
      return data_->allNears[place];
    case Lane::kOpen:
      return data_->placings[place].open;
    case Lane::kInbox:
      break;
  }
  return inboxNear(place);
}

const LibrarySnapshot::Near& LibrarySnapshot::inboxNear(
    std::size_t place) const {
  static constexpr Near kUnlistedNear;
  const Data::Held& held = data_->inboxHeld[place / 64];
  const std::uint64_t own = std::uint64_t{1} << (place % 64);
  if ((held.places & own) == 0) return kUnlistedNear;
  return data_
      ->inboxNears[held.before + static_cast<std::uint32_t>(
                                     std::popcount(held.places & (own - 1)))];
}

std::optional<std::size_t> LibrarySnapshot::placeOf(const Item& item) const {
  const std::vector<Item>& all = data_->items;
  if (data_->placings.empty() || std::less<const Item*>()(&item, all.data()) ||
      !std::less<const Item*>()(&item, all.data() + all.size())) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(&item - all.data());
}

const Folder* LibrarySnapshot::folder(std::string_view id) const {
  const auto it = data_->folderIndex.find(id);
  return it == data_->folderIndex.end() ? nullptr : it->second;
}

std::span<const Folder* const> LibrarySnapshot::foldersTitled(
    std::string_view key) const {
  // Abseil's own string_view is the one its text hash takes.
  const auto it =
      data_->titleRuns.find(absl::string_view(key.data(), key.size()));
  if (it == data_->titleRuns.end()) return {};
  return std::span<const Folder* const>(data_->titledFolders)
      .subspan(static_cast<std::size_t>(it->second.first),
               static_cast<std::size_t>(it->second.second));
}

std::span<const Folder* const> LibrarySnapshot::foldersTitledAs(
    std::size_t place) const {
  const FolderLinks& links = data_->folderLinks[place];
  return std::span<const Folder* const>(data_->titledFolders)
      .subspan(static_cast<std::size_t>(links.titled),
               static_cast<std::size_t>(links.sharing));
}

std::optional<std::size_t> LibrarySnapshot::placeOf(
    const Folder& folder) const {
  const std::vector<Folder>& all = data_->folders;
  // Pointers of one array compare by address through std::less.
  if (all.empty() || std::less<const Folder*>()(&folder, all.data()) ||
      !std::less<const Folder*>()(&folder, all.data() + all.size())) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(&folder - all.data());
}

const Project* LibrarySnapshot::area(std::string_view id) const {
  const auto it = data_->areaIndex.find(id);
  return it == data_->areaIndex.end() ? nullptr : it->second;
}

const Item* LibrarySnapshot::chainedBefore(std::string_view id) const {
  const auto it = data_->chainedBefore.find(id);
  return it == data_->chainedBefore.end() ? nullptr : it->second;
}

bool LibrarySnapshot::hasListOrder(std::string_view key) const {
  return data_->rankKeys.contains(key);
}

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string titleKey(std::string_view title) {
  if (!isAscii(title)) {
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
        .toLower()
        .toStdString();
  }
  // QString's lower case of ASCII, without the round trip through UTF-16.
  std::string key(title);
  for (char& c : key) c = asciiLower(c);
  return key;
}

bool sameTitle(std::string_view a, std::string_view b) {
  if (!isAscii(a) || !isAscii(b)) return titleKey(a) == titleKey(b);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace orvanta::engine
