// Compact JSON written token by token into one growing buffer, with no tree
// built first. Strings and raw values go through the library file's own
// encoders, so a value reads byte for byte the same in an answer as in
// tasks.jsonl.
#ifndef ZORVIL_JSONOUT_WRITER_H_
#define ZORVIL_JSONOUT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace zorvil::jsonout {

// Where a long answer goes in pieces while it is written, so that it is
// never held whole.
class Spill {
 public:
  virtual ~Spill() = default;
  // The next bytes of the answer, in order.
  virtual absl::Status Take(std::string_view piece) = 0;
};

// Callers pair every Begin with its End and follow every Key with exactly one
// value; the writer does not check this. One writer serves one answer on one
// thread.
class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void Str(std::string_view text);
  // Str, or null for "".
  void StrOrNull(std::string_view text);
  void Null();
  void Bool(bool flag);
  void Int(int64_t value);
  // A value that is already JSON text, re-encoded by the library value
  // encoder; "" writes null. The first failure is kept for Err; what was
  // written before the failing part stays.
  void Raw(std::string_view raw);
  void Strings(const std::vector<std::string>& texts);
  // `count` values, separated by commas as another Writer wrote them inside
  // an array (without its brackets), taken over as they are: for answers
  // whose parts are written apart, such as on several threads.
  void Values(std::string_view written, int64_t count);
  // The one value another Writer wrote, taken over as it is, with the
  // first error it recorded.
  void Written(const Writer& other);
  // Members of an object, separated by commas as a Writer wrote them inside
  // one (without its braces), taken over as they are into the object open
  // here; "" adds none.
  void Members(std::string_view written);

  void KeyStr(std::string_view name, std::string_view text);
  void KeyStrOrNull(std::string_view name, std::string_view text);
  void KeyBool(std::string_view name, bool flag);
  void KeyInt(std::string_view name, int64_t value);
  void KeyNull(std::string_view name);

  // From here on, MaySpill hands what is written to `to` once it holds
  // `at_least` bytes. The bytes handed over are gone from Bytes; a failed
  // Take is kept for Err, and nothing more is handed over after any error.
  void SpillTo(Spill* to, size_t at_least) {
    spill_ = to;
    spillAt_ = at_least;
  }
  // Called where the caller knows it reads back nothing written before.
  void MaySpill() {
    if (spill_ != nullptr && buf_.size() >= spillAt_) spill();
  }
  // Whether part of the answer went to the spill.
  bool Spilled() const { return spilled_ > 0; }
  // Bytes written so far, spilled or not.
  size_t Size() const { return spilled_ + buf_.size(); }

  // Room for `bytes` more without growing, for a caller that knows roughly
  // how much it will write.
  void Reserve(size_t bytes) { buf_.reserve(buf_.size() + bytes); }

  std::string_view Bytes() const { return buf_; }
  const std::string& String() const { return buf_; }
  // Hands the buffer over without a copy; the writer is empty afterwards.
  std::string Take() { return std::move(buf_); }
  // The first error Raw recorded; OK when none.
  const absl::Status& Err() const { return err_; }

 private:
  // `"name":` and the value given as it is, or quoted when `quoted`, with
  // the comma due before them; false, with nothing written, when a text
  // needs escaping or is long.
  bool member(std::string_view name, std::string_view value, bool quoted);
  // The comma before a value when the open container already holds one.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (comma_) buf_.push_back(',');
    comma_ = depth_ > 0;
  }

  void spill();

  std::string buf_;
  Spill* spill_ = nullptr;
  size_t spillAt_ = 0;
  size_t spilled_ = 0;
  int64_t depth_ = 0;   // open containers
  bool comma_ = false;  // the open container holds a value
  bool afterKey_ = false;
  absl::Status err_;
};

}  // namespace zorvil::jsonout

#endif  // ZORVIL_JSONOUT_WRITER_H_
