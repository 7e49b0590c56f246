#include "store/sync_library.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "record/record.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

using record::Record;

syncLibrary syncLibrary::Of(SyncRecords live,
                            std::optional<SyncRecords> archive) {
  syncLibrary out;
  out.Live = std::make_shared<const SyncRecords>(std::move(live));
  if (archive) {
    out.Archive = std::make_shared<const SyncRecords>(*std::move(archive));
  }
  return out;
}

syncLibrary syncLibrary::Empty() {
  SyncRecords live;
  live.push_back(metaRecord());
  return Of(std::move(live), std::nullopt);
}

SyncRecords& syncLibrary::MutableLive() {
  if (LiveText != nullptr || Live.use_count() != 1) {
    Live = std::make_shared<const SyncRecords>(record::CloneAll(*Live));
    LiveText = nullptr;
  }
  return const_cast<SyncRecords&>(*Live);
}

SyncRecords* syncLibrary::MutableArchive() {
  if (Archive == nullptr) return nullptr;
  if (ArchiveText != nullptr || Archive.use_count() != 1) {
    Archive = std::make_shared<const SyncRecords>(record::CloneAll(*Archive));
    ArchiveText = nullptr;
  }
  return const_cast<SyncRecords*>(Archive.get());
}

bool syncLibrary::validFiles() const {
  if (Archive == nullptr) return true;
  const auto live = recordsByID(*Live);
  for (const Record& r : *Archive) {
    const std::string id = r.String("id");
    if (!id.empty() && live.contains(id)) return false;
  }
  return true;
}

namespace {

// A record's id; valid ids need no unescaping, so most are read in place.
std::string idOf(const Record& r) {
  std::optional<std::string_view> raw = r.Get("id");
  if (raw && raw->size() >= 2 && raw->front() == '"' && raw->back() == '"' &&
      raw->find('\\') == std::string_view::npos) {
    return std::string(raw->substr(1, raw->size() - 2));
  }
  return r.String("id");
}

}  // namespace

SyncSources syncLibrary::sources() const {
  SyncSources out;
  out.reserve(Live->size() + (Archive ? Archive->size() : 0));
  auto add = [&](const SyncRecords& records, std::string_view source) {
    for (const Record& r : records) {
      std::string id = idOf(r);
      if (!id.empty()) out[std::move(id)] = source;
    }
  };
  add(*Live, kSourceLive);
  if (Archive) add(*Archive, kSourceArchive);
  return out;
}

std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const std::optional<std::string>& archive,
                                     std::string_view revision) {
  KnownTexts& known = store.Known();
  std::shared_ptr<KnownText> live_text = known.Of(std::string_view(live));
  std::shared_ptr<KnownText> archive_text = known.OfOptional(archive);
  if (known.StoreRevision(live_text, archive_text) != revision) {
    return std::nullopt;
  }
  syncLibrary out;
  for (KnownText* text : {live_text.get(), archive_text.get()}) {
    if (text == nullptr) continue;
    if (!text->Validation(store.Modes()).OK()) return std::nullopt;
    std::shared_ptr<const SyncRecords> records = text->Records();
    if (records == nullptr) return std::nullopt;
    (text == live_text.get() ? out.Live : out.Archive) = std::move(records);
  }
  out.LiveText = std::move(live_text);
  out.ArchiveText = std::move(archive_text);
  if (!out.validFiles()) return std::nullopt;
  return out;
}

bool missingSyncArchive(const syncLibrary& base, const syncLibrary& other) {
  if (base.Archive == nullptr) return false;
  const auto other_archive =
      other.Archive ? recordsByID(*other.Archive) : decltype(recordsByID({})){};
  const auto other_live = recordsByID(*other.Live);
  bool restored = false;
  for (const Record& r : *base.Archive) {
    const std::string type = r.String("type");
    if (type == "meta") continue;
    const std::string id = r.String("id");
    if (auto it = other_archive.find(id);
        it != other_archive.end() && it->second->String("type") == type) {
      continue;
    }
    auto it = other_live.find(id);
    if (it == other_live.end() || it->second->String("type") != type ||
        it->second->Has("archived") || it->second->Has("archived_parent")) {
      return true;
    }
    restored = true;
  }
  return other.Archive == nullptr && !restored;
}

}  // namespace zorvil::store::internal
