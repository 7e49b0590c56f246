#pragma once

#include <QByteArray>
#include <utility>

namespace orvanta::testing {

// Sets one environment variable for a test and puts back what was there
// (or its absence) when it goes. Main thread only: the environment is the
// process's.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), saved_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (saved_.isNull()) {
      qunsetenv(name_);
    } else {
      qputenv(name_, saved_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray saved_;
};

}  // namespace orvanta::testing
