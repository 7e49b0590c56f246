/*
 * Turns one line of text into one checked call on the store. RunOp splits the line into a kind
 * letter, a number and the remaining text, lists the ids now in the live file, and uses the number
 * to choose a target among them. It then builds a delete, changeset or create command and runs it
 * through CheckedWrite, or hands reads and history steps to their own checks. ParseChangeValue
 * supplies the typed values of a changeset. Malformed text mostly falls back to defaults or plain
 * text, so that odd input still reaches the store.
 */
#include "store_ops.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/delete.h"
#include "store/snapshot.h"
#include "store_checks.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::fuzz {
namespace {

// Same day as the sandbox's pinned clock; change both together, or commands and store disagree
// about today.
constexpr char kToday[] = "2025-03-05";

// Empty pieces are kept: "a,,b" gives "a", "" and "b". An empty operand still gives one empty
// piece, which is why callers read the first part without a size test.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  for (absl::string_view piece :
       absl::StrSplit(absl::string_view(text.data(), text.size()), sep)) {
    out.emplace_back(piece);
  }
  return out;
}

// Reads up to the first non-digit, and no digits give 0. Stopping once the value passes 1000000
// rules out overflow: "99999999" yields 9999999, after seven digits.
size_t Index(std::string_view digits) {
  size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<size_t>(c - '0');
    if (n > 1000000) break;
  }
  return n;
}

std::string_view Digits(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(0, end);
}

// "2025-03-05 09:30 Europe/Paris 1"; a date that does not read gives
// none.
std::optional<temporal::Value> DateValue(std::string_view text) {
  // Only the date is parsed here. Time and zone are passed on as typed, so malformed ones reach
  // the store, and parts left out keep the defaults of the value.
  const std::vector<std::string> parts = Split(text, ' ');
  std::optional<temporal::Date> date = temporal::ParseDate(parts[0]);
  if (!date) return std::nullopt;
  temporal::Value value;
  value.Date = *date;
  if (parts.size() > 1) value.LocalTime = parts[1];
  if (parts.size() > 2) value.Timezone = parts[2];
  if (parts.size() > 3) value.Fold = parts[3] == "1" ? 1 : 0;
  return value;
}

// The task revision and the store revision a client would pass, from a
// checked read; empty when the read does not answer them.
std::pair<std::string, std::string> Revisions(const store::Store& store,
                                              std::string_view id) {
  absl::StatusOr<store::CheckedRead> read = store.CheckedReadSnapshot();
  if (!read.ok()) return {};
  std::string task;
  // Without a snapshot or a matching item the task revision stays empty, while the store revision
  // is still returned.
  if (read->Snapshot) {
    for (const store::Item& item : read->Snapshot->items()) {
      if (item.ID == id) {
        task = read->Snapshot->RevisionFor(item);
        break;
      }
    }
  }
  return {task, read->StoreRevision};
}

}  // namespace

// The first character selects the kind of value. Where a case breaks out instead of returning, the
// whole text is kept as plain text, marker included: "@soon" holds no date and becomes the text
// "@soon". Empty text gives a default value.
store::PatchValue ParseChangeValue(std::string_view text,
                                   const std::vector<std::string>& ids) {
  using Kind = store::ValueKind;
  store::PatchValue value;
  if (text.empty()) return value;
  const std::string_view rest = text.substr(1);
  switch (text[0]) {
    case '[':
      value.Kind = Kind::kList;
      // The closing bracket is optional: "[a,b]" and "[a,b" give the same list. "[]" is an empty
      // list, but "[" alone holds one empty entry.
      if (!rest.empty() && rest.back() == ']') {
        const std::string_view inner = rest.substr(0, rest.size() - 1);
        if (!inner.empty()) value.List = Split(inner, ',');
      } else {
        value.List = Split(rest, ',');
      }
      return value;
    case '^':
      value.Kind = Kind::kDelta;
      // A plus sign is optional: "^a,+b,-c" adds a and b and removes c.
      for (const std::string& piece : Split(rest, ',')) {
        if (piece.empty()) continue;
        if (piece[0] == '-') {
          value.Remove.push_back(piece.substr(1));
        } else {
          value.Add.push_back(piece[0] == '+' ? piece.substr(1) : piece);
        }
      }
      return value;
    case '!':
      value.Kind = Kind::kBool;
      value.Boolean = rest != "0";
      return value;
    case '@':
      if (std::optional<temporal::Value> date = DateValue(rest)) {
        value.Kind = Kind::kTemporal;
        value.Value = *date;
        return value;
      }
      break;
    case '>': {
      const std::vector<std::string> parts = Split(rest, ',');
      store::Placement placement;
      // Numbers index the ids modulo their count: with four ids, ">5,0" means under the second and
      // before the first. An empty parent part counts as 0, whereas an empty second part leaves
      // BeforeID unset.
      placement.ParentID =
          parts[0] == "r" ? "root" : Pick(ids, Index(parts[0]), "root");
      if (parts.size() > 1 && !parts[1].empty()) {
        placement.BeforeID = Pick(ids, Index(parts[1]), "");
      }
      if (parts.size() > 2) placement.StoreRevision = parts[2];
      return store::PatchValue::OfPlacement(std::move(placement));
    }
    case '~':
      if (rest.empty()) return store::PatchValue::Unnest();
      break;
    case '%':
      value.Kind = Kind::kLinks;
      for (const std::string& piece : Split(rest, ',')) {
        if (piece.empty()) continue;
        const std::vector<std::string> link = Split(piece, '|');
        value.Links.push_back(
            {link[0], link.size() > 1 ? link[1] : std::string()});
      }
      return value;
    case '#':
      value.Kind = Kind::kChecklist;
      for (const std::string& piece : Split(rest, ',')) {
        if (piece.empty()) continue;
        checklist::Item item;
        // Only one prefix is taken off, so "x:c:Milk" is a done item titled "c:Milk".
        if (piece.rfind("h:", 0) == 0) {
          item.Heading = piece.substr(2);
        } else if (piece.rfind("x:", 0) == 0) {
          item.Title = piece.substr(2);
          item.Done = true;
        } else if (piece.rfind("c:", 0) == 0) {
          item.Title = piece.substr(2);
          item.Cancelled = true;
        } else {
          item.Title = piece;
        }
        value.Checklist.push_back(std::move(item));
      }
      return value;
    default:
      break;
  }
  return store::PatchValue::OfText(std::string(text));
}

