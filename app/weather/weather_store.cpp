/*
 * A change reads the whole rules file, edits the list in memory and writes the whole list back,
 * with the lock held from before the read until after the write. What is read passes through one
 * check that refuses the list as a whole if a single rule is bad, so later steps work on valid
 * rules. Failures to read, parse, take the lock or write become a storage WeatherError; a folder
 * that cannot be made keeps its own error.
 */
#include "weather/weather_store.h"

#include <unicode/uchar.h>

#include <QList>
#include <QStringView>
#include <algorithm>
#include <type_traits>

#include "absl/container/flat_hash_set.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/unicode.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

[[noreturn]] void storageFailure() {
  throw WeatherError(WeatherError::Kind::storage);
}

// The name becomes part of two file names, so neither a separator nor a dot may pass: "ab/cd" and
// ".." both fail. The test runs on code points, so a letter that takes two UTF-16 units is judged
// whole.
bool validNamespace(const QString& name) {
  if (name.isEmpty()) return false;
  for (const char32_t c : QStringView(name).toUcs4()) {
    if (c != U'-' && c != U'_' && !u_isalnum(static_cast<UChar32>(c))) {
      return false;
    }
  }
  return true;
}

std::vector<WeatherRule> decodeRules(const QByteArray& bytes) {
  // With exceptions off, a syntax error comes back as a discarded value. Zero bytes count as one,
  // unlike a missing file, which load answers with an empty list.
  const nlohmann::json document =
      nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
  if (document.is_discarded()) storageFailure();
  std::vector<WeatherRule> rules;
  try {
    rules = core::decodeJson<std::vector<WeatherRule>>(document);
  } catch (const core::DecodingError&) {
    storageFailure();
  }
  absl::flat_hash_set<std::string> ids;
  ids.reserve(rules.size());
  for (const WeatherRule& rule : rules) {
    // insert(...).second is false for an id already in the set, so the second of two rules sharing
    // an id fails here.
    if (rule.month < 1 || rule.month > 12 || rule.title.empty() ||
        !rule.place.isValid() || !ids.insert(rule.id).second) {
      storageFailure();
    }
  }
  return rules;
}

}  // namespace

WeatherStore::WeatherStore(const QString& libraryNamespace,
                           const QString& folder) {
  if (!validNamespace(libraryNamespace)) storageFailure();
  folder_ = folder;
  file_ =
      folder + QLatin1Char('/') + libraryNamespace + QStringLiteral(".json");
  lock_ =
      folder + QLatin1Char('/') + libraryNamespace + QStringLiteral(".lock");
}

std::vector<WeatherRule> WeatherStore::load() const {
  std::optional<QByteArray> bytes;
  try {
    bytes = core::readFileIfPresent(file_);
  } catch (const core::PlatformError&) {
    storageFailure();
  }
  if (!bytes.has_value()) return {};
  return decodeRules(*bytes);
}

std::vector<WeatherRule> WeatherStore::apply(const Edit& edit) const {
  // Taken before load and held until return. Loading first would let another process save in
  // between, and its change would then be overwritten.
  const core::FileLock lock = acquireLock();
  std::vector<WeatherRule> rules = load();
  // Answers an iterator into rules, good only until the list changes, so each edit uses it at
  // once. An unknown id throws before save is reached.
  const auto byId = [&rules](const std::string& id) {
    const auto found =
        std::find_if(rules.begin(), rules.end(),
                     [&id](const WeatherRule& rule) { return rule.id == id; });
    if (found == rules.end()) {
      throw WeatherError(WeatherError::Kind::unknownRule);
    }
    return found;
  };
  std::visit(
      [&](const auto& change) {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, Add>) {
          const WeatherRule& added = change.rule;
          for (const WeatherRule& rule : rules) {
            if (rule.month == added.month && rule.place.id == added.place.id &&
                rule.condition == added.condition &&
                core::equalIgnoringCase(rule.title, added.title)) {
              throw WeatherError(WeatherError::Kind::duplicate);
            }
          }
          rules.push_back(added);
        } else if constexpr (std::is_same_v<Change, Enable>) {
          byId(change.id)->enabled = change.enabled;
        } else {
          rules.erase(byId(change.id));
        }
      },
      edit);
  save(rules);
  return rules;
}

core::FileLock WeatherStore::acquireLock() const {
  // Stays outside the try block, so that its PlatformError reaches the caller as it is.
  core::makeFolders(folder_);
  std::optional<core::FileLock> lock;
  try {
    lock = core::tryLockFile(lock_);
  } catch (const core::PlatformError&) {
    storageFailure();
  }
  if (!lock.has_value()) throw WeatherError(WeatherError::Kind::busy);
  return std::move(*lock);
}

void WeatherStore::save(const std::vector<WeatherRule>& rules) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const WeatherRule& rule : rules) list.push_back(rule.toJson());
  try {
    const std::string text = core::writeJson(
        list, {.sortedKeys = true, .escapeSlashes = false, .pretty = true});
    // Readers take no lock, so the file has to change in one step; writing in place could show
    // them half a list.
    core::replaceFileAtomically(file_, QByteArray::fromStdString(text));
  } catch (const core::Error&) {
    storageFailure();
  }
}

}  // namespace orvanta::weather
