/*
 * Lets requests with the same key over the same snapshot reuse one finished answer. sharedRead
 * checks the library before building a model, forms the key and asks the shelf attached to the
 * snapshot. The shelf hands back a kept answer, waits for one in progress, or runs the caller's
 * function with its mutex released. Entries, flights and waiter counts change only under that
 * mutex. A result that cannot be shared goes to its maker alone, and those who waited for it each
 * make their own.
 */
#include "api/shared_reads.h"

#include <algorithm>
#include <utility>

#include "api/read_failure.h"
#include "api/reads.h"
#include "taskquery/queries.h"

namespace zorvil::api::internal {

// Moves the headers and body out of `result` on success but leaves it untouched when giving none,
// so the caller can still send it.
std::optional<sharedResult> sharedResult::Of(routeResult& result) {
  // An answer partly sent already is no one else's.
  if (result.Error ||
      (result.Body && (!result.Body->Err().ok() || result.Body->Spilled()))) {
    return std::nullopt;
  }
  sharedResult out;
  out.Status = result.Status;
  out.Headers = std::move(result.Headers);
  if (result.Body) out.Body = result.Body->Take();
  return out;
}

routeResult sharedResult::Result() const {
  routeResult r;
  r.Status = Status;
  r.Headers = Headers;
  r.Written = Body;
  return r;
}

// Empties this object, so it is only for a caller that nobody shares it with.
routeResult sharedResult::Take() {
  routeResult r;
  r.Status = Status;
  r.Headers = std::move(Headers);
  r.Written = std::move(Body);
  return r;
}

namespace {

// Until is outside the span: an answer good until 14:00 serves 13:59:59 but not 14:00.
bool covers(const answerShelf::made& m, absl::Time now) {
  return m.From <= now && now < m.Until;
}

}  // namespace

std::shared_ptr<const answerShelf::made> answerShelf::Answer(
    const answerKey& key, absl::Time now,
    absl::FunctionRef<std::shared_ptr<const made>()> make, bool* handed_on) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto find = [this, &key] {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&key](const entry& e) { return e.Key == key; });
  };
  bool asked_before = false;
  for (;;) {
    // Searched anew after each wait, since other threads may have added or erased entries and so
    // invalidated the iterator.
    const auto it = find();
    if (it == entries_.end()) {
      entries_.push_back(entry{key, nullptr, nullptr});
      break;
    }
    asked_before = true;
    if (it->Kept != nullptr && covers(*it->Kept, now)) return it->Kept;
    if (it->Making == nullptr) break;
    // An own reference, because the entry drops the flight, and may itself be erased, before this
    // thread wakes.
    const std::shared_ptr<flight> f = it->Making;
    ++f->Waiters;
    ++waiting_;
    // One condition variable serves all keys, so a wake-up may be for another flight.
    done_.wait(lock, [&f] { return f->Done; });
    --waiting_;
    if (f->Answer == nullptr) return nullptr;
    if (covers(*f->Answer, now)) return f->Answer;
    // Made for another instant: look again, and make it if still so.
  }
  const std::shared_ptr<flight> mine = std::make_shared<flight>();
  {
    // The entry is there: it was found or added under the lock, which has not been released since.
    const auto it = find();
    it->Making = mine;
    it->Kept.reset();
  }
  // Other keys can be served while `make` runs. It must not ask for this same key, or it would
  // wait for itself.
  lock.unlock();
  std::shared_ptr<const made> answer = make();
  lock.lock();
  mine->Answer = answer;
  mine->Done = true;
  // An answer asked for once is not kept: a process that answers once
  // holds no more than before.
  const bool keep = answer != nullptr && (asked_before || mine->Waiters > 0);
  if (handed_on != nullptr) *handed_on = keep || mine->Waiters > 0;
  for (entry& e : entries_) {
    if (e.Making != mine) continue;
    e.Making.reset();
    if (keep) e.Kept = answer;
  }
  trim();
  lock.unlock();
  done_.notify_all();
  return answer;
}

bool answerShelf::Asked(const answerKey& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&key](const entry& e) { return e.Key == key; });
}

int64_t answerShelf::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