void RunOp(Sandbox& sandbox, const store::Store& store, std::string_view op) {
  if (op.empty()) return;
  const char kind = op[0];
  const std::string_view digits = Digits(op.substr(1));
  const size_t k = Index(digits);
  std::string_view rest = op.substr(1 + digits.size());
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);

  // Read anew for each op, so that numbers can also reach records an earlier op created.
  const std::optional<std::string> live = sandbox.Read().Org.copy();
  const std::vector<std::string> tasks =
      live ? RecordIDs(*live, true) : std::vector<std::string>();
  const std::vector<std::string> all =
      live ? RecordIDs(*live, false) : std::vector<std::string>();
  const bool guarded = kind == 'D' || kind == 'X';

  switch (kind) {
    case 'r':
      (void)CheckedRead(store);
      return;
    case 'u':
    case 'U':
      (void)CheckedHistoryStep(sandbox, store, kind == 'u' ? -1 : +1);
      return;
    case 'd':
    case 'D': {
      const std::string id = Pick(tasks, k, "0000000f");
      const std::pair<std::string, std::string> revisions =
          guarded ? Revisions(store, id)
                  : std::pair<std::string, std::string>();
      (void)CheckedWrite(sandbox, store, op, [&] {
        return store::DeleteTaskAt(store, id, kind == 'D', revisions.first, "",
                                   revisions.second);
      });
      return;
    }
    case 'x':
    case 'X': {
      store::Changeset changeset;
      changeset.ID = Pick(tasks, k, "0000000f");
      changeset.Today = kToday;
      if (guarded)
        changeset.ExpectedRevision = Revisions(store, changeset.ID).first;
      // Changes are separated by tabs, which leaves spaces free for values. Only the first equals
      // sign splits: "title=a=b" sets title to "a=b", and a piece without one names a field with
      // an empty value.
      for (const std::string& piece : Split(rest, '\t')) {
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        const std::string field = piece.substr(0, eq);
        const std::string text =
            eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        changeset.Changes.push_back({field, ParseChangeValue(text, all)});
      }
      (void)CheckedWrite(sandbox, store, op, [&] {
        return store::ApplyChangeset(store, changeset);
      });
      return;
    }
    case 'c': {
      std::vector<std::string> parts = Split(rest, '|');
      // Pads missing parts with empty strings and drops extra ones, so the indexes 0 to 8 below
      // are valid.
      parts.resize(9);
      store::CreateCommand command;
      command.Title = parts[0];
      command.Priority = parts[1];
      command.State = parts[2];
      if (std::optional<temporal::Value> v = DateValue(parts[3])) {
        command.Scheduled = *v;
        command.HasScheduled = true;
      }
      if (std::optional<temporal::Value> v = DateValue(parts[4])) {
        command.Deadline = *v;
        command.HasDeadline = true;
      }
      command.Recurrence = parts[5];
      command.Lead = parts[6];
      if (!parts[7].empty()) command.Tags = Split(parts[7], ',');
      command.RecurAnchor = parts[8];
      // Zero, or no number, means no parent. The others count from one, so "c1" picks the first
      // id.
      if (k > 0) command.ParentID = Pick(all, k - 1, "0000000f");
      (void)CheckedWrite(sandbox, store, op, [&] {
        return store::CreateTask(store, command, kToday);
      });
      return;
    }
    default:
      return;
  }
}

}  // namespace zorvil::fuzz
