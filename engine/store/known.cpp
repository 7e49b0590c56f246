#include "store/known.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "journal/journal.h"
#include "pool/pool.h"
#include "store/revision.h"
#include "store/store.h"

namespace zorvil::store::internal {

std::shared_ptr<KnownTexts> NewKnownTexts() {
  return std::make_shared<KnownTexts>();
}

KnownText::KnownText(std::string text) : text_(std::move(text)) {}

std::shared_ptr<const record::Result> KnownText::Parsed() {
  std::lock_guard<std::mutex> lock(parseMu_);
  if (!parsed_) {
    parsed_ = std::make_shared<const record::Result>(record::Parse(text_));
  }
  return parsed_;
}

std::shared_ptr<const std::vector<record::Record>> KnownText::Records() {
  std::shared_ptr<const record::Result> parsed = Parsed();
  if (text_.empty() ||
      (!parsed->Errors.empty() && parsed->Errors.front().Line == 0)) {
    return nullptr;
  }
  // Shares ownership with the parse, pointing at its records.
  return std::shared_ptr<const std::vector<record::Record>>(parsed,
                                                            &parsed->Records);
}

const check::Result& KnownText::Validation(
    const record::ModeVocabulary& modes) {
  std::lock_guard<std::mutex> lock(checkMu_);
  if (!validation_) {
    std::shared_ptr<const record::Result> parsed = Parsed();
    // Bytes that are not UTF-8 give that one finding and no other.
    if (!parsed->Errors.empty() && parsed->Errors.front().Line == 0) {
      validation_.emplace();
      validation_->Errors.push_back({0, parsed->Errors.front().Message});
    } else {
      validation_ =
          check::CheckParsedWith(parsed->Records, parsed->Errors, &modes);
    }
  }
  return *validation_;
}

std::shared_ptr<const absl::StatusOr<std::string>> KnownText::Canonical() {
  std::lock_guard<std::mutex> lock(canonicalMu_);
  if (!canonical_) {
    std::shared_ptr<const std::vector<record::Record>> records = Records();
    canonical_ = std::make_shared<const absl::StatusOr<std::string>>(
        records ? record::Dump(*records) : std::string());
  }
  return canonical_;
}

const std::string& KnownText::Digest() {
  std::lock_guard<std::mutex> lock(digestMu_);
  if (!digest_) digest_ = journal::Digest(text_);
  return *digest_;
}

void KnownText::Shed() {
  std::shared_ptr<const record::Result> parsed;
  std::shared_ptr<const absl::StatusOr<std::string>> canonical;
  {
    std::lock_guard<std::mutex> lock(parseMu_);
    parsed = std::move(parsed_);
    parsed_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(canonicalMu_);
    canonical = std::move(canonical_);
    canonical_.reset();
  }
  // Freeing a parse of a large file takes a while: not on the writer's time.
  if (parsed) pool::FreeLater(std::move(parsed));
  if (canonical) pool::FreeLater(std::move(canonical));
}

// Texts of one library differ in length or early bytes, so a plain
// comparison finds an entry faster than hashing the text would.
std::shared_ptr<KnownText> KnownTexts::Find(std::string_view text) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const std::string& known = (*it)->text();
    if (known.size() != text.size() ||
        std::memcmp(known.data(), text.data(), text.size()) != 0) {
      continue;
    }
    std::shared_ptr<KnownText> found = *it;
    entries_.splice(entries_.begin(), entries_, it);
    return found;
  }
  return nullptr;
}

std::shared_ptr<KnownText> KnownTexts::Insert(
    std::shared_ptr<KnownText> entry) {
  entries_.push_front(entry);
  if (entries_.size() > kKept) entries_.pop_back();
  size_t position = 0;
  for (const std::shared_ptr<KnownText>& e : entries_) {
    if (position++ >= kKeptWhole) e->Shed();
  }
  return entry;
}

std::shared_ptr<KnownText> KnownTexts::Of(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::shared_ptr<KnownText> found = Find(text)) return found;
  return Insert(std::make_shared<KnownText>(std::string(text)));
}

