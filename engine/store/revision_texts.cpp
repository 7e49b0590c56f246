// The texts and entries of task revisions, from one index of a record's
// keys.
#include "store/revision_texts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "json/json.h"
#include "ranks/ranks.h"
#include "record/schema.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using enum record::Key;

// "[" + the quoted name + "," before a value, for a name of plain letters
// and underscores; a comma first unless `out` holds only the opening
// bracket.
void openNamedPair(std::string& out, std::string_view name) {
  if (out.size() > 1) out += ',';
  out += "[\"";
  out += name;
  out += "\",";
}

// The value is copied as it stands, so it must already be valid JSON text.
void appendPair(std::string& out, std::string_view name,
                std::string_view value) {
  openNamedPair(out, name);
  out += value;
  out += ']';
}

// The eleven edit fields in the order of the semantic part: `emit` gets
// each name with a writer that appends its value's text.
template <typename Emit>
absl::Status forEachEditValue(const View& task,
                              const std::vector<std::string>& all_tags,
                              Emit emit) {
  // The context and tag arrays written as the tags are read.
  std::string contexts_text = "[", tags_text = "[";
  bool deferred = false;
  // For example, the tags work, @desk and defer give contexts ["@desk"], tags ["work"] and
  // deferred true. The defer tag shows only as the flag and is left out of both arrays.
  for (const std::string& tag : all_tags) {
    std::string* list = &tags_text;
    if (!tag.empty() && tag.front() == '@') {
      list = &contexts_text;
    } else if (tag == "defer") {
      deferred = true;
      continue;
    }
    if (list->size() > 1) *list += ',';
    json::EncodeString(*list, tag);
  }
  contexts_text += ']';
  tags_text += ']';
  // These writers hold references to the task and views of local strings, so emit must run them
  // before it returns and must not keep them.
  const auto value = [&](record::Key key) {
    return [&task, key](std::string& out) {
      return appendRevisionValue(out, task[key]);
    };
  };
  const auto text = [](std::string_view t) {
    return [t](std::string& out) {
      out += t;
      return absl::OkStatus();
    };
  };
  const auto date = [&task](record::Key key) {
    return [&task, key](std::string& out) {
      appendDateValue(out, task[key]);
      return absl::OkStatus();
    };
  };
  // Stops at the first value that cannot be written.
  absl::Status status;
  // Once a value fails, emit is not called for the fields that remain.
  const auto step = [&](std::string_view name, auto write) {
    if (status.ok()) status = emit(name, write);
  };
  // Names and order go into the digest, so changing either changes the semantic part of every
  // task.
  step("title", value(kTitle));
  step("priority", value(kPriority));
  step("deferred", text(deferred ? "true" : "false"));
  step("scheduled", date(kScheduled));
  step("deadline", date(kDeadline));
  step("recurrence", value(kRecur));
  step("lead", value(kLead));
  step("contexts", text(contexts_text));
  step("tags", text(tags_text));
  step("body", [&task](std::string& out) {
    appendText(out, task[kBody]);
    return absl::OkStatus();
  });
  step("state", value(kState));
  return status;
}

}  // namespace

// The edit fields, the three values after them and the links are written for every task, as null
// or [] when absent. The later members appear only when present, so a task without them has the
// same text as if they did not exist.
absl::StatusOr<std::string> semanticText(const View& task,
                                         const std::vector<std::string>& tags) {
  std::string out = "[";
  out.reserve(512);
  absl::Status edit =
      forEachEditValue(task, tags, [&](std::string_view name, auto write) {
        openNamedPair(out, name);
        absl::Status s = write(out);
        out += ']';
        return s;
      });
  if (!edit.ok()) return edit;
  for (auto [name, key] : {std::pair{"scheduled_time", kScheduledTime},
                           std::pair{"deadline_time", kDeadlineTime},
                           std::pair{"delegation", kDelegation}}) {
    openNamedPair(out, name);
    if (absl::Status s = appendRevisionValue(out, task[key]); !s.ok()) {
      return s;
    }
    out += ']';
  }
  openNamedPair(out, "links");
  if (absl::Status s = appendLinksRevisionValue(out, task[kLinks]); !s.ok()) {
    return s;
  }
  out += ']';
  // An empty checklist is treated like none, so adding [] to a task does not move its revision.
  if (std::optional<std::string> list = canonicalChecklist(task[kChecklist])) {
    appendPair(out, "checklist", *list);
  }
  for (auto [name, key] :
       {std::pair{"recur_anchor", kRecurAnchor}, std::pair{"flow", kFlow},
        std::pair{"flow_origin", kFlowOrigin},
        std::pair{"weather_hold", kWeatherHold}, std::pair{"chain", kChain}}) {
    // Copied without sorting its keys, unlike the values written through appendRevisionValue.
    if (Raw raw = task[key]) appendPair(out, name, *raw);
  }
  out += ']';
  return out;
}

