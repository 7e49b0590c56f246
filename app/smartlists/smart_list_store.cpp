/*
 * Keeps a library's smart lists in a JSON file and an editor's unsaved draft in the user defaults.
 * Both kinds of change to the file, save and remove, run through one transaction that locks, reads
 * the file afresh, applies the change and replaces the whole array. Because the change works on
 * what the file holds at that moment, comparing with the caller's earlier version reveals edits by
 * other processes. A refusal at any step before the write leaves the file untouched. Drafts take
 * no lock, and one that cannot be decoded counts as absent.
 */
#include "smartlists/smart_list_store.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <QByteArray>
#include <algorithm>
#include <memory>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "engine/backend_error.h"

namespace orvanta::smartlists {
namespace {

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

[[noreturn]] void changedElsewhere() {
  refuse("This Smart List changed elsewhere. Reopen it to review the changes.");
}

// Two stages with two messages: text that is not JSON or lacks the right shape is unreadable,
// while lists that decode but break a rule are invalid. One bad list refuses the whole file. The
// base is not checked, as that needs a library.
std::vector<SmartList> decodeLists(const QByteArray& bytes) {
  // The final `false` turns parse exceptions off; a syntax error yields a discarded value, tested
  // below.
  const nlohmann::json document =
      nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
  constexpr char kUnreadable[] =
      "Orvanta couldn’t read the Smart Lists for this library.";
  if (document.is_discarded()) refuse(kUnreadable);
  std::vector<SmartList> lists;
  try {
    lists = core::decodeJson<std::vector<SmartList>>(document);
  } catch (const core::DecodingError&) {
    refuse(kUnreadable);
  }
  absl::flat_hash_set<std::string> ids;
  ids.reserve(lists.size());
  for (const SmartList& list : lists) {
    // insert().second is false for an id already seen. Ids are compared as text, so letter case
    // counts.
    if (!isUuidText(list.id) || !ids.insert(list.id).second ||
        core::trimmedWhitespace(list.name).empty() ||
        !sortOrder(list.sort).has_value()) {
      refuse("Invalid Smart Lists.");
    }
  }
  return lists;
}

// Names are the same when the user's locale tells them apart by neither
// case nor anything finer (accents still count).
class NameCollator {
 public:
  NameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale(), status));
    if (U_FAILURE(status)) collator_.reset();
    // Secondary strength compares letters and accents but not case, so "Chores" equals "CHORES".
    if (collator_) collator_->setStrength(icu::Collator::SECONDARY);
  }

  [[nodiscard]] bool same(const std::string& a, const std::string& b) const {
    // Without a usable collator, names must match byte for byte to count as the same.
    if (!collator_) return a == b;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator_->compareUTF8(a, b, status);
    return U_SUCCESS(status) ? result == UCOL_EQUAL : a == b;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

// An absent id stands for a list not saved yet, so a library has one such draft, under "new".
QString draftKey(const QString& libraryNamespace,
                 const std::optional<std::string>& id) {
  return QStringLiteral("Orvanta.smartList.v1.") + libraryNamespace +
         QLatin1Char('.') +
         (id.has_value() ? QString::fromStdString(*id) : QStringLiteral("new"));
}

}  // namespace

