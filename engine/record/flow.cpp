/*
 * Turns stored JSON text into flow, origin and weather values and writes them back as compact
 * JSON. Text goes through readObject, which decodes it and hands the tree to a reader; the readers
 * nest as the structures do and fill a default-built target, so members left out keep their
 * defaults. Reading judges only the shape. ParseFlow then checks the content and reports the first
 * broken rule it meets, while the two Record functions turn every failure into nullopt. Going out,
 * the JSON methods build on ObjectWriter, whose call order fixes the member order.
 */
#include "record/flow.h"

#include <unicode/uchar.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "absl/status/status.h"
#include "json/json.h"
#include "re2/re2.h"
#include "record/chain.h"
#include "record/delegation.h"

namespace zorvil::record {
namespace {

using Kind = json::ValueKind;

// The longest delay that stays inside the supported calendar.
constexpr int64_t kMaxDelayDays = 3652058;

// Member names match the structure's keys ignoring case (simple case
// folding), as the other writers of the format read them.
bool KeyMatches(std::string_view given, std::string_view key) {
  if (given == key) return true;
  // Two indexes, because characters that fold alike may differ in byte length: U+212A (Kelvin
  // sign) takes three bytes and folds to the one-byte k, so the sizes can't be compared up front.
  size_t i = 0;
  size_t j = 0;
  while (i < given.size() && j < key.size()) {
    char32_t a;
    char32_t b;
    const int n = json::NextRune(given, i, &a);
    const int m = json::NextRune(key, j, &b);
    if (n == 0 || m == 0) return false;
    if (u_foldCase(static_cast<UChar32>(a), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(b), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += n;
    j += m;
  }
  // Both must be used up: "id" against "ids" leaves the loop with i = 2 and j = 2, and j falls
  // short of 3.
  return i == given.size() && j == key.size();
}

// The readers below decode strictly: a JSON null leaves the target as it
// is (a list or an optional object becomes empty), a wrong JSON type or an
// unknown member fails.

bool readString(const json::Decoded& v, std::string& out) {
  if (v.Kind == Kind::kNull) return true;
  if (v.Kind != Kind::kString) return false;
  out = v.Text;
  return true;
}

bool readInt(const json::Decoded& v, int64_t& out) {
  if (v.Kind == Kind::kNull) return true;
  const std::optional<int64_t> n = json::DecodedInt(v);
  if (!n) return false;
  out = *n;
  return true;
}

template <typename T, typename Read>
bool readList(const json::Decoded& v, std::vector<T>& out, Read read) {
  // Cleared before the kind check, so null empties the list, and a key matched a second time
  // replaces the earlier items instead of adding to them.
  out.clear();
  if (v.Kind == Kind::kNull) return true;
  if (v.Kind != Kind::kList) return false;
  // Every element starts default-built, and a null element stays so: [null] for steps gives a step
  // with an empty id, which ParseFlow then refuses.
  out.resize(v.List.size());
  for (size_t i = 0; i < v.List.size(); ++i) {
    if (!read(v.List[i], out[i])) return false;
  }
  return true;
}

// Walks an object's members, handing each to `member`, which answers
// false for a key it does not know or a value it refuses.
template <typename Member>
bool readMembers(const json::Decoded& v, Member member) {
  // A null object counts as one with no members, so the text null passes here and it is up to the
  // caller to refuse the empty values.
  if (v.Kind == Kind::kNull) return true;
  if (v.Kind != Kind::kMap) return false;
  for (const auto& [key, value] : v.Map) {
    // Stops at the first refusal, with the members read so far already written to the target;
    // callers must drop the target on false.
    if (!member(key, value)) return false;
  }
  return true;
}

bool readWeather(const json::Decoded& v, Weather& out) {
  return readMembers(v, [&](std::string_view key, const json::Decoded& value) {
    if (KeyMatches(key, "city")) return readString(value, out.City);
    if (KeyMatches(key, "condition")) return readString(value, out.Condition);
    return false;
  });
}

bool readEdge(const json::Decoded& v, FlowEdge& out) {
  return readMembers(v, [&](std::string_view key, const json::Decoded& value) {
    if (KeyMatches(key, "id")) return readString(value, out.ID);
    if (KeyMatches(key, "delay_days")) return readInt(value, out.DelayDays);
    if (KeyMatches(key, "weather")) {
      // Null needs its own case: readWeather would accept it and leave an empty Weather in place,
      // which fails Valid, whereas null means no weather at all.
      if (value.Kind == Kind::kNull) {
        out.Weather.reset();
        return true;
      }
      // Built even for {}, so an object without members ends as an invalid Weather in ParseFlow,
      // not as an edge without one. One already there is kept and filled further.
      if (!out.Weather) out.Weather.emplace();
      return readWeather(value, *out.Weather);
    }
    return false;
  });
}

bool readStep(const json::Decoded& v, FlowStep& out) {
  return readMembers(v, [&](std::string_view key, const json::Decoded& value) {
    if (KeyMatches(key, "id")) return readString(value, out.ID);
    if (KeyMatches(key, "title")) return readString(value, out.Title);
    if (KeyMatches(key, "next")) return readList(value, out.Next, readEdge);
    if (KeyMatches(key, "max_open")) return readInt(value, out.MaxOpen);
    if (KeyMatches(key, "checklist")) {
      return readList(value, out.Checklist, readString);
    }
    return false;
  });
}

bool readFlow(const json::Decoded& v, Flow& out) {
  return readMembers(v, [&](std::string_view key, const json::Decoded& value) {
    if (KeyMatches(key, "current_id")) return readString(value, out.CurrentID);
    if (KeyMatches(key, "steps")) return readList(value, out.Steps, readStep);
    return false;
  });
}

bool readOrigin(const json::Decoded& v, FlowOrigin& out) {
  return readMembers(v, [&](std::string_view key, const json::Decoded& value) {
    if (KeyMatches(key, "flow_id")) return readString(value, out.FlowID);
    if (KeyMatches(key, "step_id")) return readString(value, out.StepID);
    return false;
  });
}

// Decodes exactly one JSON value (nothing but white space after it) into
// `target` with `read`.
template <typename T, typename Read>
bool readObject(std::string_view text, T& target, Read read) {
  const absl::StatusOr<json::Decoded> value = json::Decode(text);
  return value.ok() && read(*value, target);
}

bool Blank(std::string_view s) { return json::TrimUnicodeSpace(s).empty(); }

bool SingleLine(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos;
}

absl::Status FlowError(std::string_view message) {
  return absl::InvalidArgumentError(
      absl::string_view(message.data(), message.size()));
}

std::string ListJSON(const auto& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    if constexpr (std::is_same_v<std::decay_t<decltype(items[i])>,
                                 std::string>) {
      json::EncodeString(out, items[i]);
    } else {
      out += items[i].JSON();
    }
  }
  out.push_back(']');
  return out;
}

// Writes a JSON object member by member, in the order given, without
// spaces.
class ObjectWriter {
 public:
  ObjectWriter& Str(std::string_view key, std::string_view value) {
    Key(key);
    json::EncodeString(out_, value);
    return *this;
  }
  // The raw text goes in unescaped and unchecked, so it must already be one complete JSON value.
  ObjectWriter& Raw(std::string_view key, std::string_view raw) {
    Key(key);
    out_.append(raw);
    return *this;
  }
  ObjectWriter& Int(std::string_view key, int64_t n) {
    return Raw(key, std::to_string(n));
  }
  std::string Close() {
    if (out_.empty()) out_.push_back('{');
    out_.push_back('}');
    // Moves the buffer out, so the writer is finished after this call.
    return std::move(out_);
  }

 private:
  void Key(std::string_view key) {
    // An empty buffer marks the first member: two calls give {"a":1 and then ,"b":2.
    out_.push_back(out_.empty() ? '{' : ',');
    json::EncodeString(out_, key);
    out_.push_back(':');
  }
  std::string out_;
};

}  // namespace

bool Weather::Valid() const {
  // Built once on first use and kept for the life of the process. The two anchors make
  // PartialMatch cover the whole city: "42" passes, "-42" and "" do not.
  static const RE2* const city = new RE2("^[0-9]+$");
  return (Condition == "clear" || Condition == "frost" || Condition == "rain" ||
          Condition == "snow" || Condition == "dry") &&
         RE2::PartialMatch(City, *city);
}

std::string Weather::JSON() const {
  return ObjectWriter().Str("city", City).Str("condition", Condition).Close();
}

std::string FlowEdge::JSON() const {
  ObjectWriter w;
  w.Str("id", ID).Int("delay_days", DelayDays);
  if (Weather) w.Raw("weather", Weather->JSON());
  return w.Close();
}

std::string FlowStep::JSON() const {
  return ObjectWriter()
      .Str("id", ID)
      .Str("title", Title)
      .Raw("next", ListJSON(Next))
      .Int("max_open", MaxOpen)
      .Raw("checklist", ListJSON(Checklist))
      .Close();
}

std::string Flow::JSON() const {
  return ObjectWriter()
      .Str("current_id", CurrentID)
      .Raw("steps", ListJSON(Steps))
      .Close();
}

std::string FlowOrigin::JSON() const {
  return ObjectWriter().Str("flow_id", FlowID).Str("step_id", StepID).Close();
}

absl::StatusOr<Flow> ParseFlow(std::string_view text) {
  Flow flow;
  if (!readObject(text, flow, readFlow)) {
    return FlowError("expected a flow with current_id and steps");
  }
  std::unordered_set<std::string_view> ids;
  for (const FlowStep& step : flow.Steps) {
    // Order matters: insert runs last and doubles as the duplicate test. " a" is refused for its
    // space, since trimming shortens it from 2 bytes to 1.
    if (step.ID.empty() ||
        json::TrimUnicodeSpace(step.ID).size() != step.ID.size() ||
        !ids.insert(step.ID).second) {
      return FlowError("give each follow-up step a distinct nonblank id");
    }
    if (Blank(step.Title) || !SingleLine(step.Title)) {
      return FlowError("each follow-up needs a single-line title");
    }
    if (step.MaxOpen < 0) {
      return FlowError("max_open must be a nonnegative integer");
    }
    for (const std::string& item : step.Checklist) {
      if (Blank(item) || !SingleLine(item)) {
        return FlowError("checklist items must each contain one nonblank line");
      }
    }
  }
  // A second pass, because an edge may point to a step listed later; ids is complete only now. An
  // edge back to its own step passes.
  for (const FlowStep& step : flow.Steps) {
    for (const FlowEdge& edge : step.Next) {
      if (ids.count(edge.ID) == 0) {
        return FlowError("a follow-up points to a missing step");
      }
      if (edge.DelayDays < 0 || edge.DelayDays > kMaxDelayDays) {
        return FlowError(
            "delay_days must be a nonnegative number of days in the calendar");
      }
      if (edge.Weather && !edge.Weather->Valid()) {
        return FlowError(
            "weather needs a numeric city id and clear, dry, rain, snow or "
            "frost");
      }
    }
  }
  const FlowStep* current = nullptr;
  for (const FlowStep& step : flow.Steps) {
    if (step.ID == flow.CurrentID) current = &step;
  }
  // The texts null and {} end up here: they decode to a flow without steps, so both passes above
  // have nothing to refuse.
  if (current == nullptr || current->Next.empty()) {
    return FlowError("the current step must have at least one follow-up");
  }
  return flow;
}

std::optional<FlowOrigin> RecordFlowOrigin(const Record& record) {
  const std::optional<std::string_view> raw = record.Get("flow_origin");
  FlowOrigin origin;
  // The emptiness tests catch what strict reading lets through: null, {} and a missing id all
  // leave an empty string.
  if (!raw || !readObject(*raw, origin, readOrigin) || origin.FlowID.empty() ||
      origin.StepID.empty()) {
    return std::nullopt;
  }
  return origin;
}

std::optional<Weather> RecordWeatherHold(const Record& record) {
  const std::optional<std::string_view> raw = record.Get("weather_hold");
  Weather hold;
  if (!raw || !readObject(*raw, hold, readWeather) || !hold.Valid()) {
    return std::nullopt;
  }
  return hold;
}

}  // namespace zorvil::record
