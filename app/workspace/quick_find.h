#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "engine/item.h"

// Quick find's state without its view: the query, the highlighted hit, the
// hits of the workspace's library and what choosing one does. Main thread
// only, like the Workspace it reads.
namespace orvanta::workspace {

class Workspace;

class QuickFindModel {
 public:
  // A list result (no item; `id` its route) or a task result (`id` the
  // task's id; `item` points into the workspace's library and is valid until
  // the next read).
  struct Hit {
    std::string id;
    std::string title;
    QString icon;
    const engine::Item* item = nullptr;
  };
  // The keys of the text field the model acts on.
  enum class Key { kReturn, kDown, kUp };

  // Most tasks a query lists.
  static constexpr std::size_t kTaskLimit = 60;

  // Opens with the query stored under "<ns>.find" (empty when none), the
  // highlight on the first hit. `dismiss` closes the sheet.
  QuickFindModel(Workspace& workspace, std::function<void()> dismiss);

  [[nodiscard]] const std::string& query() const { return query_; }
  // Any change puts the highlight on the first hit and stores the query.
  void setQuery(std::string query);
  // May lie outside the hits (a read left fewer); then nothing is
  // highlighted and Return does nothing.
  [[nodiscard]] int index() const { return index_; }

  // The places, smart lists, projects and areas whose titles contain the
  // whole query (all of them for an empty one), then the tasks of
  // list::searchItems. Recomputed on each call.
  [[nodiscard]] std::vector<Hit> hits() const;

  // Return chooses the highlighted hit; Down and Up move the highlight
  // within the hits. Answers whether the key was used.
  bool press(Key key);
  // Opens `hit` (its route, or reveals its task), forgets the stored query
  // and dismisses the sheet.
  void choose(const Hit& hit);

  // "<ns>.find".
  [[nodiscard]] QString storedKey() const;

 private:
  void store();

  Workspace& workspace_;
  std::function<void()> dismiss_;
  std::string query_;
  int index_ = 0;
};

}  // namespace orvanta::workspace
