// Small libraries for read-model tests: written to a fresh directory, read
// through the store's checked read, and modelled at a pinned instant and
// zone.
#ifndef ZORVIL_TASKQUERY_TEST_UTIL_H_
#define ZORVIL_TASKQUERY_TEST_UTIL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::taskquery::testing {

inline constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";

// The instant a local civil time shows in the zone.
inline absl::Time At(std::string_view zone, int64_t y, int m, int d, int hh,
                     int mm) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(std::string(zone), &tz)) << zone;
  return absl::FromCivil(absl::CivilMinute(y, m, d, hh, mm), tz);
}

inline temporal::Context ContextAt(absl::Time now, std::string_view zone) {
  absl::StatusOr<temporal::Context> c = temporal::NewContext(now, zone, 24);
  EXPECT_TRUE(c.ok()) << c.status();
  return c.ok() ? *c : temporal::Context{};
}

// A task line; `extra` is spliced in before the closing brace.
inline std::string Task(std::string_view id, std::string_view parent,
                        std::string_view state, std::string_view title,
                        std::string_view extra = "") {
  std::string line = R"({"type":"task","id":")" + std::string(id) + "\"";
  if (!parent.empty()) line += R"(,"parent":")" + std::string(parent) + "\"";
  line += R"(,"state":")" + std::string(state) + R"(","title":")" +
          std::string(title) + "\"" + std::string(extra) + "}\n";
  return line;
}

inline std::string Section(std::string_view id, std::string_view parent,
                           std::string_view title,
                           std::string_view extra = "") {
  std::string line = R"({"type":"section","id":")" + std::string(id) + "\"";
  if (!parent.empty()) line += R"(,"parent":")" + std::string(parent) + "\"";
  line +=
      R"(,"title":")" + std::string(title) + "\"" + std::string(extra) + "}\n";
  return line;
}

class Library {
 public:
  // The read model of the live lines (and archive lines, when any) after
  // the meta line; null, with a failure recorded, when they do not check.
  std::unique_ptr<Queries> Read(const std::string& live,
                                const std::string& archive,
                                const temporal::Context& context,
                                const std::vector<Option>& options = {}) {
    atomic::testing::WriteFile(dir_ / "tasks.jsonl", kMeta + live);
    if (!archive.empty()) {
      atomic::testing::WriteFile(dir_ / "archive.jsonl", kMeta + archive);
    }
    const store::Store s(dir_ / "tasks.jsonl", dir_ / "archive.jsonl", {});
    absl::StatusOr<store::CheckedRead> read = s.CheckedReadSnapshot();
    if (!read.ok()) {
      ADD_FAILURE() << read.status();
      return nullptr;
    }
    if (!read->OK()) {
      std::string findings;
      for (const store::Entry& e : read->Errors) findings += e.JSON() + "\n";
      ADD_FAILURE() << store::StatusText(read->Status) << "\n" << findings;
      return nullptr;
    }
    return New(read->Snapshot, context, options);
  }

 private:
  atomic::testing::TempDir dir_;
};

// The item of a task record as the store would build it, for the members
// the read model reads; for records the store's checks would refuse.
inline store::Item ItemOf(const record::Record& r, std::string_view source) {
  store::Item item;
  item.Line = r.Line;
  item.ID = r.String("id");
  item.HasID = !item.ID.empty();
  item.State = r.String("state");
  item.Title = r.String("title");
  for (const std::string& tag :
       record::DecodeStrings(r.Get("tags").value_or("[]"))) {
    item.AllTags.push_back(tag);
    (tag.starts_with("@") ? item.Contexts : item.Tags).push_back(tag);
  }
  item.Scheduled = r.String("scheduled");
  item.Deadline = r.String("deadline");
  item.Closed = r.String("closed");
  item.Rejected = r.String("rejected");
  item.Archived = r.String("archived");
  if (auto raw = r.Get("scheduled_time"))
    item.ScheduledTime = std::string(*raw);
  if (auto raw = r.Get("deadline_time")) item.DeadlineTime = std::string(*raw);
  if (auto raw = r.Get("delegation")) item.Delegation = std::string(*raw);
  item.Lead = r.String("lead");
  item.LeadSkip = r.String("lead_skip");
  item.Updated = r.String("updated");
  item.Parent = r.String("parent");
  item.HasParent = !item.Parent.empty();
  item.Source = std::string(source);
  return item;
}

// A read model over items and live records made by hand, for what the
// store's checks would refuse.
inline std::unique_ptr<Queries> Unchecked(
    std::vector<store::Item> live, std::vector<store::Item> archive,
    std::vector<record::Record> live_records,
    const temporal::Context& context) {
  return New(std::make_shared<store::Snapshot>(
                 std::move(live), std::move(archive), std::move(live_records),
                 std::vector<record::Record>{}, true, store::RevisionMap{},
                 store::RevisionMap{}),
             context, {});
}

// The snapshot's item with the id in that file; fails the test when none.
inline const store::Item& ItemWithID(
    const Queries& q, std::string_view id,
    std::string_view source = store::kSourceLive) {
  const std::vector<store::Item>& items = source == store::kSourceArchive
                                              ? q.Snapshot()->archive_items()
                                              : q.Snapshot()->items();
  for (const store::Item& item : items) {
    if (item.ID == id) return item;
  }
  ADD_FAILURE() << "no " << source << " item " << id;
  static const store::Item none;
  return none;
}

// The ids of the items, in order.
inline std::vector<std::string> IDs(const ItemRefs& items) {
  std::vector<std::string> ids;
  for (const store::Item* item : items) ids.push_back(item->ID);
  return ids;
}

}  // namespace zorvil::taskquery::testing

#endif  // ZORVIL_TASKQUERY_TEST_UTIL_H_
