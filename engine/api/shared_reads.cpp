#include "api/shared_reads.h"

#include <algorithm>
#include <utility>

#include "api/read_failure.h"
#include "api/reads.h"
#include "taskquery/queries.h"

namespace zorvil::api::internal {

std::optional<sharedResult> sharedResult::Of(routeResult& result) {
  if (result.Error || (result.Body && !result.Body->Err().ok())) {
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
  if (Body) {
    r.Body.emplace();
    r.Body->Reserve(Body->size());
    r.Body->Values(*Body, 1);
  }
  return r;
}

namespace {

bool covers(const answerShelf::made& m, absl::Time now) {
  return m.From <= now && now < m.Until;
}

}  // namespace

std::shared_ptr<const answerShelf::made> answerShelf::Answer(
    const answerKey& key, absl::Time now,
    absl::FunctionRef<std::shared_ptr<const made>()> make) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(),
                     [&key](const entry& e) { return e.Key == key; });
    if (it == entries_.end()) break;
    const std::shared_ptr<flight> f = it->Flight;
    if (!f->Done) {
      ++waiting_;
      done_.wait(lock, [&f] { return f->Done; });
      --waiting_;
      if (f->Answer == nullptr) return nullptr;
      if (covers(*f->Answer, now)) return f->Answer;
      // Made for another instant: look again, and make it if still so.
      continue;
    }
    if (covers(*f->Answer, now)) return f->Answer;
    entries_.erase(it);
    break;
  }
  const std::shared_ptr<flight> mine = std::make_shared<flight>();
  entries_.push_back(entry{key, mine});
  lock.unlock();
  std::shared_ptr<const made> answer = make();
  lock.lock();
  mine->Answer = answer;
  mine->Done = true;
  if (answer == nullptr) {
    std::erase_if(entries_,
                  [&mine](const entry& e) { return e.Flight == mine; });
  }
  trim();
  lock.unlock();
  done_.notify_all();
  return answer;
}

int64_t answerShelf::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

void answerShelf::trim() {
  size_t count = 0;
  size_t bytes = 0;
  for (const entry& e : entries_) {
    if (!e.Flight->Done) continue;
    ++count;
    bytes += e.Flight->Answer->Bytes;
  }
  for (auto it = entries_.begin();
       it != entries_.end() && (count > kKept || bytes > kKeptBytes);) {
    if (!it->Flight->Done) {
      ++it;
      continue;
    }
    --count;
    bytes -= it->Flight->Answer->Bytes;
    it = entries_.erase(it);
  }
}

routeResult sharedRead(
    const Server& server, const Request& request,
    absl::FunctionRef<routeResult(CheckedRead& read)> answer) {
  const Options& o = server.options();
  if (!o.Model) {
    checked<CheckedRead> got = readLibrary(server);
    if (httpError* e = std::get_if<httpError>(&got)) return fail(*e);
    return answer(std::get<CheckedRead>(got));
  }
  // The read without its model: the model is made only when no answer
  // made over this read serves.
  std::pair<CheckedRead, absl::Status> got = checker(server)();
  if (!got.second.ok() || !got.first.OK()) {
    return fail(readFailure(got.first, got.second));
  }
  CheckedRead& read = got.first;
  if (read.Snapshot == nullptr) {
    checked<CheckedRead> whole = readLibrary(server);
    if (httpError* e = std::get_if<httpError>(&whole)) return fail(*e);
    return answer(std::get<CheckedRead>(whole));
  }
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
  const std::shared_ptr<answerShelf> shelf =
      read.Snapshot->Attached<answerShelf>();
  const std::shared_ptr<const answerShelf::made> shared = shelf->Answer(
      key, context.Now, [&]() -> std::shared_ptr<const answerShelf::made> {
        read.Queries = o.Model(read.Snapshot, context);
        routeResult result = answer(read);
        std::optional<sharedResult> kept = sharedResult::Of(result);
        if (!kept) {
          own = std::move(result);
          return nullptr;
        }
        auto m = std::make_shared<answerShelf::made>();
        const taskquery::Queries::NowSpan span = read.Queries->ComparedNow();
        m->From = span.From;
        m->Until = span.Until;
        m->Bytes = kept->Body ? kept->Body->size() : 0;
        m->Result = *std::move(kept);
        // The model goes before the answer is handed on.
        read.Queries.reset();
        return m;
      });
  if (own) return *std::move(own);
  if (shared != nullptr) return shared->Result.Result();
  // The answer waited for could not be shared: this request makes its own.
  read.Queries = o.Model(read.Snapshot, context);
  return answer(read);
}

}  // namespace zorvil::api::internal
