/*
 * Saves a rejoin record as one JSON object per journal and reads it back. RecordRejoin interns
 * three snapshots, puts their digests into the record and passes it to WriteRejoin. LoadRejoin
 * checks the same file field by field and returns nothing if a check fails; RejoinBlobs uses it to
 * list the digests in the record. The key names are spelled out separately in the writing and
 * reading code, so the two must change together.
 */
#include <algorithm>

#include "absl/strings/str_cat.h"
#include "atomic/atomic.h"
#include "atomic/path.h"
#include "journal/internal.h"
#include "journal/journal.h"
#include "json/json.h"

namespace zorvil::journal {
namespace {

using internal::Present;
using Kind = json::ValueKind;

void Quote(std::string& out, std::string_view s) {
  json::EncodeStandardString(out, s, json::StandardForm::kHTMLUnescaped);
}

// An absent digest is written as null, so both digest keys appear in each pair.
void QuoteOptional(std::string& out, const std::optional<std::string>& s) {
  if (s.has_value()) {
    Quote(out, *s);
  } else {
    out += "null";
  }
}

void AppendPair(std::string& out, std::string_view key, const RejoinPair& p) {
  out += ",\n  ";
  Quote(out, key);
  out += ": {\n    \"org_sha\": ";
  QuoteOptional(out, p.OrgSHA);
  out += ",\n    \"archive_sha\": ";
  QuoteOptional(out, p.ArchiveSHA);
  out += ",\n    \"revision\": ";
  Quote(out, p.Revision);
  out += "\n  }";
}

// Takes the list by value, so sorting does not disturb the record's own order. Sorted items make
// the text independent of input order; duplicates stay.
void AppendList(std::string& out, std::string_view key,
                std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  out += ",\n  ";
  Quote(out, key);
  out += ": [";
  for (size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    Quote(out, items[i]);
  }
  out += items.empty() ? "]" : "\n  ]";
}

// Absence counts as success and leaves *out alone; only a value of another kind fails. A caller
// that needs the text must test for empty itself, as LoadRejoin does for the id.
bool OptionalText(const json::Decoded& object, std::string_view key,
                  std::string* out) {
  const json::Decoded* v = Present(object, key);
  if (v == nullptr) return true;
  if (v->Kind != Kind::kString) return false;
  *out = v->Text;
  return true;
}

// Items read before a non-string one stay in *out, so the caller must drop the list on false.
bool OptionalTexts(const json::Decoded& object, std::string_view key,
                   std::vector<std::string>* out) {
  const json::Decoded* v = Present(object, key);
  if (v == nullptr) return true;
  if (v->Kind != Kind::kList) return false;
  for (const json::Decoded& item : v->List) {
    if (item.Kind != Kind::kString) return false;
    out->push_back(item.Text);
  }
  return true;
}

// A pair needs a valid live digest; the archive digest may be absent.
bool ParsePair(const json::Decoded& object, std::string_view key,
               RejoinPair* pair) {
  const json::Decoded* v = Present(object, key);
  return v != nullptr && v->Kind == Kind::kMap &&
         internal::OptionalDigest(*v, "org_sha", &pair->OrgSHA) &&
         pair->OrgSHA.has_value() &&
         internal::OptionalDigest(*v, "archive_sha", &pair->ArchiveSHA) &&
         OptionalText(*v, "revision", &pair->Revision);
}

}  // namespace

// The pointers lead into the by-value record, so the loop fills the copy that is then written and
// returned. Digests set by the caller are overwritten, while each Revision is kept.
std::optional<Rejoin> Journal::RecordRejoin(const Snapshot& local,
                                            const Snapshot& library,
                                            const Snapshot& target,
                                            Rejoin record) const {
  if (!internal::ensureDirectory(BlobsDir())) return std::nullopt;
  const std::pair<const Snapshot*, RejoinPair*> pairs[] = {
      {&local, &record.Local},
      {&library, &record.Library},
      {&target, &record.Target},
  };
  for (const auto& [snap, pair] : pairs) {
    State s;
    if (!Intern(*snap, &s)) return std::nullopt;
    pair->OrgSHA = s.OrgSHA;
    pair->ArchiveSHA = s.ArchiveSHA;
  }
  // Comes last so that a failed Intern ends the call before the record is written.
  if (!WriteRejoin(record)) return std::nullopt;
  return record;
}

bool Journal::WriteRejoin(const Rejoin& record) const {
  std::string out = "{\n  \"version\": 1,\n  \"org\": ";
  Quote(out, org_);
  out += ",\n  \"id\": ";
  Quote(out, record.ID);
  out += ",\n  \"created\": ";
  Quote(out, record.Created);
  AppendPair(out, "local", record.Local);
  AppendPair(out, "library", record.Library);
  AppendPair(out, "target", record.Target);
  AppendList(out, "device", record.Device);
  AppendList(out, "library_chosen", record.FromLib);
  // Left out when empty; on loading, an absent key leaves the field empty, so both spellings
  // agree.
  if (!record.Restored.empty()) {
    out += ",\n  \"restored\": ";
    Quote(out, record.Restored);
  }
  out += "\n}\n";
  const std::string path = RejoinPath();
  internal::discardNonRegular(path);
  return atomic::Write(path, out, internal::kPrivateMode).ok();
}

std::optional<Rejoin> Journal::LoadRejoin() const {
  std::optional<json::Decoded> doc = internal::LoadObject(RejoinPath());
  if (!doc.has_value()) return std::nullopt;
  const json::Decoded* version = Present(*doc, "version");
  const json::Decoded* org = Present(*doc, "org");
  // A record of another org or format version is treated like no record at all.
  if (version == nullptr || internal::IntOf(*version) != 1 || org == nullptr ||
      org->Kind != Kind::kString || org->Text != org_) {
    return std::nullopt;
  }
  Rejoin r;
  // The id must be present and not empty, and each pair needs its live digest; created, restored
  // and the lists may be absent.
  if (!OptionalText(*doc, "id", &r.ID) || r.ID.empty() ||
      !OptionalText(*doc, "created", &r.Created) ||
      !ParsePair(*doc, "local", &r.Local) ||
      !ParsePair(*doc, "library", &r.Library) ||
      !ParsePair(*doc, "target", &r.Target) ||
      !OptionalTexts(*doc, "device", &r.Device) ||
      !OptionalTexts(*doc, "library_chosen", &r.FromLib) ||
      !OptionalText(*doc, "restored", &r.Restored)) {
    return std::nullopt;
  }
  return r;
}

// A loaded record gives three to six digests, since only the archive ones are optional. Equal
// digests are repeated, and an unusable record gives an empty list.
std::vector<std::string> Journal::RejoinBlobs() const {
  std::vector<std::string> out;
  std::optional<Rejoin> r = LoadRejoin();
  if (!r.has_value()) return out;
  for (const RejoinPair* p : {&r->Local, &r->Library, &r->Target}) {
    if (p->OrgSHA.has_value()) out.push_back(*p->OrgSHA);
    if (p->ArchiveSHA.has_value()) out.push_back(*p->ArchiveSHA);
  }
  return out;
}

}  // namespace zorvil::journal
