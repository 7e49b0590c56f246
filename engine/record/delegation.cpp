/*
 * Checks the delegation object of a task and handles the mode lists, agent names and timestamps
 * that go with it. DelegationErrorsWith gathers messages from helpers chosen by the object's kind
 * and members; DelegationStoredErrors runs the same checks through a wrapper vocabulary that
 * accepts well-shaped mode names, then adds a warning for one that is not configured. Agent names
 * from delegations, setting lists, slugs and worker identities all pass through AgentNameError, so
 * they obey one rule. Nothing is kept between calls except the compiled mode pattern and the
 * default mode set, both built on first use.
 */
#include "record/delegation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/time/civil_time.h"
#include "json/quote.h"
#include "re2/re2.h"

namespace zorvil::record {

namespace {

using json::ForEachRune;
using json::Member;
using Kind = json::ValueKind;

// This limit and the two below count code points, not bytes.
constexpr size_t kMaxWorkerID = 200;
constexpr size_t kMaxWorkRef = 500;
constexpr size_t kMaxNote = 2000;
constexpr size_t kMaxAgentName = 64;
// ParseModeList refuses these as configured names. The value open is still legal in a delegation,
// but delegationModeErrors decides on it apart from the vocabulary.
constexpr std::string_view kReservedModes[] = {"off", "none", "clear",
                                               "release", "open"};
// AgentNameError spells these words out in its message, so a change here needs the same change
// there.
constexpr std::string_view kClearWords[] = {"any", "none", "off", "pool"};
absl::string_view Av(std::string_view s) { return {s.data(), s.size()}; }

bool WellShapedMode(std::string_view name) {
  // Compiled once on first use and never freed, so it stays usable during program shutdown.
  static const RE2* const pattern = new RE2(R"(\A[a-z][a-z0-9_]*\z)");
  return RE2::FullMatch(name, *pattern);
}

// Accepts every well-shaped mode name; shows the wrapped list in messages.
class AnyWellShapedMode final : public ModeVocabulary {
 public:
  // Keeps a reference, so the wrapped vocabulary must outlive this object.
  explicit AnyWellShapedMode(const ModeVocabulary& wrapped)
      : wrapped_(wrapped) {}
  std::vector<std::string> Modes() const override { return wrapped_.Modes(); }
  std::string Quoted() const override { return wrapped_.Quoted(); }
  bool Valid(std::string_view name) const override {
    return WellShapedMode(name);
  }

