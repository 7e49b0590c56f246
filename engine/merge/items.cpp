// Checklists merged item by item and ranks view by view, so that two
// devices that ticked different items, or moved a task in different views,
// both keep their work.
#include "checklist/checklist.h"
#include "merge/internal.h"
#include "ranks/ranks.h"

namespace zorvil::merge {
namespace internal {
namespace {

// Works on the raw base, ours and theirs values and tries the finest merge first, turning to
// lwwSide only for what remains contested. For checklists, mergeChecklist asks ChecklistItemwise,
// whose answer covers the whole list or nothing. For ranks, mergeRanks takes the draft of
// ranksPerView and fills the contested views from the winning side. RanksSettled builds the same
// draft again to judge a result made elsewhere, so a change to ranksPerView alters both the merge
// and the check.
std::pair<bool, bool> status(const checklist::Item& item) {
  return {item.Done, item.Cancelled};
}

// Encodes the extra data under a fixed title, so two texts differ only where the extra data does.
std::string extraText(const checklist::Item& item) {
  checklist::Item x;
  x.Title = "x";
  x.Extra = item.Extra;
  return checklist::Encode({x});
}

// Status and note are left out on purpose, as these are the parts of an item that can be merged.
bool sameShape(const checklist::Item& b, const checklist::Item& s) {
  return b.Heading == s.Heading && b.Title == s.Title &&
         extraText(b) == extraText(s);
}

struct perView {
  ranks::Map merged;
  std::vector<std::string> conflicts;
  ranks::Map ours, theirs;
  bool ok = false;
};

// A missing view reads as an empty rank. The answer points into the map, which has to outlive it.
std::string_view rankIn(const ranks::Map& m, const std::string& view) {
  auto it = m.find(view);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

perView ranksPerView(std::string_view b, std::string_view o,
                     std::string_view t) {
  perView out;
  auto pb = ranks::Parse(b), po = ranks::Parse(o), pt = ranks::Parse(t);
  if (!pb.Problems.empty() || !po.Problems.empty() || !pt.Problems.empty()) {
    return out;
  }
  std::vector<std::string> views;
  for (const auto* m : {&pb.Ranks, &po.Ranks, &pt.Ranks}) {
    for (const auto& [view, rank] : *m) views.push_back(view);
  }
  // std::unique joins only neighbours, so the names have to be sorted first.
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  for (const auto& view : views) {
    const std::string_view rb = rankIn(pb.Ranks, view);
    const std::string_view ro = rankIn(po.Ranks, view);
    const std::string_view rt = rankIn(pt.Ranks, view);
    std::string_view r;
    // An empty rank stands for removal: if base and ours have "V" and theirs lacks the view, the
    // result lacks it too.
    if (ro == rt || rt == rb) {
      r = ro;
    } else if (rb == ro) {
      r = rt;
    } else {
      out.conflicts.push_back(view);
      r = ro;
    }
    if (!r.empty()) out.merged.emplace(view, std::string(r));
  }
  out.ours = std::move(po.Ranks);
  out.theirs = std::move(pt.Ranks);
  out.ok = true;
  return out;
}

}  // namespace

// It is enough that one side or the base recurs and that a date differs from the base, so a date
// moved by hand counts as rolled as well.
bool rolled(const entry* base, const entry* side) {
  if (base == nullptr || side == nullptr) return false;
  if (nilValue(value(base, "recur")) && nilValue(value(side, "recur"))) {
    return false;
  }
  return !sameValue(value(side, "scheduled"), value(base, "scheduled")) ||
         !sameValue(value(side, "deadline"), value(base, "deadline"));
}

std::string mergeChecklist(std::string_view b, std::string_view o,
                           std::string_view t, const entry& ours,
                           const entry& theirs, Event& event) {
  if (sameValue(o, t) || sameValue(t, b)) return std::string(o);
  if (sameValue(o, b)) return std::string(t);
  Checklist itemwise = ChecklistItemwise(b, o, t);
  if (itemwise.OK) return std::move(itemwise.Value);
  event.Conflicts.emplace_back("checklist");
  return std::string(lwwSide(ours, theirs, event, "checklist") == 1 ? o : t);
}

std::string mergeRanks(std::string_view b, std::string_view o,
                       std::string_view t, const entry& ours,
                       const entry& theirs, Event& event) {
  perView pv = ranksPerView(b, o, t);
  if (!pv.ok) return mergeScalar("ranks", b, o, ours, t, theirs, event);
  if (!pv.conflicts.empty()) {
    // The winner is chosen once for all contested views, so they come from the same side. A view
    // the winner lacks is erased, or the rank of ours would remain from the draft.
    const ranks::Map& winner =
        lwwSide(ours, theirs, event, "ranks") == 1 ? pv.ours : pv.theirs;
    for (const auto& view : pv.conflicts) {
      auto it = winner.find(view);
      if (it == winner.end()) {
        pv.merged.erase(view);
      } else {
        pv.merged[view] = it->second;
      }
    }
  }
  return ranks::Encode(pv.merged);
}

}  // namespace internal

Checklist ChecklistItemwise(std::string_view base, std::string_view ours,
                            std::string_view theirs) {
  auto pb = checklist::Parse(base);
  auto po = checklist::Parse(ours);
  auto pt = checklist::Parse(theirs);
  // Items are matched by position, so an added or removed item, or an empty base, rules out this
  // merge.
  if (!pb.Errors.empty() || !po.Errors.empty() || !pt.Errors.empty() ||
      pb.Items.empty() || po.Items.size() != pb.Items.size() ||
      pt.Items.size() != pb.Items.size()) {
    return {};
  }
  std::vector<checklist::Item> out;
  out.reserve(pb.Items.size());
  for (size_t i = 0; i < pb.Items.size(); ++i) {
    const auto& B = pb.Items[i];
    const auto& O = po.Items[i];
    const auto& T = pt.Items[i];
    if (!internal::sameShape(B, O) || !internal::sameShape(B, T)) return {};
    std::pair<bool, bool> st;
    // Done and cancelled move as one pair. If the base is open, ours done and theirs cancelled,
    // the whole list is given up, not just this item.
    if (internal::status(O) == internal::status(T) ||
        internal::status(B) == internal::status(T)) {
      st = internal::status(O);
    } else if (internal::status(B) == internal::status(O)) {
      st = internal::status(T);
    } else {
      return {};
    }
    const std::string* note;
    if (O.Note == T.Note) {
      note = &O.Note;
    } else if (O.Note == B.Note) {
      note = &T.Note;
    } else if (T.Note == B.Note) {
      note = &O.Note;
    } else {
      return {};
    }
    checklist::Item merged = B;
    merged.Done = st.first;
    merged.Cancelled = st.second;
    merged.Note = *note;
    out.push_back(std::move(merged));
  }
  return {checklist::Encode(out), true};
}

bool RanksSettled(std::string_view base, std::string_view ours,
                  std::string_view theirs, std::string_view result) {
  internal::perView pv = internal::ranksPerView(base, ours, theirs);
  auto pr = ranks::Parse(result);
  if (!pv.ok || !pr.Problems.empty()) return false;
  // A contested view may hold the rank of either side, or be missing if one side lacks it, and
  // different views may follow different sides.
  for (const auto& view : pv.conflicts) {
    const std::string_view r = internal::rankIn(pr.Ranks, view);
    if (r != internal::rankIn(pv.ours, view) &&
        r != internal::rankIn(pv.theirs, view)) {
      return false;
    }
  }
  auto conflicting = [&](const std::string& view) {
    return std::find(pv.conflicts.begin(), pv.conflicts.end(), view) !=
           pv.conflicts.end();
  };
  // Both maps are walked, the draft to find views the result lost and the result to find views it
  // should not have.
  for (const auto* m : {&pv.merged, &pr.Ranks}) {
    for (const auto& [view, rank] : *m) {
      if (conflicting(view)) continue;
      if (internal::rankIn(pr.Ranks, view) !=
          internal::rankIn(pv.merged, view)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace zorvil::merge
