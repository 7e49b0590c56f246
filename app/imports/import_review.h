#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imports/import_session.h"
#include "imports/import_values.h"

// The texts and rows the review draws, worked out from the session alone so
// that the panels hold no import data. Pure functions; main thread only (the
// session's), none of them throws.
namespace orvanta::imports {

struct ImportReview {
  // One row inside an open loss or warning group; `id` is unique within the
  // group.
  struct Detail {
    QString id;
    std::optional<QString> title;
    QString text;

    friend bool operator==(const Detail&, const Detail&) = default;
  };

  // The loss group's key: its kind, U+001F and its field.
  [[nodiscard]] static std::string lossGroupId(
      const ImportProposal::LossGroup& group);

  // The line under an item's title ("Starts … · Due … · #tag"), none when
  // the item has nothing to show there.
  [[nodiscard]] static std::optional<QString> itemDetails(
      const ImportItem& item);
  // The rows of an open loss group: the reasons, the items' values, then the
  // file's own losses of that field and kind. Empty without a proposal.
  [[nodiscard]] static std::vector<Detail> lossDetails(
      const ImportSession& session, const ImportProposal::LossGroup& group);
  // The rows of an open warning group: the file's warnings, then the items'.
  [[nodiscard]] static std::vector<Detail> warningDetails(
      const ImportSession& session, const std::string& code);

  // The leading indent of an item row, in points: depth 0 and 1 are flush,
  // each level below adds 18, down to depth 5.
  [[nodiscard]] static int indent(std::int64_t depth);

  // The sentences under the duplicates and completed toggles; none when the
  // proposal counts nothing of the kind (the toggle is then left out).
  [[nodiscard]] static std::optional<QString> duplicatesNote(
      const ImportProposal& proposal);
  [[nodiscard]] static std::optional<QString> completedNote(
      const ImportProposal& proposal);
  // "Choose None" while nothing is excluded, else "Choose All"; `included` is
  // what the button passes to setAll().
  struct ChooseAll {
    QString title;
    bool included = false;
  };
  [[nodiscard]] static ChooseAll chooseAll(const ImportSelection& selection);
};

}  // namespace orvanta::imports
