#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <string>

namespace orvanta::core {

// The base of every error the app throws: it carries a text for the user.
class Error : public std::exception {
 public:
  explicit Error(QString description);

  [[nodiscard]] virtual QString description() const { return description_; }
  [[nodiscard]] const char* what() const noexcept override {
    return utf8_.constData();
  }

 private:
  QString description_;
  QByteArray utf8_;
};

// A failed call to the operating system, with the call's name and errno.
class PlatformError : public Error {
 public:
  PlatformError(std::string call, int code);

  [[nodiscard]] const std::string& call() const { return call_; }
  [[nodiscard]] int code() const { return code_; }

 private:
  std::string call_;
  int code_;
};

// A JSON value that does not have the shape its reader needs. `path` names
// the member, such as "tasks[3].revision" ("" for the value itself).
class DecodingError : public Error {
 public:
  enum class Problem { kMissing, kNull, kWrongKind, kInvalidValue };

  // `expected` says what the member should be ("a text", "an object"); it is
  // used by kWrongKind only.
  DecodingError(std::string path, Problem problem, std::string expected = {});

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] Problem problem() const { return problem_; }

  // The same error one level further out: `member` is an object key, or an
  // array index written as "[3]".
  [[nodiscard]] DecodingError within(const std::string& member) const;

 private:
  std::string path_;
  Problem problem_;
  std::string expected_;
};

// The end of work whose task was cancelled; not a failure to show.
class Cancelled : public Error {
 public:
  Cancelled();
};

// The user-facing text of any error: an Error's description, another
// exception's what(), or a general text.
[[nodiscard]] QString describe(std::exception_ptr error);

}  // namespace orvanta::core
