/*
 * Turns a comma-separated setting into a thread-safe run of fixed-width hex ids. NewIDSequence
 * checks and normalizes the tokens, and the sequence it builds hands them out in order before
 * counting on. SharedIDSource keeps one such sequence per process, keyed by the trimmed setting
 * text.
 */
#include "determinism/ids.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "json/quote.h"

namespace zorvil::determinism {

// At width 16 the shift would be by 64 bits, which is undefined, so the mask is all ones there;
// width 2 gives 0xff.
IDSequence::IDSequence(int width, std::string name,
                       std::deque<std::string> queue)
    : width_(width),
      name_(std::move(name)),
      queue_(std::move(queue)),
      mask_(width >= 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * width)) - 1) {}

std::string IDSequence::Call() {
  absl::MutexLock lock(&mu_);
  if (!queue_.empty()) {
    std::string token = std::move(queue_.front());
    queue_.pop_front();
    counter_ = 0;
    // Relies on lower-case hex, which NewIDSequence ensures. After a last token "0f" the next call
    // gives "10".
    for (char c : token) {
      counter_ =
          (counter_ << 4) | (absl::ascii_isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    return token;
  }
  // The mask wraps the count: at width 2, "ff" is followed by "00".
  counter_ = (counter_ + 1) & mask_;
  return absl::StrFormat("%0*x", width_, counter_);
}

absl::StatusOr<std::shared_ptr<IDSequence>> NewIDSequence(
    std::string_view text, int width, std::string_view name) {
  if (width < 1 || width > 16) {
    return absl::InvalidArgumentError("id width must be 1 to 16");
  }
  std::vector<std::string_view> pieces;
  for (absl::string_view p :
       absl::StrSplit(absl::string_view(text.data(), text.size()), ',')) {
    pieces.emplace_back(p.data(), p.size());
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  std::deque<std::string> queue;
  for (std::string_view piece : pieces) {
    std::string token(TrimSpace(piece));
    absl::AsciiStrToLower(&token);
    // A "seq" becomes zeros, so at width 8 it yields "00000000" and then "00000001".
    if (token == "seq") token.assign(width, '0');
    bool ok = token.size() == static_cast<size_t>(width);
    for (char c : token) ok = ok && absl::ascii_isxdigit(c);
    if (!ok) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "%s token must be %d hex characters or \"seq\", got %s", name, width,
          json::GoQuote(piece)));
    }
    queue.push_back(std::move(token));
  }
  if (queue.empty()) {
    return absl::InvalidArgumentError(absl::StrFormat("%s is empty", name));
  }
  return std::make_shared<IDSequence>(width, std::string(name),
                                      std::move(queue));
}

absl::StatusOr<std::shared_ptr<IDSequence>> SharedIDSource(const Env& env) {
  const std::string raw = env.Get(kPinIDsVar);
  const std::string text(TrimSpace(raw));
  if (text.empty()) return nullptr;
  // One slot for the whole process: the value and the sequence built from it.
  struct Slot {
    absl::Mutex Mu;
    std::string Text ABSL_GUARDED_BY(Mu);
    std::shared_ptr<IDSequence> Seq ABSL_GUARDED_BY(Mu);
  };
  static Slot* slot = new Slot;
  absl::MutexLock lock(&slot->Mu);
  // Another text replaces the slot's sequence, while earlier callers keep theirs through their
  // shared_ptr.
  if (slot->Seq != nullptr && slot->Text == text) return slot->Seq;
  absl::StatusOr<std::shared_ptr<IDSequence>> seq =
      NewIDSequence(text, 8, kPinIDsVar);
  if (!seq.ok()) return seq.status();
  slot->Text = text;
  slot->Seq = *seq;
  return *seq;
}

}  // namespace zorvil::determinism