bool isUuidText(std::string_view text) {
  // Positions of the dashes: after 8 digits, then every 5 characters. With 32 digits and 4 dashes
  // the length is 36, which leaves 12 digits after position 23.
  constexpr std::size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::find(std::begin(kDashes), std::end(kDashes), i) !=
        std::end(kDashes)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                 (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// file_ and lock_ are built from folder_, which works because folder_ is declared first and
// members are initialised in that order.
SmartListStore::SmartListStore(const engine::LibraryLocation& location)
    : folder_(core::appDataDir(location.environment) +
              QStringLiteral("/Smart Lists")),
      file_(folder_ + QLatin1Char('/') + location.libraryNamespace +
            QStringLiteral(".json")),
      lock_(folder_ + QLatin1Char('/') + location.libraryNamespace +
            QStringLiteral(".lock")) {}

std::vector<SmartList> SmartListStore::load() const {
  std::optional<QByteArray> bytes;
  try {
    bytes = core::readFileIfPresent(file_);
  } catch (const core::PlatformError&) {
    refuse("Orvanta couldn’t read the Smart Lists for this library.");
  }
  // A missing file means no lists yet; a file that exists but cannot be read is refused above.
  if (!bytes.has_value()) return {};
  return decodeLists(*bytes);
}

SmartList SmartListStore::list(const std::string& id) const {
  for (SmartList& list : load()) {
    // load() returns a temporary that lives until the loop ends, so the match can be moved out of
    // it.
    if (list.id == id) return std::move(list);
  }
  refuse("Smart List not found.");
}

// `change` edits the array in place and may throw to cancel. Since the write comes last, a throw
// leaves the file as it was.
template <typename Change>
std::vector<SmartList> SmartListStore::transaction(Change&& change) const {
  core::makeFolders(folder_);
  // Declared outside the try block so that the lock is held until the function returns, past the
  // write.
  std::optional<core::FileLock> lock;
  try {
    lock = core::tryLockFile(lock_);
  } catch (const core::PlatformError&) {
    refuse("Couldn’t open Smart Lists for editing.");
  }
  // An empty result means someone else holds the lock; failing to open the lock file throws and is
  // handled above.
  if (!lock.has_value()) {
    refuse("Smart Lists are being updated. Try again in a moment.");
  }
  // Read again under the lock: lists the caller loaded earlier may be out of date, and writing
  // them back would undo another process's change.
  std::vector<SmartList> lists = load();
  change(lists);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const SmartList& list : lists) array.push_back(list.toJson());
  const std::string text = core::writeJson(
      array, {.sortedKeys = true, .escapeSlashes = false, .pretty = true});
  core::replaceFileAtomically(file_, QByteArray::fromStdString(text));
  return lists;
}

// Callers validate `value` first. A blank name or unknown sort written here would make decodeLists
// refuse the whole file on the next read.
std::vector<SmartList> SmartListStore::save(
    const SmartList& value, const std::optional<SmartList>& baseline) const {
  return transaction([&](std::vector<SmartList>& lists) {
    const NameCollator names;
    for (const SmartList& stored : lists) {
      // The list's own entry is skipped by id, so it can keep its name or change just the case.
      // This runs before the baseline test, so a clash of names is reported first.
      if (stored.id != value.id && names.same(stored.name, value.name)) {
        refuse("You already have a Smart List with that name.");
      }
    }
    if (!baseline.has_value()) {
      const bool taken =
          std::any_of(lists.begin(), lists.end(),
                      [&](const SmartList& s) { return s.id == value.id; });
      // Either kind of id would break the rules decodeLists enforces, so it must not reach the
      // file.
      if (!isUuidText(value.id) || taken) changedElsewhere();
      lists.push_back(value);
      return;
    }
    // Keeps an edit from changing a list's id, which could otherwise repeat that of another entry.
    if (baseline->id != value.id) changedElsewhere();
    // Equality covers all eleven fields, so any difference from the stored version counts as a
    // change elsewhere.
    const auto found = std::find(lists.begin(), lists.end(), *baseline);
    if (found == lists.end()) changedElsewhere();
    *found = value;
  });
}

std::vector<SmartList> SmartListStore::remove(const SmartList& list) const {
  return transaction([&](std::vector<SmartList>& lists) {
    const auto found = std::find(lists.begin(), lists.end(), list);
    if (found == lists.end()) changedElsewhere();
    lists.erase(found);
  });
}

SmartListDraft SmartListDraft::fromJson(const nlohmann::json& json) {
  return {core::required<SmartList>(json, "baseline"),
          core::required<SmartList>(json, "value")};
}

nlohmann::ordered_json SmartListDraft::toJson() const {
  return {{"baseline", baseline.toJson()}, {"value", value.toJson()}};
}

std::optional<SmartListDraft> SmartListDraft::load(
    const QString& libraryNamespace, const std::optional<std::string>& id,
    const core::Defaults& defaults) {
  const std::optional<QByteArray> bytes =
      defaults.bytesValue(draftKey(libraryNamespace, id));
  if (!bytes.has_value()) return std::nullopt;
  const nlohmann::json json =
      nlohmann::json::parse(bytes->cbegin(), bytes->cend(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return fromJson(json);
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
}

void SmartListDraft::store(const std::optional<SmartListDraft>& draft,
                           const QString& libraryNamespace,
                           const std::optional<std::string>& id,
                           core::Defaults& defaults) {
  const QString key = draftKey(libraryNamespace, id);
  if (!draft.has_value()) {
    defaults.remove(key);
    return;
  }
  try {
    defaults.setBytes(
        key, QByteArray::fromStdString(core::writeJson(draft->toJson())));
  } catch (const core::Error&) {
    // Dropping the entry keeps an older draft from being loaded later as if it were the latest
    // edit.
    defaults.remove(key);
  }
}

}  // namespace orvanta::smartlists
