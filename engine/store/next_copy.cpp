#include "store/next_copy.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "pool/pool.h"
#include "record/record.h"

namespace zorvil::store::internal {
namespace {

struct Copy {
  enum class State { kQueued, kRunning, kMade, kUnwanted };
  // The parse copied; weak, so that the copy keeps no library alive.
  std::weak_ptr<const record::Result> Of;
  State Now = State::kQueued;
  std::optional<std::vector<record::Record>> Records;  // once made
};

std::mutex copyMu;
std::condition_variable copyMade;
// The one prepared copy; writes of one process take turns, so the next one
// is all a copy is for.
std::shared_ptr<Copy>& copySlot() {
  static auto* slot = new std::shared_ptr<Copy>();
  return *slot;
}

// Marks a copy nobody will take, under `copyMu`; its records when it had them,
// to be freed outside.
std::optional<std::vector<record::Record>> unwantedCopy(Copy& copy) {
  std::optional<std::vector<record::Record>> records;
  if (copy.Now == Copy::State::kMade) records = std::move(copy.Records);
  copy.Now = Copy::State::kUnwanted;
  return records;
}

// A library's records take a while to free.
void freeCopyLater(std::optional<std::vector<record::Record>> records) {
  if (records) pool::FreeLater(*std::move(records));
}

}  // namespace

void PrepareNextCopy(std::shared_ptr<const record::Result> parse) {
  auto copy = std::make_shared<Copy>();
  copy->Of = parse;
  std::optional<std::vector<record::Record>> was;
  {
    std::lock_guard<std::mutex> lock(copyMu);
    if (copySlot() != nullptr) was = unwantedCopy(*copySlot());
    copySlot() = copy;
  }
  freeCopyLater(std::move(was));
  pool::Detach([copy, parse = std::move(parse)] {
    {
      std::lock_guard<std::mutex> lock(copyMu);
      if (copy->Now != Copy::State::kQueued) return;
      copy->Now = Copy::State::kRunning;
    }
    std::vector<record::Record> records = record::CloneAll(parse->Records);
    {
      std::lock_guard<std::mutex> lock(copyMu);
      if (copy->Now == Copy::State::kRunning) {
        copy->Records = std::move(records);
        copy->Now = Copy::State::kMade;
        copyMade.notify_all();
        return;
      }
    }
    pool::FreeLater(std::move(records));
  });
}

std::optional<std::vector<record::Record>> TakeNextCopy(
    const std::vector<record::Record>& records) {
  std::optional<std::vector<record::Record>> out;
  std::optional<std::vector<record::Record>> other;
  {
    std::unique_lock<std::mutex> lock(copyMu);
    const std::shared_ptr<Copy> copy = std::exchange(copySlot(), nullptr);
    if (copy == nullptr) return std::nullopt;
    // A parse still alive is the one copied: its address is its own.
    const std::shared_ptr<const record::Result> of = copy->Of.lock();
    // One being made is nearer done than a copy started now; one not begun
    // is the caller's to make.
    if (of != nullptr && &of->Records == &records &&
        copy->Now != Copy::State::kQueued) {
      copyMade.wait(lock, [&] { return copy->Now != Copy::State::kRunning; });
      if (copy->Now == Copy::State::kMade) out = std::move(copy->Records);
    }
    other = unwantedCopy(*copy);
  }
  freeCopyLater(std::move(other));
  return out;
}

bool DropNextCopy() {
  std::optional<std::vector<record::Record>> was;
  {
    std::lock_guard<std::mutex> lock(copyMu);
    const std::shared_ptr<Copy> copy = std::exchange(copySlot(), nullptr);
    if (copy == nullptr) return false;
    was = unwantedCopy(*copy);
  }
  // Freed here: the caller hands the memory back right after.
  was.reset();
  return true;
}

}  // namespace zorvil::store::internal