// The caller holds mu_. Settled entries count towards kKept even without an answer, so a ninth one
// pushes out the oldest.
void answerShelf::trim() {
  size_t count = 0;
  size_t bytes = 0;
  for (const entry& e : entries_) {
    if (e.Making != nullptr) continue;
    ++count;
    if (e.Kept != nullptr) bytes += e.Kept->Bytes;
  }
  for (auto it = entries_.begin();
       it != entries_.end() && (count > kKept || bytes > kKeptBytes);) {
    if (it->Making != nullptr) {
      ++it;
      continue;
    }
    --count;
    if (it->Kept != nullptr) bytes -= it->Kept->Bytes;
    it = entries_.erase(it);
  }
}

routeResult sharedRead(
    const Server& server, const Request& request,
    absl::FunctionRef<routeResult(CheckedRead& read)> answer) {
  return sharedRead(server, request, [&](CheckedRead& read, jsonout::Spill*) {
    return answer(read);
  });
}

routeResult sharedRead(
    const Server& server, const Request& request,
    absl::FunctionRef<routeResult(CheckedRead& read, jsonout::Spill* pieces)>
        answer) {
  const Options& o = server.options();
  if (!o.Model) {
    checked<CheckedRead> got = readLibrary(server);
    if (httpError* e = std::get_if<httpError>(&got)) return fail(*e);
    return answer(std::get<CheckedRead>(got), request.Pieces);
  }
  // The read without its model: the model is made only when no answer
  // made over this read serves.
  std::pair<CheckedRead, absl::Status> got = checker(server)();
  if (!got.second.ok() || !got.first.OK()) {
    return fail(readFailure(got.first, got.second));
  }
  CheckedRead& read = got.first;
  // Without a snapshot there is nothing to attach a shelf to.
  if (read.Snapshot == nullptr) {
    checked<CheckedRead> whole = readLibrary(server);
    if (httpError* e = std::get_if<httpError>(&whole)) return fail(*e);
    return answer(std::get<CheckedRead>(whole), request.Pieces);
  }
  // Taken once for key, lookup and model, so that midnight cannot fall between them.
  const temporal::Context context = o.TemporalContext();
  answerKey key;
  key.Server = server.Instance();
  key.Method = request.Method;
  key.Target = request.Target;
  key.Revision = read.Revision;
  key.TimezoneID = context.TimezoneID;
  if (context.Timezone) key.Zone = context.Timezone->name();
  key.TimeFormat = context.TimeFormat;
  key.Today = context.LocalDate().ISO();

  std::optional<routeResult> own;
  std::shared_ptr<answerShelf::made> mine;
  bool handed_on = false;
  const std::shared_ptr<answerShelf> shelf =
      read.Snapshot->Attached<answerShelf>();
  // An answer asked for again is kept for the requests after it, which a
  // partly sent one cannot be.
  jsonout::Spill* const pieces = shelf->Asked(key) ? nullptr : request.Pieces;
  const std::shared_ptr<const answerShelf::made> shared = shelf->Answer(
      key, context.Now,
      [&]() -> std::shared_ptr<const answerShelf::made> {
        read.Queries = o.Model(read.Snapshot, context);
        routeResult result = answer(read, pieces);
        std::optional<sharedResult> kept = sharedResult::Of(result);
        if (!kept) {
          own = std::move(result);
          return nullptr;
        }
        mine = std::make_shared<answerShelf::made>();
        // Read after `answer` has run its comparisons and before the model is released.
        const taskquery::Queries::NowSpan span = read.Queries->ComparedNow();
        mine->From = span.From;
        mine->Until = span.Until;
        // Measured before the body is moved away in the next statement.
        mine->Bytes = kept->Body ? kept->Body->size() : 0;
        mine->Result = *std::move(kept);
        // The model goes before the answer is handed on.
        read.Queries.reset();
        return mine;
      },
      &handed_on);
  if (own) return *std::move(own);
  // What no one else holds is taken, not copied.
  if (mine != nullptr && !handed_on) return mine->Result.Take();
  if (shared != nullptr) return shared->Result.Result();
  // The answer waited for could not be shared: this request makes its own.
  read.Queries = o.Model(read.Snapshot, context);
  return answer(read, request.Pieces);
}

}  // namespace zorvil::api::internal
