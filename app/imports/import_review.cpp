/*
 * Puts an import proposal into the words and rows of its review. Nothing is kept between calls:
 * each answer is made from the proposal, session, item or selection passed in. The rows under a
 * loss group or a warning come from the session, except losses of the file itself, which are
 * picked out of the proposal here. Functions that return an optional give none when there is
 * nothing to say, so a caller can leave the line out.
 */
#include "imports/import_review.h"

#include <algorithm>

#include "imports/import_texts.h"

namespace orvanta::imports {
namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The date, then the time and the zone as written, the zone's underscores
// read as spaces ("America/New York").
QString whenText(const ImportWhen& when) {
  QString text = dayText(when.date);
  if (when.time) text += QLatin1Char(' ') + utf8(*when.time);
  if (when.timezone) {
    text += QLatin1Char(' ') +
            utf8(*when.timezone).replace(QLatin1Char('_'), QLatin1Char(' '));
  }
  return text;
}

// Ids carry the position in plain digits, never the locale's grouping.
QString detailId(const char* prefix, const QString& key, std::size_t index) {
  return QLatin1String(prefix) + key + QLatin1Char('-') +
         QString::number(static_cast<qulonglong>(index));
}

}  // namespace

// The control character between kind and field keeps pairs apart that would otherwise run
// together, such as "ab" + "c" and "a" + "bc". `lossDetails` builds its row ids on this.
std::string ImportReview::lossGroupId(const ImportProposal::LossGroup& group) {
  std::string id = group.kind;
  id += '\x1f';
  id += group.field;
  return id;
}

// The parts have a fixed order: start, due date, repeat, tags, priority. The sample's "Order
// seeds" ends in "#garden #shop · Priority A".
std::optional<QString> ImportReview::itemDetails(const ImportItem& item) {
  QStringList parts;
  if (item.scheduled)
    parts << QStringLiteral("Starts ") + whenText(*item.scheduled);
  if (item.deadline) parts << QStringLiteral("Due ") + whenText(*item.deadline);
  if (item.recurrence) {
    QString repeat =
        QStringLiteral("Repeats ") + utf8(item.recurrence->description);
    // Without coming days the text stops after the description, with no dangling ", next".
    if (!item.recurrence->next.empty()) {
      QStringList days;
      for (const std::string& day : item.recurrence->next) days << dayText(day);
      repeat += QStringLiteral(", next ") + days.join(QStringLiteral("; "));
    }
    parts << repeat;
    if (item.recurrence->nextAssumption)
      parts << utf8(*item.recurrence->nextAssumption);
  }
  if (!item.tags.empty()) {
    QStringList tags;
    for (const std::string& tag : item.tags)
      tags << QLatin1Char('#') + utf8(tag);
    parts << tags.join(QLatin1Char(' '));
  }
  if (item.priority)
    parts << QStringLiteral("Priority ") + utf8(*item.priority);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" · "));
}

// Lists the reasons first, then the items, then the losses of the file. Each list numbers its ids
// from 0, and the prefix keeps the three apart.
std::vector<ImportReview::Detail> ImportReview::lossDetails(
    const ImportSession& session, const ImportProposal::LossGroup& group) {
  std::vector<Detail> details;
  // The loop over `fileLosses` below dereferences the proposal, so its absence has to end the call
  // here.
  if (!session.proposal()) return details;
  const QString key = utf8(lossGroupId(group));
  // A lone reason gets no count in front; with two or more, each starts with its own, as in "3 ×
  // ".
  const bool counted = group.reasons.size() > 1;
  for (std::size_t i = 0; i < group.reasons.size(); ++i) {
    const auto& reason = group.reasons[i];
    std::optional<QString> note;
    // The app's own note for a code wins; without a code or a note, the engine's reason is shown
    // as it came.
    if (reason.code) note = lossNote(*reason.code);
    QString text = note ? *note : utf8(reason.reason);
    if (counted) text = countText(reason.count) + QStringLiteral(" × ") + text;
    details.push_back({detailId("why-", key, i), std::nullopt, text});
  }
  const auto rows = session.lossRows(group.field, group.kind);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    details.push_back({detailId("item-", key, i), utf8(rows[i].item->title),
                       utf8(rows[i].loss->value)});
  }
  // Counts matching losses only, so the ids have no gaps where other groups' losses are passed
  // over.
  std::size_t file = 0;
  for (const ImportLoss& loss : session.proposal()->fileLosses) {
    if (loss.field != group.field || loss.kind != group.kind) continue;
    QString title = loss.line ? QStringLiteral("Line ") + countText(*loss.line)
                              : QStringLiteral("The file");
    details.push_back(
        {detailId("file-", key, file++), std::move(title), utf8(loss.value)});
  }
  return details;
}

std::vector<ImportReview::Detail> ImportReview::warningDetails(
    const ImportSession& session, const std::string& code) {
  std::vector<Detail> details;
  const QString key = utf8(code);
  const auto rows = session.warningRows(code);
  details.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<QString> title;
    // A warning that belongs to no item is left without a title.
    if (rows[i].item) title = utf8(rows[i].item->title);
    details.push_back({detailId("note-", key, i), std::move(title),
                       utf8(rows[i].warning->message)});
  }
  return details;
}

int ImportReview::indent(std::int64_t depth) {
  // Compared before subtracting: a damaged depth may be the smallest int64.
  if (depth <= 1) return 0;
  // Depth 2 gives 18, depth 3 gives 36, and 5 or more stay at 72. Taking the minimum before the
  // cast keeps a huge depth within int.
  return static_cast<int>(std::min<std::int64_t>(depth, 5) - 1) * 18;
}

std::optional<QString> ImportReview::duplicatesNote(
    const ImportProposal& proposal) {
  const std::int64_t n = proposal.counts.duplicates;
  // Also catches a negative count from a damaged proposal.
  if (n < 1) return std::nullopt;
  return countText(n) +
         QStringLiteral(
             " match something in Orvanta and are skipped unless you turn "
             "this on.");
}

std::optional<QString> ImportReview::completedNote(
    const ImportProposal& proposal) {
  const std::int64_t n = proposal.counts.completed;
  if (n < 1) return std::nullopt;
  // The verb follows the number: "is" for exactly 1, "are" from 2 on.
  return countText(n) + QLatin1Char(' ') + plural(n, QStringLiteral("task")) +
         QStringLiteral(" in this file ") +
         (n == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
         QStringLiteral(" already done.");
}

ImportReview::ChooseAll ImportReview::chooseAll(
    const ImportSelection& selection) {
  // A single excluded entry is enough to offer "Choose All"; "Choose None" appears only while
  // nothing is excluded.
  if (selection.excluded.empty()) return {QStringLiteral("Choose None"), false};
  return {QStringLiteral("Choose All"), true};
}

}  // namespace orvanta::imports