std::shared_ptr<KnownText> KnownTexts::Of(std::string&& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::shared_ptr<KnownText> found = Find(text)) return found;
  return Insert(std::make_shared<KnownText>(std::move(text)));
}

std::shared_ptr<KnownText> KnownTexts::OfOptional(
    const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return Of(std::string_view(*text));
}

std::string KnownTexts::StoreRevision(
    const std::shared_ptr<KnownText>& live,
    const std::shared_ptr<KnownText>& archive) {
  auto same = [](const std::weak_ptr<KnownText>& kept, bool absent,
                 const std::shared_ptr<KnownText>& want) {
    if (want == nullptr) return absent;
    return !absent && kept.lock() == want;
  };
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = revisions_.begin(); it != revisions_.end(); ++it) {
      if (same(it->Live, it->LiveAbsent, live) &&
          same(it->Archive, it->ArchiveAbsent, archive)) {
        revisions_.splice(revisions_.begin(), revisions_, it);
        slot = it->Slot;
        break;
      }
    }
    if (slot == nullptr) {
      slot = std::make_shared<Slot>();
      revisions_.push_front(
          {live, archive, live == nullptr, archive == nullptr, slot});
      if (revisions_.size() > kKept) revisions_.pop_back();
    }
  }
  std::lock_guard<std::mutex> lock(slot->Mu);
  if (!slot->Revision) {
    auto textOf = [](const std::shared_ptr<KnownText>& known) {
      return known ? std::optional<std::string>(known->text()) : std::nullopt;
    };
    slot->Revision = StoreRevisionForContents(textOf(live), textOf(archive));
  }
  return *slot->Revision;
}

bool sameFields(const record::Record& a, const record::Record& b) {
  if (a.Fields.size() != b.Fields.size()) return false;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    if (a.Fields[i].Key != b.Fields[i].Key ||
        a.Fields[i].Value != b.Fields[i].Value) {
      return false;
    }
  }
  return true;
}

absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned) {
  constexpr size_t kNew = std::string_view::npos;
  // One line per record, each ending in a line feed.
  std::vector<std::string_view> lines;
  lines.reserve(was.size());
  for (size_t pos = 0; pos < was_text.size();) {
    const size_t end = was_text.find('\n', pos);
    if (end == std::string_view::npos) return record::Dump(planned);
    lines.push_back(was_text.substr(pos, end + 1 - pos));
    pos = end + 1;
  }
  if (lines.size() != was.size()) return record::Dump(planned);

  // The line of `was` each planned record keeps, matched at the same place,
  // or counted from the end when records were added or removed.
  const size_t n = planned.size();
  const size_t m = was.size();
  const size_t common = std::min(n, m);
  std::vector<char> head(common, 0);
  std::vector<char> tail(n == m ? 0 : common, 0);
  pool::ParallelFor(common, [&](size_t k) {
    head[k] = sameFields(planned[k], was[k]);
    if (n != m) tail[k] = sameFields(planned[n - 1 - k], was[m - 1 - k]);
  });
  std::vector<size_t> from(n, kNew);
  if (n == m) {
    for (size_t i = 0; i < n; ++i) {
      if (head[i]) from[i] = i;
    }
  } else {
    size_t p = 0;
    for (; p < common && head[p]; ++p) from[p] = p;
    for (size_t k = 0; k + p < common && tail[k]; ++k) {
      from[n - 1 - k] = m - 1 - k;
    }
  }

  std::vector<std::optional<absl::StatusOr<std::string>>> fresh(n);
  pool::ParallelFor(
      n,
      [&](size_t i) {
        if (from[i] == kNew) fresh[i] = record::DumpRecord(planned[i]);
      },
      64, 16);
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    if (from[i] != kNew) {
      size += lines[from[i]].size();
    } else if (!fresh[i]->ok()) {
      return fresh[i]->status();
    } else {
      size += (*fresh[i])->size() + 1;
    }
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < n; ++i) {
    if (from[i] != kNew) {
      out.append(lines[from[i]]);
    } else {
      out.append(**fresh[i]).push_back('\n');
    }
  }
  return out;
}

}  // namespace zorvil::store::internal
