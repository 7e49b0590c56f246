// Planning a read file against the library: the destination, the walk that
// finds where each item goes and what it repeats, the loss sums, the token
// and the trial build whose reports become the items' outcomes.
#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "checklist/checklist.h"
#include "importer/plan.h"
#include "json/quote.h"
#include "outline/outline.h"
#include "pool/pool.h"
#include "recur/humanize.h"

namespace zorvil::importer {
namespace {

constexpr std::string_view kNextAssumption =
    "these dates assume the task is completed on the day each one comes due, "
    "the first of them today; completing it earlier or later moves every date "
    "after it";

Refusal unknownDestination(std::string message) {
  return Refusal{std::string(kUnknownDestination), std::move(message), 0};
}

bool eightHex(std::string_view id) {
  if (id.size() != 8) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const absl::string_view t =
      absl::StripAsciiWhitespace(absl::string_view(text.data(), text.size()));
  return {t.data(), t.size()};
}

bool topLevel(const record::Record& r) {
  auto parent = r.Get("parent");
  return !parent || *parent == "null" || *parent == "false";
}

bool areaOrRoot(const record::Record& r, std::string_view root) {
  const std::string_view kind = outline::TopKind(r, root);
  return kind == outline::kArea || kind == outline::kProjectsRoot;
}

// The state a task shows before any fill: finished, or filed by the plan.
std::string taskState(const node& item, bool inbox, bool hasParent) {
  if (item.Cancelled) return "CANCELLED";
  if (item.Completed) return "DONE";
  if (!inbox || hasParent || item.Start || item.Due || item.Unfiled) {
    return "TODO";
  }
  return "INBOX";
}

// Texts kept as long as one planning, in blocks that never move: views of
// them can key maps, and a large file costs a few allocations instead of
// one or two per item.
class textArena {
 public:
  absl::string_view keep(std::string_view text) {
    if (blocks_.empty() || size_ - used_ < text.size()) {
      size_ = std::max(kBlock, text.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return absl::string_view(at, text.size());
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t size_ = 0;
  size_t used_ = 0;
};

// The working maps and the place rules of one planning.
class walker {
 public:
  walker(const Source& source, const std::vector<record::Record>& live,
         const std::vector<record::Record>& archive, importer::Plan& plan)
      : source_(source),
        live_(live),
        index_(indexLibrary(live, archive)),
        plan_(plan) {}

  ~walker() {
    // A working text or two per item: freed off this thread.
    pool::FreeLater(std::make_tuple(std::move(normals_), std::move(texts_),
                                    std::move(occurrences_)));
  }

  std::optional<Refusal> destination();
  std::optional<Refusal> walk();
  // Each entry's view and the source keys left for after the walk; the
  // entries' other fields are only read meanwhile.
  void finish();
  const library& index() const { return index_; }

 private:
  // What planning keeps of an entry besides the entry itself.
  struct extra {
    absl::string_view Normal;  // the normal title, kept in normals_
    // The text of a source key hashed after the walk, kept in texts_.
    absl::string_view Keyed;
    bool HasVerdict = false;
  };

  std::optional<Refusal> visit(const node& item, int parent);
  // Every item's normal title, in the order the walk visits them.
  void normalTitles(const std::vector<const node*>& items);
  // The joined text a path source key is the hash of.
  std::string& pathText(int at, bool toTop);
  int lineage(int parent) const;
  bool inNameScope(const node& item, int parent, bool toTop) const;

  const Source& source_;
  const std::vector<record::Record>& live_;
  library index_;
  importer::Plan& plan_;
  textArena texts_;
  std::vector<std::string> normals_;  // never resized during the walk
  std::vector<extra> extras_;
  std::string scope_;
  bool topProjects_ = true;
  // Reused by pathKey: the text it hashes and the entries of the path.
  std::string keyText_;
  std::string titleKey_;  // the visited item's
  std::vector<int> path_;

  absl::flat_hash_map<absl::string_view, int> occurrences_;  // in texts_
  absl::flat_hash_map<std::string, int> nativeSeen_;
  absl::flat_hash_map<std::pair<int, std::string>, int> titlesSeen_;
  absl::flat_hash_map<std::string, int> fills_;
  absl::flat_hash_map<std::string, int> newNames_;
};

std::optional<Refusal> walker::destination() {
  Proposal& p = plan_.Proposal;
  const internal::document& doc = *source_.Doc;
  const std::string& into = source_.Options.Into;
  const std::string root = outline::RootID(live_);
  p.Destination.Default = into.empty();
  if (!into.empty()) {
    auto found = index_.ByID.find(into);
    if (!eightHex(into) || found == index_.ByID.end() ||
        found->second->String("type") != "section") {
      return unknownDestination(
          "the destination is not a project or section in this library");
    }
    const record::Record& section = *found->second;
    if (!index_.hosts(into)) {
      return unknownDestination(
          "the destination is closed; reopen it or choose another");
    }
    bool explicitProject = false;
    for (const auto& item : doc.Roots) {
      if (item->Area) {
        return unknownDestination(
            "the file has areas, and an area belongs at the top level; "
            "import it without a destination");
      }
      explicitProject = explicitProject || item->ExplicitProject;
    }
    if (explicitProject && !(topLevel(section) && areaOrRoot(section, root))) {
      return unknownDestination(
          "the file has projects, and a project goes in an area or under "
          "Projects; choose one of those as the destination");
    }
    plan_.Tasks = plan_.Projects = into;
    const std::string title = section.String("title");
    p.Destination.Tasks = p.Destination.Projects = Place{into, title, true};
    plan_.Inbox = section.String("parent").empty() &&
                  internal::normalTitle(title) == "inbox";
    scope_ = into;
  } else {
    auto place = [this](std::string_view word, std::string_view fallback,
                        std::string& id, Place& shown) {
      shown = Place{"", std::string(fallback), false};
      auto top = index_.Children.find("");
      if (top == index_.Children.end()) return;
      auto found = top->second.find(titleKey(true, word));
      if (found == top->second.end()) return;
      id = found->second;
      shown = Place{id, index_.ByID.at(id)->String("title"), true};
    };
    place("inbox", "Inbox", plan_.Tasks, p.Destination.Tasks);
    place("projects", "Projects", plan_.Projects, p.Destination.Projects);
    plan_.Inbox = true;
    scope_ = "default";
  }
  if (!plan_.Projects.empty()) {
    auto found = index_.ByID.find(plan_.Projects);
    topProjects_ = found != index_.ByID.end() && topLevel(*found->second) &&
                   areaOrRoot(*found->second, root);
  }
  return std::nullopt;
}

// What the source key of an item without a native id is the hash of: the
// format, "path", the scope ("root" at the top), the normal titles from the
// top down to the item, and how often that path came before, joined by zero
// bytes.
std::string& walker::pathText(int at, bool toTop) {
  std::string& text = keyText_;
  text.clear();
  text.append(plan_.Format);
  text.append(std::string_view("\0path\0", 6));
  // The count of a path at the top is kept apart: its key starts at "root".
  const size_t counted = text.size();
  text.append(toTop ? std::string_view("root") : std::string_view(scope_));
  text.push_back('\0');
  const size_t pathAt = text.size();
  path_.clear();
  for (int i = at; i != kNone; i = plan_.Entries[i].Parent) path_.push_back(i);
  for (size_t k = path_.size(); k-- > 0;) {
    const absl::string_view normal = extras_[path_[k]].Normal;
    text.append(normal.data(), normal.size());
    if (k > 0) text.push_back('\0');
  }
  const size_t from = toTop ? counted : pathAt;
  const absl::string_view occurrence(text.data() + from, text.size() - from);
  // A path seen for the first time is kept for the map; the text changes.
  const auto seen =
      occurrences_.lazy_emplace(occurrence, [&](const auto& make) {
        make(texts_.keep({occurrence.data(), occurrence.size()}), 0);
      });
  text.push_back('\0');
  absl::StrAppend(&text, ++seen->second);
  return text;
}

int walker::lineage(int parent) const {
  if (parent == kNone) return kNone;
  int end = parent;
  while (plan_.Entries[end].Twin != kNone) end = plan_.Entries[end].Twin;
  return end;
}

bool walker::inNameScope(const node& item, int parent, bool toTop) const {
  if (!item.Project || item.Heading) return false;
  if (item.Area) return toTop;
  if (parent != kNone) return plan_.Entries[parent].Node->Area;
  return topProjects_;
}

void walker::normalTitles(const std::vector<const node*>& items) {
  normals_.resize(items.size());
  pool::ParallelFor(items.size(), [&](size_t k) {
    normals_[k] = internal::normalTitle(items[k]->Title);
  });
}

std::optional<Refusal> walker::walk() {
  const internal::document& doc = *source_.Doc;
  // Nearly every item has a path of its own.
  extras_.reserve(plan_.Entries.capacity());
  occurrences_.reserve(plan_.Entries.capacity());
  // Items to visit with their parent entry; children go on in reverse so
  // that they come off in file order.
  std::vector<std::pair<const node*, int>> stack;
  auto roots = [&] {
    for (size_t k = doc.Roots.size(); k-- > 0;) {
      stack.emplace_back(doc.Roots[k], kNone);
    }
  };
  // The items in the walk's order, for their titles to be made normal
  // beforehand on the pool.
  std::vector<const node*> order;
  order.reserve(plan_.Entries.capacity());
  roots();
  while (!stack.empty()) {
    const node* item = stack.back().first;
    stack.pop_back();
    order.push_back(item);
    for (size_t k = item->Children.size(); k-- > 0;) {
      stack.emplace_back(item->Children[k], kNone);
    }
  }
  normalTitles(order);
  roots();
  while (!stack.empty()) {
    auto [item, parent] = stack.back();
    stack.pop_back();
    if (std::optional<Refusal> refused = visit(*item, parent)) return refused;
    const int here = static_cast<int>(plan_.Entries.size()) - 1;
    for (size_t k = item->Children.size(); k-- > 0;) {
      stack.emplace_back(item->Children[k], here);
    }
  }
  return std::nullopt;
}

void walker::finish() {
  const std::string& format = plan_.Format;
  pool::ParallelFor(plan_.Entries.size(), [&](size_t k) {
    entry& e = plan_.Entries[k];
    Item& view = plan_.Proposal.Items[k];
    plan_.view(e, e.Node->Project ? "project" : "task", view);
    if (e.Fill) {
      view.Fills = Fill{e.Fill->ID, e.Fill->Sets, e.Fill->Kept};
      view.Losses.insert(view.Losses.end(), e.Fill->Losses.begin(),
                         e.Fill->Losses.end());
    }
    const absl::string_view keyed = extras_[k].Keyed;
    if (!keyed.empty()) {
      e.SourceKey = hashJoined({keyed.data(), keyed.size()});
      view.SourceID = absl::StrCat(format, ":", e.SourceKey);
    }
  });
}

std::optional<Refusal> walker::visit(const node& item, int parent) {
  const std::string& format = plan_.Format;
  // 1. Entry.
  const int at = static_cast<int>(plan_.Entries.size());
  entry& e = plan_.Entries.emplace_back();
  e.Node = &item;
  e.Parent = parent;
  e.Index = at;
  e.Ref = absl::StrCat(at + 1);
  extras_.push_back(extra{normals_[at], {}, false});
  const absl::string_view normal = extras_.back().Normal;
  // 2. Depth.
  const int handed = parent == kNone ? 0 : plan_.Entries[parent].Depth;
  e.Depth = item.Project ? handed : handed + 1;
  if (!item.Project && e.Depth > 1 && e.Depth > plan_.Env.MaxDepth) {
    return internal::tooDeep(item, e.Depth, plan_.Env.MaxDepth);
  }
  // 4. View, made in its place among the items; its fields are filled
  // after the walk on the pool.
  Item& view = plan_.Proposal.Items.emplace_back();
  // 5. Top-level placement.
  const bool toTop =
      parent == kNone && (item.Area || item.Unfiled) && plan_.RootAllowed;
  // 6. Host place.
  std::optional<std::string> hostPlace;
  if (parent != kNone) {
    if (!plan_.Entries[parent].Host.empty()) {
      hostPlace = plan_.Entries[parent].Host;
    }
  } else if (toTop) {
    hostPlace = "";
  } else {
    const std::string& id = item.Project ? plan_.Projects : plan_.Tasks;
    if (!id.empty()) hostPlace = id;
  }
  // 7. Keys, made only where something is looked up by them.
  auto titleKey = [&] {
    normalTitleKey(item.Project, {normal.data(), normal.size()}, titleKey_);
    return absl::string_view(titleKey_.data(), titleKey_.size());
  };
  // Only containers look titles up in the file.
  std::string fileKey;
  if (item.Project) {
    const absl::string_view key = titleKey();
    fileKey = toTop ? absl::StrCat("root", std::string(1, '\0'), key)
                    : std::string(key);
  }
  const int lineageOf = lineage(parent);
  // 8. Source key. A library without import stamps has no source to
  // match, so the hashing is left for the pool after the walk.
  if (!item.Project) {
    std::string* text = &keyText_;
    if (!item.NativeID.empty()) {
      text->assign(format);
      text->append(std::string_view("\0id\0", 4));
      text->append(item.NativeID);
    } else {
      text = &pathText(at, toTop);
    }
    if (index_.Sources.empty()) {
      extras_[at].Keyed = texts_.keep(*text);
    } else {
      e.SourceKey = hashJoined(*text);
      view.SourceID = absl::StrCat(format, ":", e.SourceKey);
    }
  }
  // 9. Matching.
  std::optional<Duplicate> verdict;
  auto hostIf = [&](const std::string& id) {
    if (index_.hosts(id)) e.Host = id;
  };
  auto fillOrTwin = [&](const std::string& id, std::string_view reason,
                        bool task) {
    if (auto earlier = fills_.find(id); earlier != fills_.end()) {
      e.Twin = earlier->second;
      verdict = Duplicate{"file", std::string(reason),       "",
                          "",     plan_.Entries[e.Twin].Ref, ""};
      return;
    }
    const record::Record& r = *index_.ByID.at(id);
    e.Fill = task ? plan_.fillTask(e, r) : plan_.fillProject(e, r);
    fills_.emplace(id, at);
  };
  const auto source =
      item.Project ? index_.Sources.end() : index_.Sources.find(e.SourceKey);
  std::optional<std::string> titled;
  if (!item.Project && source != index_.Sources.end()) {
    const sourceMatch& m = source->second;
    const bool archived = m.File == "archive";
    if (!archived) hostIf(m.ID);
    if (m.Container && !e.Host.empty()) {
      fillOrTwin(e.Host, "source_id", true);
    } else {
      verdict = Duplicate{"library", "source_id", m.ID, m.File, "", ""};
      if (m.Container) {
        auto r = index_.ByID.find(m.ID);
        verdict->Container =
            archived ? "archived"
            : r != index_.ByID.end() && closedRecord(*r->second)
                ? "closed"
                : "unavailable";
      }
    }
  } else if (hostPlace && [&] {
               auto under = index_.Children.find(*hostPlace);
               if (under == index_.Children.end()) return false;
               auto found = under->second.find(titleKey());
               if (found == under->second.end()) return false;
               if (distinctOccurrence(item, format,
                                      *index_.ByID.at(found->second))) {
                 return false;
               }
               titled = found->second;
               return true;
             }()) {
    const std::string& id = *titled;
    hostIf(id);
    if (item.Project && !e.Host.empty() &&
        projectContainer(*index_.ByID.at(id)) == format) {
      fillOrTwin(id, "title", false);
    } else {
      verdict = Duplicate{"library", "title", id, "live", "", ""};
    }
  } else if (const bool scoped = inNameScope(item, parent, toTop);
             scoped && index_.Namespace.contains(extras_[at].Normal) &&
             !(parent != kNone && extras_[parent].HasVerdict &&
               !plan_.Entries[parent].Host.empty())) {
    const std::string& id = index_.Namespace.at(extras_[at].Normal);
    hostIf(id);
    verdict = Duplicate{"library", "title", id, "live", "", ""};
  } else {
    int twin = kNone;
    std::string_view reason;
    if (!item.Project && !item.NativeID.empty()) {
      if (auto seen = nativeSeen_.find(item.NativeID);
          seen != nativeSeen_.end()) {
        twin = seen->second;
        reason = "source_id";
      }
    } else if (item.Project) {
      if (auto seen = titlesSeen_.find({lineageOf, fileKey});
          seen != titlesSeen_.end()) {
        twin = seen->second;
        reason = "title";
      }
    }
    if (twin != kNone) {
      e.Twin = twin;
      e.Host = plan_.Entries[twin].Host;
      verdict = Duplicate{"file", std::string(reason),     "",
                          "",     plan_.Entries[twin].Ref, ""};
    }
  }
  e.Duplicate = verdict.has_value();
  extras_[at].HasVerdict = e.Duplicate;
  // 10. New names.
  if (!verdict && inNameScope(item, parent, toTop)) {
    auto [claimed, fresh] =
        newNames_.try_emplace(std::string(extras_[at].Normal), at);
    if (!fresh) {
      return Refusal{
          std::string(kMalformedSource),
          absl::StrFormat(
              "the file has two projects or areas named %s (items %s and "
              "%s); project and area names are unique, so rename one in the "
              "source",
              json::GoQuote(trimmed(item.Title)),
              plan_.Entries[claimed->second].Ref, e.Ref),
          0};
    }
  }
  // 11. The fill goes into the view after the walk.
  view.Duplicate = std::move(verdict);
  // 12. Remember.
  if (!item.Project && !item.NativeID.empty()) {
    nativeSeen_.try_emplace(item.NativeID, at);
  }
  // Only containers look titles up, and a task's key never matches theirs.
  if (item.Project) titlesSeen_.try_emplace({lineageOf, fileKey}, at);
  return std::nullopt;
}

// Losses grouped by field and kind, then by reason text, in the order they
// first occur.
class lossSums {
 public:
  explicit lossSums(Proposal& p) : p_(p) {}

  void add(const Loss& loss) {
    ++p_.Counts.Losses;
    auto [pair, fresh] = pairs_.try_emplace(
        std::make_pair(loss.Field, loss.Kind), p_.Losses.size());
    if (fresh) p_.Losses.push_back(LossSummary{loss.Field, loss.Kind, 0, {}});
    LossSummary& summary = p_.Losses[pair->second];
    ++summary.Count;
    auto [reason, first] = reasons_.try_emplace(
        std::make_pair(pair->second, loss.Reason), summary.Reasons.size());
    if (first) {
      summary.Reasons.push_back(
          LossReason{loss.Code, loss.Reason, 0, loss.Value});
    }
    ++summary.Reasons[reason->second].Count;
  }

 private:
  Proposal& p_;
  absl::flat_hash_map<std::pair<std::string, std::string>, size_t> pairs_;
  absl::flat_hash_map<std::pair<size_t, std::string>, size_t> reasons_;
};

void sum(Proposal& p, const internal::document& doc) {
  lossSums sums(p);
  for (const Loss& loss : doc.Losses) sums.add(loss);
  Counts& c = p.Counts;
  c.Warnings = static_cast<int>(doc.Warnings.size());
  c.UntitledSkipped = doc.Empty;
  for (const Item& item : p.Items) {
    ++c.Items;
    const bool project = item.Kind == "project";
    ++(project ? c.Projects : c.Tasks);
    if (item.Completed) ++c.Completed;
    if (item.Duplicate) {
      ++c.Duplicates;
      ++(project ? c.DuplicateProjects : c.DuplicateTasks);
      ++(item.Duplicate->Of == "library" ? c.DuplicatesInLibrary
                                         : c.DuplicatesInFile);
    }
    if (!item.Losses.empty()) ++c.ItemsWithLosses;
    c.Warnings += static_cast<int>(item.Warnings.size());
    for (const Loss& loss : item.Losses) sums.add(loss);
  }
}

bool datedRow(const record::Record& r) {
  const std::string state = r.String("state");
  if (state == "DONE" || state == "CANCELLED") return false;
  return r.Truthy("scheduled") || r.Truthy("deadline");
}

// Each item's outcome from the trial build's report of its entry.
void outcomes(importer::Plan& plan, const importer::Build& built,
              const library& index) {
  Proposal& p = plan.Proposal;
  Counts& c = p.Counts;
  auto at = [&](const std::string& ref) -> int {
    int n = 0;
    if (!absl::SimpleAtoi(ref, &n) || n < 1 ||
        n > static_cast<int>(p.Items.size())) {
      return kNone;
    }
    return n - 1;
  };
  auto shows = [&](const Item& item) {
    if (item.Kind != "task") return;
    if (item.Outcome.State == "INBOX") ++c.WillShowInInbox;
    if (item.Outcome.Dated) ++c.WillShowByDate;
  };
  for (const Skipped& report : built.Skipped) {
    const int i = at(report.Ref);
    if (i == kNone) continue;
    p.Items[i].Outcome.Action = "skip";
    p.Items[i].Outcome.Reason = report.Reason;
  }
  for (const Filled& report : built.Filled) {
    const int i = at(report.Ref);
    if (i == kNone) continue;
    ++c.WillFill;
    Item& item = p.Items[i];
    item.Outcome.Action = "fill";
    const entry& e = plan.Entries[i];
    if (item.Kind == "task" && e.Fill) {
      item.Outcome.State = e.Fill->Row.String("state");
      item.Outcome.Dated = datedRow(e.Fill->Row);
    }
    shows(item);
  }
  absl::flat_hash_map<std::string, const CreatedHeading*> headings;
  for (const CreatedHeading& heading : built.Headings) {
    headings.emplace(heading.ID, &heading);
  }
  for (const Created& report : built.Created) {
    const int i = at(report.Ref);
    if (i == kNone) continue;
    ++c.WillCreate;
    Item& item = p.Items[i];
    const entry& e = plan.Entries[i];
    Outcome& o = item.Outcome;
    o.Action = "create";
    o.Detached = report.Detached;
    if (item.Kind == "task") {
      if (report.Carried) {
        o.State = plan.Inbox && e.Parent == kNone && !e.Node->Unfiled ? "INBOX"
                                                                      : "TODO";
      } else {
        // The view's state and dates came from the same item and place.
        o.State = item.State;
        o.Dated = o.State != "DONE" && o.State != "CANCELLED" &&
                  (item.Scheduled || item.Deadline);
      }
    }
    if (report.Carried) {
      o.Action = "carry";
      o.Reason = report.CarriedFor;
      ++c.WillCarry;
    }
    if (report.Detached) ++c.WillDetach;
    if (!report.ParentID.empty()) {
      if (const int parent = at(report.ParentRef); parent != kNone) {
        o.Under = Under{"item", report.ParentRef, "", p.Items[parent].Title};
      } else if (auto heading = headings.find(report.ParentID);
                 heading != headings.end()) {
        o.Under = Under{"heading", "", "", heading->second->Title};
      } else {
        auto found = index.ByID.find(report.ParentID);
        o.Under = Under{
            "existing", "", report.ParentID,
            found == index.ByID.end() ? "" : found->second->String("title")};
      }
    }
    shows(item);
  }
}

}  // namespace

void Plan::view(const entry& e, std::string_view kind, Item& out) const {
  const node& item = *e.Node;
  const bool task = kind == "task";
  out.Ref = e.Ref;
  if (e.Parent != kNone) out.ParentRef = Entries[e.Parent].Ref;
  out.Kind = std::string(kind);
  out.Title = item.Title;
  if (task) {
    out.State = taskState(item, Inbox, e.Parent != kNone);
    out.Priority = item.Priority;
    out.Scheduled = item.Start;
    out.Deadline = item.Due;
    if (item.Recur) {
      const internal::recurrence& r = *item.Recur;
      RecurrenceView& shown = out.Recurrence.emplace();
      shown.Source = r.Source;
      shown.Rule = r.Cookie;
      shown.RecurAnchor = r.Anchor;
      shown.Description = recur::Humanize(r.Cookie).value_or("");
      shown.Next = r.Next;
      shown.FromCompletion = r.FromCompletion;
      if (r.FromCompletion) shown.NextAssumption = std::string(kNextAssumption);
    }
  } else if (item.Cancelled) {
    out.State = "CANCELLED";
  } else if (item.Completed) {
    out.State = "DONE";
  }
  out.Tags = internal::itemTags(item);
  out.Notes = absl::StrJoin(item.Notes, "\n");
  out.Links = item.Links;
  if (!item.Checklist.empty())
    out.Checklist = checklist::Encode(item.Checklist);
  out.Completed = item.Completed || item.Cancelled;
  if (out.Completed) out.Closed = closed(item);
  out.Line = item.Line;
  out.Depth = e.Depth;
  out.Losses = item.Losses;
  out.Warnings = item.Warnings;
}

std::variant<importer::Plan, Refusal> Source::Plan(
    const std::vector<record::Record>& live,
    const std::vector<record::Record>& archive, std::string_view revision,
    const Selection& selection) const {
  importer::Plan plan;
  if (Doc == nullptr) {
    return Refusal{std::string(kMalformedSource), "the file was not read", 0};
  }
  // 1, 2.
  plan.Env = Env;
  plan.Format = Format();
  plan.RootAllowed = Options.Into.empty();
  plan.Doc = Doc;
  if (Doc->Counts != nullptr) {
    plan.Entries.reserve(Doc->Counts->Items);
    plan.Proposal.Items.reserve(Doc->Counts->Items);
  }
  walker planning(*this, live, archive, plan);
  // 3 to 5.
  if (std::optional<Refusal> refused = planning.destination()) {
    return *std::move(refused);
  }
  // 6.
  Proposal& p = plan.Proposal;
  p.Format = plan.Format;
  p.FormatDetected = Detected;
  p.Limits.MaxDepth = Env.MaxDepth;
  p.Mapping = Doc->Mapping;
  p.Columns = Doc->Columns;
  p.FileLosses = Doc->Losses;
  p.Warnings = Doc->Warnings;
  // 7.
  if (std::optional<Refusal> refused = planning.walk()) {
    return *std::move(refused);
  }
  // 10. The trial build reads only the entries' places and verdicts, so it
  // runs beside the views and the sums.
  int calls = 0;
  const IDSource placeholder = [&calls]() -> absl::StatusOr<std::string> {
    return absl::StrCat("new", ++calls);
  };
  using Trial = absl::StatusOr<std::variant<importer::Build, Refusal>>;
  pool::Background<Trial> tried(
      [&] { return plan.Reports(live, placeholder, selection); });
  planning.finish();
  // 8.
  sum(p, *Doc);
  // 9.
  p.Token = Token(revision);
  Trial& trial = tried.Get();
  if (!trial.ok()) {
    // Placeholder ids never fail; kept sound all the same.
    return Refusal{std::string(kInvalidOptions),
                   std::string(trial.status().message()), 0};
  }
  if (Refusal* refused = std::get_if<Refusal>(&*trial)) {
    return std::move(*refused);
  }
  // 11.
  p.Selection.Refs = selection.Refs;
  p.Selection.Duplicates =
      selection.Duplicates.empty() ? "skip" : selection.Duplicates;
  p.Selection.Completed =
      selection.Completed.empty() ? "include" : selection.Completed;
  p.Selection.Ancestors =
      selection.Ancestors.empty() ? "carry" : selection.Ancestors;
  // 12.
  outcomes(plan, std::get<importer::Build>(*trial), planning.index());
  // The trial's reports are as many as the items: freed off this thread.
  pool::FreeLater(*std::move(trial));
  return plan;
}

}  // namespace zorvil::importer