 private:
  const ModeVocabulary& wrapped_;
};

bool IsString(const json::Decoded* v) {
  return v != nullptr && v->Kind == Kind::kString;
}
bool IsString(const json::Decoded* v, std::string_view text) {
  return IsString(v) && v->Text == text;
}

// A missing member is shown like null.
std::string Inspect(const json::Decoded* v) {
  return v == nullptr ? "nil" : json::RecordQuote(*v);
}

// Covers C0, DEL and C1, so U+0085 counts as a control character. U+2028 and U+2029 lie outside
// these ranges and need IsLineSeparator.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsLineSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// A non-blank string of valid UTF-8: the first test of work_ref and note.
bool NonBlankText(const json::Decoded& v) {
  // UTF-8 validity is settled here, which is why the callers can ignore the result of their own
  // ForEachRune pass.
  return v.Kind == Kind::kString && json::ValidUTF8(v.Text) &&
         !json::TrimUnicodeSpace(v.Text).empty();
}

bool WorkerID(std::string_view text) {
  if (text.empty()) return false;
  size_t count = 0;
  bool clean = true;
  // A bad character sets a flag and the walk goes on; malformed UTF-8 shows up in the result of
  // ForEachRune itself.
  const bool valid = json::ForEachRune(text, [&](char32_t c) {
    ++count;
    if (json::IsUnicodeSpace(c) || IsControl(c)) clean = false;
  });
  return valid && clean && count <= kMaxWorkerID;
}

// The length is tested in bytes, which equals characters because every accepted byte is ASCII. The
// test for an empty name must come before name[0] is read.
bool AgentShaped(std::string_view name) {
  if (name.empty() || name.size() > kMaxAgentName ||
      !absl::ascii_isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    return absl::ascii_isalnum(static_cast<unsigned char>(ch)) || ch == '.' ||
           ch == '_' || ch == '-';
  });
}

// Gives one message, or "" when the mode passes. A missing mode is an error here, so a caller for
// which it is optional must test for its presence first.
std::string delegationModeErrors(const json::Decoded& object,
                                 const ModeVocabulary& vocabulary) {
  const json::Decoded* mode = json::Member(object, "mode");
  // This value is settled here and never reaches the vocabulary, so it passes or fails alike
  // whatever modes are configured.
  if (IsString(mode, "open")) {
    const json::Decoded* agent = json::Member(object, "agent");
    if (IsString(json::Member(object, "kind"), "agent") && IsString(agent) &&
        !agent->Text.empty()) {
      return "";
    }
    return "delegation.mode \"open\" (agent decides) is only allowed on an "
           "agent delegation with a named agent";
  }
  if (IsString(mode) && vocabulary.Valid(mode->Text)) return "";
  return absl::StrCat("delegation.mode ", Inspect(mode), " must be one of ",
                      vocabulary.Quoted());
}

// Appends messages in the order mode, status, assignee. The rules depend on the kind, so an
// unknown kind yields its own message and the other three members go unchecked.
void delegationKindErrors(const json::Decoded& object,
                          const ModeVocabulary& vocabulary,
                          std::vector<std::string>& out) {
  const auto add_mode = [&] {
    if (std::string m = delegationModeErrors(object, vocabulary); !m.empty()) {
      out.push_back(std::move(m));
    }
  };
  const json::Decoded* kind = json::Member(object, "kind");
  const json::Decoded* status = json::Member(object, "status");
  const json::Decoded* assignee = json::Member(object, "assignee");
  if (IsString(kind, "human")) {
    // A mode is optional for a human, but one that is present is checked, so an explicit null is
    // reported as nil.
    if (json::Member(object, "mode") != nullptr) add_mode();
    if (!IsString(status, "delegated")) {
      out.push_back(absl::StrCat("delegation.status ", Inspect(status),
                                 " must be \"delegated\" for a human "
                                 "delegation"));
    }
    if (assignee == nullptr || !DelegationEmail(*assignee)) {
      out.push_back(absl::StrCat(
          "delegation.assignee ", Inspect(assignee),
          " must be an email address (local@domain.tld, no whitespace or "
          "control characters, at most 200 chars)"));
    }
    return;
  }
  if (IsString(kind, "agent")) {
    add_mode();
    if (IsString(status, "ready")) {
      // Presence alone is the error: even an assignee of null is refused.
      if (assignee != nullptr) {
        out.push_back("delegation.assignee is not allowed while ready");
      }
    } else if (IsString(status, "claimed")) {
      if (assignee == nullptr || !DelegationIdentifier(*assignee)) {
        out.push_back(absl::StrCat(
            "delegation.assignee ", Inspect(assignee),
            " must be a worker id (non-empty, no whitespace or control "
            "characters, at most 200 chars)"));
      }
    } else {
      out.push_back(absl::StrCat("delegation.status ", Inspect(status),
                                 " must be ready or claimed for an agent "
                                 "delegation"));
    }
    return;
  }
  out.push_back(absl::StrCat("delegation.kind ", Inspect(kind),
                             " must be human or agent"));
}

std::string delegationAgentErrors(const json::Decoded& object,
                                  const json::Decoded& agent) {
  if (!IsString(json::Member(object, "kind"), "agent")) {
    return "delegation.agent is only allowed on an agent delegation";
  }
  if (agent.Kind != Kind::kString) return "delegation.agent must be a string";
  std::string message = AgentNameError(agent.Text);
  // The messages of AgentNameError begin with "agent", so the prefix makes them read
  // "delegation.agent ...".
  return message.empty() ? message : "delegation." + message;
}

// Splits a setting list at ",", trimming and skipping empty pieces.
std::vector<std::string_view> SettingPieces(std::string_view text) {
  // The pieces are views into text and must not outlive it. For example, " refine, , ship_it "
  // gives refine and ship_it.
  std::vector<std::string_view> pieces;
  for (absl::string_view piece : absl::StrSplit(Av(text), ',')) {
    const std::string_view trimmed =
        json::TrimUnicodeSpace({piece.data(), piece.size()});
    if (!trimmed.empty()) pieces.push_back(trimmed);
  }
  return pieces;
}

std::string ListedTwice(std::string_view piece) {
  return json::GoQuote(piece) + " is listed twice";
}

// Trims '-', '.' and '_' from both ends.
std::string_view TrimSlugMarks(std::string_view s) {
  const auto mark = [](char c) { return c == '-' || c == '.' || c == '_'; };
  while (!s.empty() && mark(s.front())) s.remove_prefix(1);
  while (!s.empty() && mark(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ModeSet::Quoted() const { return absl::StrJoin(modes_, "/"); }

bool ModeSet::Valid(std::string_view name) const {
  return std::find(modes_.begin(), modes_.end(), name) != modes_.end();
}

// The set is allocated once and never freed, so the returned reference stays valid for the whole
// run.
const ModeSet& DefaultModeSet() {
  static const ModeSet* const modes =
      new ModeSet({"refine", "research", "implement"});
  return *modes;
}

// Messages come in a fixed order: those that depend on the kind, then at, work_ref, note and
// agent. A value that is not an object, or an empty object, stops early with a single message;
// otherwise checking goes on after a failure so that the caller sees all problems together.
std::vector<std::string> DelegationErrorsWith(
    const json::Decoded& value, const ModeVocabulary* vocabulary) {
  if (vocabulary == nullptr) vocabulary = &DefaultModeSet();
  if (value.Kind != Kind::kMap) return {"delegation must be an object"};
  if (value.Map.empty()) return {"delegation must not be empty"};
  std::vector<std::string> out;
  delegationKindErrors(value, *vocabulary, out);
  // This member is required, so a missing one is reported as nil, while the three after it are
  // checked just when present.
  const json::Decoded* at = json::Member(value, "at");
  if (at == nullptr || !DelegationTimestamp(*at)) {
    out.push_back(absl::StrCat("delegation.at ", Inspect(at),
                               " is not a UTC timestamp "
                               "(YYYY-MM-DDTHH:MM:SSZ)"));
  }
  const auto add = [&](std::string message) {
    if (!message.empty()) out.push_back(std::move(message));
  };
  if (const json::Decoded* v = json::Member(value, "work_ref")) {
    add(DelegationWorkRefErrors(*v));
  }
  if (const json::Decoded* v = json::Member(value, "note"))
    add(DelegationNoteErrors(*v));
  if (const json::Decoded* v = json::Member(value, "agent")) {
    add(delegationAgentErrors(value, *v));
  }
  return out;
}

DelegationFindings DelegationStoredErrors(const json::Decoded& value,
                                          const ModeVocabulary* vocabulary) {
  if (vocabulary == nullptr) vocabulary = &DefaultModeSet();
  // Passes the configured list on through Quoted, so an error for a misshapen mode still names the
  // configured choices.
  const AnyWellShapedMode any_mode(*vocabulary);
  DelegationFindings findings;
  findings.Errors = DelegationErrorsWith(value, &any_mode);
  if (value.Kind != Kind::kMap) return findings;
  const json::Decoded* mode = json::Member(value, "mode");
  // Warns just where the wrapper let through a name that the real vocabulary lacks. A misshapen
  // mode already has an error, and open follows its own rule.
  if (IsString(mode) && WellShapedMode(mode->Text) &&
      !vocabulary->Valid(mode->Text) && mode->Text != "open") {
    findings.Warnings.push_back(
        absl::StrCat("delegation.mode ", json::RecordQuote(*mode),
                     " is not in the configured vocabulary ",
                     vocabulary->Quoted(), "; the record is kept as it is"));
  }
  return findings;
}

// The order of the tests decides the message. CR and LF are also control characters, so line
// breaks must be tested first to get the single-line message. Text made of nothing but white space
// has already failed as empty.
std::string DelegationWorkRefErrors(const json::Decoded& value) {
  if (!NonBlankText(value))
    return "delegation.work_ref must be a non-empty string";
  bool line_break = false;
  bool control = false;
  size_t count = 0;
  json::ForEachRune(value.Text, [&](char32_t c) {
    ++count;
    if (c == '\r' || c == '\n' || IsLineSeparator(c)) line_break = true;
    if (IsControl(c)) control = true;
  });
  if (line_break) return "delegation.work_ref must be a single line";
  if (control) return "delegation.work_ref must not contain control characters";
  if (count > kMaxWorkRef) {
    return absl::StrCat("delegation.work_ref must be at most ", kMaxWorkRef,
                        " characters (got ", count, ")");
  }
  return "";
}

// Unlike a work_ref, a note may hold LF. Tab, CR and the separators U+2028 and U+2029 are refused
// under the control-character message.
std::string DelegationNoteErrors(const json::Decoded& value) {
  if (!NonBlankText(value)) return "delegation.note must be a non-empty string";
  bool control = false;
  size_t count = 0;
  json::ForEachRune(value.Text, [&](char32_t c) {
    ++count;
    if ((IsControl(c) && c != '\n') || IsLineSeparator(c)) control = true;
  });
  if (control) return "delegation.note must not contain control characters";
  if (count > kMaxNote) {
    return absl::StrCat("delegation.note must be at most ", kMaxNote,
                        " characters (got ", count, ")");
  }
  return "";
}

bool DelegationIdentifier(const json::Decoded& value) {
  return value.Kind == Kind::kString && WorkerID(value.Text);
}

bool DelegationEmail(const json::Decoded& value) {
  if (!DelegationIdentifier(value)) return false;
  const std::vector<absl::string_view> parts = absl::StrSplit(value.Text, '@');
  if (parts.size() != 2 || parts[0].empty()) return false;
  // An empty label marks a leading, trailing or doubled dot: "b..c" splits into b, an empty label
  // and c. Two labels are the minimum, so "a@b" fails.
  const std::vector<absl::string_view> labels = absl::StrSplit(parts[1], '.');
  return labels.size() >= 2 &&
         std::none_of(labels.begin(), labels.end(),
                      [](absl::string_view l) { return l.empty(); });
}

bool DelegationTimestamp(const json::Decoded& value) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // With equal lengths the loop can index both strings, and the loop in turn proves the digits
  // that num relies on.
  if (value.Kind != Kind::kString || value.Text.size() != kShape.size()) {
    return false;
  }
  const std::string& s = value.Text;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd'
            ? !absl::ascii_isdigit(static_cast<unsigned char>(s[i]))
            : s[i] != kShape[i]) {
      return false;
    }
  }
  // Reads len digits starting at position at. In "2024-05-01T09:00:00Z", num(5, 2) is 5 and
  // num(11, 2) is 9.
  const auto num = [&](size_t at, size_t len) {
    int n = 0;
    for (size_t i = at; i < at + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  const int hour = num(11, 2);
  const int minute = num(14, 2);
  const int second = num(17, 2);
  // Needed although CivilSecond follows: 09:00:60 would normalise to 09:01:00 on the same day, and
  // the date comparison below would not notice.
  if (hour > 23 || minute > 59 || second > 59) return false;
  const absl::CivilSecond civil(num(0, 4), num(5, 2), num(8, 2), hour, minute,
                                second);
  // A date that does not exist (Feb 30) normalises to another one.
  return civil.year() == num(0, 4) && civil.month() == num(5, 2) &&
         civil.day() == num(8, 2);
}

// Drops any fraction of a second. Zero padding turns year 999 into 0999, which keeps the
// 20-character shape that DelegationTimestamp demands.
std::string DelegationStamp(absl::Time instant) {
  const absl::CivilSecond c = absl::ToCivilSecond(instant, absl::UTCTimeZone());
  return absl::StrFormat("%04d-%02d-%02dT%02d:%02d:%02dZ", c.year(), c.month(),
                         c.day(), c.hour(), c.minute(), c.second());
}

// Shape is tested before the reserved words, so "any" followed by a space fails as misshapen. The
// message says 63 because it counts the leading letter apart.
std::string AgentNameError(std::string_view name) {
  if (!AgentShaped(name)) {
    return absl::StrCat("agent ", json::RecordQuoteString(name),
                        " must be a letter followed by up to ",
                        kMaxAgentName - 1,
                        " letters, digits, '.', '_' or '-' (no '@' or "
                        "spaces)");
  }
  if (AgentClearWord(name)) {
    return absl::StrCat("agent ", json::RecordQuoteString(name),
                        " is reserved (any, none, off and pool mean no named "
                        "agent)");
  }
  return "";
}

bool AgentClearWord(std::string_view word) {
  // Matters to callers with raw text; a name that comes from AgentNameError holds no spaces by
  // this point.
  word = json::TrimUnicodeSpace(word);
  return std::any_of(std::begin(kClearWords), std::end(kClearWords),
                     [&](std::string_view clear) {
                       return absl::EqualsIgnoreCase(Av(word), Av(clear));
                     });
}

// Stops at the first bad piece and drops the names collected so far. Empty text, or text of
// nothing but commas, succeeds with no names, unlike in ParseModeList.
NameList ParseAgentList(std::string_view text) {
  NameList list;
  std::unordered_set<std::string> seen;
  for (std::string_view piece : SettingPieces(text)) {
    if (std::string message = AgentNameError(piece); !message.empty()) {
      return {{}, std::move(message)};
    }
    // Agent names are ASCII, so lowering bytes is lowering characters.
    if (!seen.insert(absl::AsciiStrToLower(Av(piece))).second) {
      // The message shows the later spelling: "Bot,bot" reports bot.
      return {{}, ListedTwice(piece)};
    }
    // Kept as written; the lowered copy serves just the duplicate test.
    list.Names.emplace_back(piece);
  }
  return list;
}

// Tests each piece for shape, then reserved word, then duplicate, and the first failure ends the
// parse. An exact comparison is enough for duplicates because uppercase letters have already
// failed the shape test.
NameList ParseModeList(std::string_view text) {
  NameList list;
  for (std::string_view piece : SettingPieces(text)) {
    if (!WellShapedMode(piece)) {
      return {{},
              json::GoQuote(piece) +
                  " is not a mode name (lowercase letters, digits and "
                  "underscores, starting with a letter)"};
    }
    if (std::find(std::begin(kReservedModes), std::end(kReservedModes),
                  piece) != std::end(kReservedModes)) {
      // The words in the message come from the table in table order, so a word added to
      // kReservedModes shows up here by itself.
      return {
          {},
          absl::StrCat(json::GoQuote(piece), " is reserved (",
                       absl::StrJoin(kReservedModes, "/",
                                     [](std::string* out, std::string_view w) {
                                       out->append(w);
                                     }),
                       " already mean clear-or-release where a "
                       "delegation is written)")};
    }
    if (std::find(list.Names.begin(), list.Names.end(), piece) !=
        list.Names.end()) {
      return {{}, ListedTwice(piece)};
    }
    list.Names.emplace_back(piece);
  }
  // Also reached by " , ", whose pieces are all blank.
  if (list.Names.empty()) return {{}, "the list is empty"};
  return list;
}

// Lowercases ASCII letters, keeps digits, '.' and '_', and turns each inner run of other
// characters into one '-', so "  --Hello,  World!--  " becomes hello-world. The result either
// passes AgentNameError or is "": "3D printer" gives "" because 3d-printer starts with a digit.
std::string AgentSlug(std::string_view text) {
  std::string slug;
  bool separated = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const int n = json::NextRune(text, i, &c);
    // A length of zero still moves on by one byte, or the loop would never end.
    i += n == 0 ? 1 : n;
    if (n != 0 && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    const bool kept =
        n != 0 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '_');
    if (!kept) {
      separated = true;
      continue;
    }
    // The dash waits until a kept character follows, so no run at the start or end leaves one. A
    // '-' in the text is not kept itself and merges into its run.
    if (separated && !slug.empty()) slug.push_back('-');
    separated = false;
    slug.push_back(static_cast<char>(c));
  }
  std::string_view trimmed = TrimSlugMarks(slug);
  if (trimmed.size() > kMaxAgentName) {
    // The cut can expose a mark at the end. With 63 letters, a dash and one more letter, 65 bytes
    // are cut to 64, and trimming the dash leaves 63.
    trimmed = TrimSlugMarks(trimmed.substr(0, kMaxAgentName));
  }
  if (!AgentNameError(trimmed).empty()) return "";
  return std::string(trimmed);
}

// With a slash, the part before it decides alone: "Bot/1.2" gives bot, while "my bot/1" gives ""
// with no attempt at a slug. Without one, a valid name is lowercased and other text goes to
// AgentSlug, so "My Agent" gives my-agent.
std::string AgentFromIdentity(std::string_view identity) {
  const absl::string_view stripped = absl::StripAsciiWhitespace(Av(identity));
  identity = {stripped.data(), stripped.size()};
  if (const size_t slash = identity.find('/');
      slash != std::string_view::npos) {
    const std::string_view head = identity.substr(0, slash);
    return AgentNameError(head).empty() ? absl::AsciiStrToLower(Av(head)) : "";
  }
  if (AgentNameError(identity).empty()) {
    return absl::AsciiStrToLower(Av(identity));
  }
  return AgentSlug(identity);
}

}  // namespace zorvil::record
