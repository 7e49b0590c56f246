/*
 * Writes the JSON forms of a rejoin review, its parts and the record of a rejoin. Each function
 * writes one complete value, so whoever nests it writes the key first and leaves the brackets to
 * the callee. The order of the calls is the order of the members in the output.
 */
#include "store/rejoin_review.h"

namespace zorvil::store {

void WriteSyncPair(jsonout::Writer& w, const SyncPair& pair) {
  w.BeginObject();
  w.KeyStr("live", pair.Live);
  w.Key("archive");
  // An archive that is present but empty is written as "", a missing one as null, so a reader can
  // tell them apart.
  if (pair.Archive) {
    w.Str(*pair.Archive);
  } else {
    w.Null();
  }
  w.KeyStr("revision", pair.Revision);
  w.EndObject();
}

void RejoinCounts::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyInt("identical", Identical);
  w.KeyInt("differs", Differs);
  w.KeyInt("device_only", DeviceOnly);
  w.KeyInt("library_only", LibraryOnly);
  w.KeyInt("blocked", Blocked);
  w.EndObject();
}

void RejoinVersion::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("title", Title);
  w.KeyStr("project", Project);
  w.KeyStr("source", Source);
  w.KeyStr("updated", Updated);
  w.EndObject();
}

void RejoinDiffer::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("id", ID);
  w.KeyStr("kind", Kind);
  w.Key("library");
  Library.WriteJSON(w);
  w.Key("device");
  Device.WriteJSON(w);
  w.Key("fields");
  w.Strings(Fields);
  w.KeyStr("suggested", Suggested);
  // planRejoin leaves the choice empty only for a task that has no side yet, so a missing member
  // marks an open decision.
  if (!Choice.empty()) w.KeyStr("choice", Choice);
  w.EndObject();
}

void RejoinIssue::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("id", ID);
  w.KeyStr("reason", Reason);
  w.KeyStr("message", Message);
  w.EndObject();
}

void WriteIssues(jsonout::Writer& w, const std::vector<RejoinIssue>& issues) {
  w.BeginArray();
  for (const RejoinIssue& issue : issues) issue.WriteJSON(w);
  w.EndArray();
}

void WriteDiffers(jsonout::Writer& w,
                  const std::vector<RejoinDiffer>& differs) {
  w.BeginArray();
  for (const RejoinDiffer& d : differs) d.WriteJSON(w);
  w.EndArray();
}

void RejoinPlanSummary::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyBool("ok", OK);
  w.Key("problems");
  WriteIssues(w, Problems);
  w.KeyInt("combined", Combined);
  w.KeyBool("will_upload", WillUpload);
  w.KeyBool("changes_device", ChangesDevice);
  // planRejoin sets the revision only after the combined library has passed its checks; before
  // that there is none to show.
  if (!TargetRevision.empty()) w.KeyStr("target_revision", TargetRevision);
  w.EndObject();
}

void RejoinReview::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.Key("counts");
  Counts.WriteJSON(w);
  w.Key("differs");
  WriteDiffers(w, Differs);
  w.Key("blocked");
  WriteIssues(w, Blocked);
  w.Key("plan");
  Plan.WriteJSON(w);
  w.KeyStr("token", Token);
  if (!Detail.empty()) {
    w.Key("detail");
    w.BeginObject();
    // Both maps iterate in key order, so ids and field names come out sorted, whatever order the
    // request named them in.
    for (const auto& [id, fields] : Detail) {
      w.Key(id);
      w.BeginObject();
      for (const auto& [name, values] : fields) {
        w.Key(name);
        w.BeginObject();
        w.Key("library");
        // The value is JSON already: a stored title is `"A"` with its quotes, and Str would quote
        // it a second time.
        w.Raw(values.Library);
        w.Key("device");
        w.Raw(values.Device);
        w.EndObject();
      }
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
}

void RejoinRecordInfo::WriteJSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("id", ID);
  w.KeyStr("created", Created);
  w.KeyStr("local_revision", LocalRevision);
  w.KeyStr("library_revision", LibraryRevision);
  w.KeyStr("target_revision", TargetRevision);
  w.KeyInt("device_chosen", DeviceChosen);
  w.KeyInt("library_chosen", LibraryChosen);
  // A reader must allow for this member being absent, while `undo_available` is written in both
  // states.
  if (!Restored.empty()) w.KeyStr("restored", Restored);
  w.KeyBool("undo_available", UndoAvailable);
  w.EndObject();
}

}  // namespace zorvil::store