// Gives [type,id,parent] with null for an absent field, such as ["task","0a1b2c3d",null] for a
// task at top level.
absl::StatusOr<std::string> locationEntry(const View& r) {
  std::string entry;
  entry.reserve(48);
  entry += '[';
  for (record::Key key : {kType, kID, kParent}) {
    if (key != kType) entry += ',';
    if (absl::Status s = appendCanonical(entry, r[key]); !s.ok()) return s;
  }
  entry += ']';
  return entry;
}

absl::StatusOr<std::string> lifecycleEntry(
    const View& r, const std::vector<std::string>& tags) {
  // These values are written without names, so their order is part of the format and an absent one
  // must still take its place as null.
  static constexpr std::array<record::Key, 10> kKeys = {
      kID,       kParent,       kState, kClosed,     kScheduled, kScheduledTime,
      kDeadline, kDeadlineTime, kRecur, kRecurAnchor};
  std::string text;
  text.reserve(192);
  text += '[';
  for (record::Key key : kKeys) {
    if (key != kKeys.front()) text += ',';
    // The canonical form keeps the order of object keys, so reordering scheduled_time changes this
    // text but not the semantic one.
    if (absl::Status s = appendCanonical(text, r[key]); !s.ok()) return s;
  }
  for (auto [name, key] :
       {std::pair{"flow", kFlow}, std::pair{"flow_origin", kFlowOrigin},
        std::pair{"weather_hold", kWeatherHold}}) {
    // These carry their names because they are skipped when absent, and a bare value could not
    // show which of the three it is.
    if (Raw raw = r[key]) {
      text += ",[";
      json::EncodeString(text, name);
      text += ',';
      text += *raw;
      text += ']';
    }
  }
  // The body counts only for a task with a chain, so editing the body of any other task leaves its
  // lifecycle part alone.
  if (Raw chain = r[kChain]) {
    text += ',';
    text += *chain;
    text += ',';
    appendText(text, r[kBody]);
  }
  // The flag is written in either case and closes the entry.
  const bool defer = std::find(tags.begin(), tags.end(), "defer") != tags.end();
  text += defer ? ",true]" : ",false]";
  return text;
}

// Adds nothing when ranks are absent or hold no valid entry, so {"Bad Key":"V"} reads like no
// ranks. On an error the tail may already hold the start of the pair, so the caller should drop
// it.
absl::Status appendRanksPart(std::string& tail, Raw ranks) {
  if (ranks && ranks::Canonical(*ranks)) {
    // Written form: its own canonical text.
    tail += ",[\"ranks\",";
    tail += *ranks;
    tail += ']';
  } else if (ranks) {
    // Text not in written form is parsed and encoded again, so only the entries that the parser
    // kept reach the digest.
    ranks::Parsed parsed = ranks::Parse(*ranks);
    if (!parsed.Ranks.empty()) {
      tail += ",[\"ranks\",";
      absl::Status s = appendCanonical(tail, ranks::Encode(parsed.Ranks));
      if (!s.ok()) return s;
      tail += ']';
    }
  }
  return absl::OkStatus();
}

// Shares its field list with semanticText, so the names, order and texts here match the start of
// the semantic part. A value that cannot be written fails the whole call, and the entries gathered
// so far are dropped.
absl::StatusOr<EditValues> editValues(const record::Record& record) {
  const View task(record);
  EditValues out;
  absl::Status s = forEachEditValue(task, tagsOf(task[kTags]),
                                    [&](std::string_view name, auto write) {
                                      std::string value;
                                      absl::Status written = write(value);
                                      out.emplace_back(name, std::move(value));
                                      return written;
                                    });
  if (!s.ok()) return s;
  return out;
}

}  // namespace zorvil::store::internal
