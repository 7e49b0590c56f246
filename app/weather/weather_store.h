#pragma once

#include <QString>
#include <string>
#include <variant>
#include <vector>

#include "core/files.h"
#include "weather/weather_rule.h"

namespace orvanta::weather {

// The weather rules of one library: `<namespace>.json` in the rules folder,
// a JSON array in list order, shared by every process of the library.
// Changes are made under the lock file `<namespace>.lock` beside it and
// written back whole; reads take no lock. The store keeps nothing in memory.
// Failures are WeatherError (storage unless said otherwise). Every call
// blocks on the file system; any thread may call.
class WeatherStore {
 public:
  struct Add {
    WeatherRule rule;
  };
  struct Enable {
    std::string id;
    bool enabled;
  };
  struct Remove {
    std::string id;
  };
  using Edit = std::variant<Add, Enable, Remove>;

  // Touches no file. The namespace must be Unicode letters, digits, "-" and
  // "_" only, else storage.
  WeatherStore(const QString& libraryNamespace, const QString& folder);

  [[nodiscard]] const QString& file() const { return file_; }
  [[nodiscard]] const QString& lockFile() const { return lock_; }

  // The rules in file order; none without a file. A file that does not
  // read, a rule that fails its checks or two rules with one id are
  // storage: there is never a partial list.
  [[nodiscard]] std::vector<WeatherRule> load() const;

  // Performs `edit` under the lock and answers the new list. A rule added
  // with the title (ignoring case), month, city and condition of a stored
  // one is duplicate; an id not stored is unknownRule; the lock held
  // elsewhere is busy. The file is unchanged on every failure.
  std::vector<WeatherRule> apply(const Edit& edit) const;

  // Takes the lock once, without waiting (busy while held elsewhere). Makes
  // the rules folder first, passing its failure on unchanged.
  [[nodiscard]] core::FileLock acquireLock() const;

  // Writes the whole list; only while the caller holds the lock.
  void save(const std::vector<WeatherRule>& rules) const;

 private:
  QString folder_;
  QString file_;
  QString lock_;
};

}  // namespace orvanta::weather
