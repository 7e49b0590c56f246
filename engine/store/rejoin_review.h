// What a rejoin tells and answers: the request built from the application's
// choices, the review of two libraries without common history, the result of
// every rejoin step and the record of the last rejoin. The JSON forms keep
// the members in the order given here.
#ifndef ZORVIL_STORE_REJOIN_REVIEW_H_
#define ZORVIL_STORE_REJOIN_REVIEW_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jsonout/writer.h"
#include "store/sync.h"

namespace zorvil::store {

struct RejoinRequest {
  // The local store revision the caller last read; the join checks it.
  std::string ExpectedRevision;
  SyncPair Remote;  // the shared library
  // Task id to side: "library" or "device".
  std::map<std::string, std::string> Choices;
  // "", "library" or "device": the side of every differing task not chosen.
  std::string Prefer;
  std::string Token;  // of the review the join follows
  // Differing tasks whose field values the review is to include.
  std::vector<std::string> Detail;
};

struct RejoinCounts {
  int64_t Identical = 0;
  int64_t Differs = 0;
  int64_t DeviceOnly = 0;
  int64_t LibraryOnly = 0;
  int64_t Blocked = 0;

  void WriteJSON(jsonout::Writer& w) const;
};

struct RejoinVersion {
  std::string Title;
  std::string Project;
  std::string Source;  // "live" or "archive"
  std::string Updated;

  void WriteJSON(jsonout::Writer& w) const;
};

struct RejoinDiffer {
  std::string ID;
  std::string Kind;
  RejoinVersion Library;
  RejoinVersion Device;
  std::vector<std::string> Fields;
  std::string Suggested;
  std::string Choice;  // left out when ""

  void WriteJSON(jsonout::Writer& w) const;
};

struct RejoinIssue {
  std::string ID;
  std::string Reason;
  std::string Message;

  void WriteJSON(jsonout::Writer& w) const;
};

struct RejoinPlanSummary {
  bool OK = false;
  std::vector<RejoinIssue> Problems;
  int64_t Combined = 0;
  bool WillUpload = false;
  bool ChangesDevice = false;
  std::string TargetRevision;  // left out when ""

  void WriteJSON(jsonout::Writer& w) const;
};

// Raw JSON values as stored; "" for a record without the field (null).
struct RejoinFieldValues {
  std::string Library;
  std::string Device;
};

struct RejoinReview {
  RejoinCounts Counts;
  std::vector<RejoinDiffer> Differs;
  std::vector<RejoinIssue> Blocked;
  RejoinPlanSummary Plan;
  std::string Token;
  // Task id to field name to both values; left out when empty.
  std::map<std::string, std::map<std::string, RejoinFieldValues>> Detail;

  // The lists are arrays even when empty.
  void WriteJSON(jsonout::Writer& w) const;
};

// {"live":..,"archive":.. or null,"revision":..}
void WriteSyncPair(jsonout::Writer& w, const SyncPair& pair);

// A list of issues as a JSON array.
void WriteIssues(jsonout::Writer& w, const std::vector<RejoinIssue>& issues);
void WriteDiffers(jsonout::Writer& w, const std::vector<RejoinDiffer>& differs);

struct [[nodiscard]] RejoinResult {
  // "ok", "no_change", "unavailable", "store_invalid", "sync_detached",
  // "stale", "invalid", "invalid_choice", "rejoin_unsettled",
  // "review_stale", "rejoin_blocked" or "rejoin_missing".
  std::string Status;
  RejoinReview Review;
  SyncPair Pair;       // the combined library, after a join or restore
  std::string Record;  // the rejoin record's id
  std::string Detail;
};

struct RejoinRecordInfo {
  std::string ID;
  std::string Created;
  std::string LocalRevision;
  std::string LibraryRevision;
  std::string TargetRevision;
  int64_t DeviceChosen = 0;
  int64_t LibraryChosen = 0;
  std::string Restored;  // left out when ""
  bool UndoAvailable = false;

  void WriteJSON(jsonout::Writer& w) const;
};

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_REJOIN_REVIEW_H_
