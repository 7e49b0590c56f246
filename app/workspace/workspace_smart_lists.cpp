/*
 * Makes, saves, reloads and removes the smart lists of one library. The stored lists lead: a
 * change goes through a SmartListStore built for location_, and smartLists_ then takes the vector
 * the store gives back. Route, sort and filters follow after that, because the id in a "smart:"
 * route is looked up in smartLists_. A store error therefore leaves lists and route as they were;
 * saving lets it pass to the caller, while reloading and removing catch it.
 */
#include <QPointer>
#include <QString>
#include <algorithm>
#include <exception>
#include <string_view>

#include "core/errors.h"
#include "smartlists/smart_list_store.h"
#include "workspace/smart_list_menu.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kSmartPrefix = "smart:";

// The list of `lists` whose route `route` is, or null.
const smartlists::SmartList* listOnRoute(
    const std::vector<smartlists::SmartList>& lists, std::string_view route) {
  if (!route.starts_with(kSmartPrefix)) return nullptr;
  const std::string_view id = route.substr(kSmartPrefix.size());
  const auto it =
      std::find_if(lists.begin(), lists.end(),
                   [id](const smartlists::SmartList& l) { return l.id == id; });
  return it == lists.end() ? nullptr : &*it;
}

list::Ordering orderOf(const smartlists::SmartList& list) {
  return smartlists::sortOrder(list.sort).value_or(list::Ordering::kNatural);
}

}  // namespace

smartlists::SmartList Workspace::newSmartListTemplate() const {
  const smartlists::SmartList* shown = listOnRoute(smartLists_, route_);
  smartlists::SmartList out =
      shown != nullptr ? *shown : smartlists::SmartList::makeNew();
  // A copy of the shown list needs an id of its own, or it would stand for the list it was copied
  // from.
  out.id = smartlists::SmartList::makeNew().id;
  out.name.clear();
  if (shown == nullptr) {
    out.base = route_;
    // Not each route can be a base: "projects", for one, becomes "all".
    if (!out.hasValidBase(library_)) out.base = "all";
  }
  if (!context_.empty()) out.context = context_;
  if (!tag_.empty()) out.tag = tag_;
  if (!search_.empty() && route_ != "projects") out.text = search_;
  out.sort = smartlists::sortName(sort_);
  return out;
}

void Workspace::saveSmartList(
    const smartlists::SmartList& list,
    const std::optional<smartlists::SmartList>& baseline) {
  const smartlists::SmartListStore store(location_);
  const smartlists::SmartList value = list.normalized();
  // Throws before the store, the route or a filter is touched, so a refused list changes nothing.
  value.validate(library_);
  std::vector<smartlists::SmartList> saved = store.save(value, baseline);
  setSmartLists(std::move(saved));
  setRoute(std::string(kSmartPrefix) + value.id);
  // Cleared by hand, since setRoute does nothing when the edited list is already on show.
  setSearch("");
  setContext("");
  setTag("");
  setSort(orderOf(value));
  showNotice(baseline ? "Smart List saved" : "Smart List created",
             std::nullopt);
}

void Workspace::reloadSmartLists() {
  std::vector<smartlists::SmartList> loaded;
  try {
    loaded = smartlists::SmartListStore(location_).load();
  } catch (const core::Error& e) {
    if (loading_) setError(e.description().toStdString());
    return;
  }
  std::optional<smartlists::SmartList> before;
  if (const smartlists::SmartList* shown = listOnRoute(smartLists_, route_)) {
    // Copied, because listOnRoute points into smartLists_, which the next step may replace.
    before = *shown;
  }
  if (loaded != smartLists_) setSmartLists(std::move(loaded));
  if (!route_.starts_with(kSmartPrefix)) return;
  const smartlists::SmartList* now = listOnRoute(smartLists_, route_);
  if (now == nullptr) {
    setRoute("today");
  } else if (!before || *before != *now) {
    // An unchanged list keeps a sort the user picked since.
    setSort(orderOf(*now));
  }
}

void Workspace::confirmRemoveSmartList(const smartlists::SmartList& list) {
  const bool drafted = smartlists::SmartListDraft::load(
                           location_.libraryNamespace, list.id, defaults_)
                           .has_value();
  const std::string stays = "All tasks will stay in their lists.";
  setConfirmation(Confirmation(
      "Remove “" + list.name + "”?",
      drafted ? "This also removes your unsaved changes to this Smart List. " +
                    stays
              : stays,
      "Remove Smart List", true, [this, list] { removeSmartList(list); }));
}

void Workspace::removeSmartList(const smartlists::SmartList& list) {
  std::vector<smartlists::SmartList> remaining;
  try {
    // The file goes first: if the store refuses, the draft and the shown lists are still there.
    remaining = smartlists::SmartListStore(location_).remove(list);
  } catch (const core::Error& e) {
    setError(e.description().toStdString());
    return;
  }
  setSmartLists(std::move(remaining));
  smartlists::SmartListDraft::store(std::nullopt, location_.libraryNamespace,
                                    list.id, defaults_);
  if (route_ == std::string(kSmartPrefix) + list.id) setRoute("today");
  showNotice("Smart List removed", std::nullopt);
}

std::vector<core::MenuEntry> smartListActions(
    Workspace& workspace, const smartlists::SmartList& list) {
  // The menu may outlive the workspace; its actions then do nothing.
  const QPointer<Workspace> ws(&workspace);
  core::MenuEntry edit = core::MenuEntry::item("Edit Smart List…", [ws, list] {
    if (ws != nullptr) ws->setSheet(sheet::SmartList{list});
  });
  edit.symbol = "slider.horizontal.3";
  core::MenuEntry remove =
      core::MenuEntry::item("Remove Smart List…", [ws, list] {
        if (ws != nullptr) ws->confirmRemoveSmartList(list);
      });
  remove.symbol = "trash";
  remove.destructive = true;
  return {std::move(edit), std::move(remove)};
}

}  // namespace orvanta::workspace
