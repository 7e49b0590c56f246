/*
 * Builds the application object and gives its operations what they share: a checked identity, a
 * time context, and reads of the store turned into results. Each read takes a store from NewStore,
 * and the snapshot read goes into a Queries object together with the time context. The time comes
 * from the operation if it carries one, then from the application's source, then from the system
 * clock in UTC. The helpers in the internal namespace turn store statuses, rollback reports and
 * failed reads into statuses and refusals.
 */
#include "application/application.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/time/clock.h"
#include "application/internal.h"
#include "determinism/random.h"
#include "json/text.h"
#include "store/lock.h"

namespace zorvil::application {
namespace {

// "@" and one or more characters none of which is white space.
bool validHostContext(const std::string& context) {
  // The length test refuses a lone "@". "@home" passes, while "@my home" fails at the space.
  if (context.size() < 2 || context[0] != '@') return false;
  for (size_t i = 1; i < context.size(); ++i) {
    switch (context[i]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

TemporalContextSource ClockTemporalContext(std::string zone, int time_format) {
  // The clock is read at each call of the returned function, not when it is made. The zone is
  // moved into it, so the function depends on nothing of the caller's.
  return [zone = std::move(zone), time_format] {
    // Read once, so the fallback below carries the same instant as the attempt with the zone.
    const absl::Time now = absl::Now();
    absl::StatusOr<temporal::Context> c =
        temporal::NewContext(now, zone, time_format);
    if (c.ok()) return *std::move(c);
    // A zone that cannot be used falls back to UTC instead of failing, as the function returns a
    // plain context with no room for an error.
    temporal::Context utc;
    utc.Now = now;
    utc.Timezone = absl::UTCTimeZone();
    utc.TimezoneID = "Etc/UTC";
    utc.TimeFormat = 0;
    return utc;
  };
}

std::string_view StatusText(ReadStatus status) {
  // Without a default case, a compiler can warn when a status is added and not named here.
  switch (status) {
    case ReadStatus::kOK:
      return "ok";
    case ReadStatus::kNotFound:
      return "not_found";
    case ReadStatus::kStoreInvalid:
      return "store_invalid";
    case ReadStatus::kUnsupportedSchema:
      return "unsupported_schema";
    case ReadStatus::kUnavailable:
      return "unavailable";
  }
  return {};  // not reached
}

// Checks its arguments before anything is built, so a caller gets either an error or a fully set
// application. Only the store factory is required: an empty time source is covered by contextFor
// and an empty key source by mintDelegationKey.
absl::StatusOr<std::unique_ptr<Application>> New(
    StoreFactory factory, TemporalContextSource temporal_context,
    std::string host_context, DelegationKeySource delegation_key_source,
    std::vector<taskquery::Option> query_options,
    std::map<std::string, std::string> link_shorthands,
    std::map<std::string, std::string> link_systems,
    std::vector<std::string> doc_link_patterns,
    std::vector<std::string> delegation_agents) {
  if (!factory) {
    return absl::InvalidArgumentError("store factory is required");
  }
  if (!host_context.empty() && !validHostContext(host_context)) {
    return absl::InvalidArgumentError(
        "host_context must be an @context or empty");
  }
  std::unique_ptr<Application> app(new Application());
  app->factory_ = std::move(factory);
  app->temporalContext_ = std::move(temporal_context);
  app->hostContext_ = std::move(host_context);
  app->delegationKeySource_ = std::move(delegation_key_source);
  app->queryOptions_ = std::move(query_options);
  // Copies from link_shorthands, so it has to come before the next statement moves that map away.
  app->linkTemplates_ =
      links::Templates(link_shorthands.begin(), link_shorthands.end());
  app->linkShorthands_ = std::move(link_shorthands);
  app->linkSystems_ = std::move(link_systems);
  app->docLinkPatterns_ = std::move(doc_link_patterns);
  app->delegationAgents_ = std::move(delegation_agents);
  return app;
}

absl::StatusOr<OperationContext> NewOperationContext(
    std::string_view operation_id, std::string_view source,
    std::string_view actor) {
  // Trimming comes before the test for emptiness, so an id of spaces alone is refused.
  operation_id = json::TrimUnicodeSpace(operation_id);
  if (operation_id.empty()) {
    return absl::InvalidArgumentError("operation_id is required");
  }
  source = json::TrimUnicodeSpace(source);
  if (source.empty()) return absl::InvalidArgumentError("source is required");
  // The comparison is exact and respects case: "api" passes, "API" does not.
  if (source != "cli" && source != "tui" && source != "api") {
    return absl::InvalidArgumentError("unknown operation source: " +
                                      std::string(source));
  }
  OperationContext out;
  // The views are copied into strings here, so the context does not depend on the caller's
  // buffers.
  out.operationID_ = std::string(operation_id);
  out.source_ = std::string(source);
  // Unlike the other two, the actor may be blank.
  out.actor_ = std::string(json::TrimUnicodeSpace(actor));
  return out;
}

// Changes a copy and leaves this context as it was, so a caller that drops the result has set
// nothing. WithTemporalContext works the same way.
OperationContext OperationContext::WithProjectRevision(
    std::string revision) const {
  OperationContext out = *this;
  out.projectRevision_ = std::move(revision);
  return out;
}

OperationContext OperationContext::WithTemporalContext(
    temporal::Context context) const {
  OperationContext out = *this;
  out.temporal_ = std::move(context);
  return out;
}

absl::StatusOr<std::unique_ptr<taskquery::Queries>> Application::Queries(
    bool include_archive, const OperationContext* operation) const {
  const std::unique_ptr<Store> store = NewStore();
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> snapshot =
      store->ReadSnapshot(include_archive);
  // Hands on the store's own status, whereas readChecked turns a failure into a ReadStatus with a
  // message.
  if (!snapshot.ok()) return snapshot.status();
  return taskquery::New(*std::move(snapshot),
                        internal::contextFor(*this, operation), queryOptions_);
}

std::shared_ptr<const record::ModeVocabulary> Application::DelegationModes()
    const {
  const std::unique_ptr<Store> store = NewStore();
  // Modes are an extra that a store may offer. One that is no ModeSource, or that returns null,
  // gets the default set, so the result is never null.
  if (const auto* source = dynamic_cast<const ModeSource*>(store.get())) {
    if (std::shared_ptr<const record::ModeVocabulary> modes = source->Modes()) {
      return modes;
    }
  }
  // The default set lives as long as the process; nothing owns it here.
  return std::shared_ptr<const record::ModeVocabulary>(
      std::shared_ptr<void>(), &record::DefaultModeSet());
}

std::optional<ExpandedLink> Application::ExpandFormalLink(
    std::string_view text) const {
  links::Expansion e = links::ExpandFormal(text, linkTemplates_);
  // Text that does not expand gives no link, which is an ordinary result and not an error.
  if (!e.OK) return std::nullopt;
  return ExpandedLink{std::move(e.URL), std::move(e.Shorthand)};
}

ReadResult<std::monostate> Application::ReadStatusResult(
    const OperationContext* operation) const {
  return internal::checkedQuery<std::monostate>(
      *this, operation, [](const taskquery::Queries&) {
        // Ignores the queries and has a value every time, so the callback itself never reports
        // that nothing was found.
        return std::optional<std::monostate>(std::monostate());
      });
}

namespace internal {

temporal::Context contextFor(const Application& app,
                             const OperationContext* operation) {
  // An operation with its own time wins, so all dates within it are reckoned from one instant.
  if (operation != nullptr && operation->TemporalContext()) {
    return *operation->TemporalContext();
  }
  if (app.temporalContext_) return app.temporalContext_();
  temporal::Context utc;
  utc.Now = absl::Now();
  utc.Timezone = absl::UTCTimeZone();
  utc.TimezoneID = "Etc/UTC";
  utc.TimeFormat = 0;
  return utc;
}

std::string today(const Application& app, const OperationContext* operation) {
  // The date is that of the context's zone: at 23:30 UTC, a zone two hours ahead is already on the
  // next day. Without a time in the operation, two calls around midnight can differ.
  return contextFor(app, operation).LocalDate().ISO();
}

checkedSnapshot readChecked(const Application& app,
                            const OperationContext* operation) {
  checkedSnapshot out;
  absl::StatusOr<store::CheckedRead> read =
      app.NewStore()->CheckedReadSnapshot();
  // The read could not be carried out at all. This differs from a read that worked and found the
  // library unsound, which is told by read->Status below.
  if (!read.ok()) {
    out.Status = ReadStatus::kUnavailable;
    out.Errors.push_back({"", 0, store::UnavailableMessage(read.status())});
    return out;
  }
  // Taken over for every status, so a refused library still reports its revision and warnings.
  out.StoreRevision = std::move(read->StoreRevision);
  out.Warnings = std::move(read->Warnings);
  switch (read->Status) {
    case store::ReadStatus::kOK:
      out.Status = ReadStatus::kOK;
      // Set for kOK alone. After any other status Queries stays empty, so callers must look at
      // Status first.
      out.Queries =
          taskquery::New(std::move(read->Snapshot), contextFor(app, operation),
                         app.QueryOptions());
      return out;
    case store::ReadStatus::kStoreInvalid:
      out.Status = ReadStatus::kStoreInvalid;
      break;
    case store::ReadStatus::kUnsupportedSchema:
      out.Status = ReadStatus::kUnsupportedSchema;
      break;
    case store::ReadStatus::kUnavailable:
      out.Status = ReadStatus::kUnavailable;
      break;
  }
  out.Errors = std::move(read->Errors);
  return out;
}

// Returns a refusal only when the store cannot be read or has an unsupported schema; for an
// invalid store it returns nothing, just as for a sound one.
std::optional<Outcome> unsupportedSchemaRefusal(const Store& store) {
  absl::StatusOr<store::CheckedRead> read = store.CheckedReadSnapshot();
  if (!read.ok()) {
    return refusal(store::MutationStatus::kUnavailable,
                   {store::UnavailableMessage(read.status())});
  }
  std::vector<std::string> messages;
  switch (read->Status) {
    case store::ReadStatus::kUnavailable:
      for (const store::Entry& e : read->Errors) messages.push_back(e.Message);
      // Makes sure that the refusal has at least one message to show.
      if (messages.empty()) messages.push_back("task store unavailable");
      return refusal(store::MutationStatus::kUnavailable, std::move(messages));
    case store::ReadStatus::kUnsupportedSchema:
      for (const store::Entry& e : read->Errors) {
        // Marks errors from the archive, since the messages are joined into one list that no
        // longer carries the source.
        messages.push_back(e.Source == store::kSourceArchive
                               ? "archive: " + e.Message
                               : e.Message);
      }
      return refusal(store::MutationStatus::kUnsupportedSchema,
                     std::move(messages));
    case store::ReadStatus::kOK:
    case store::ReadStatus::kStoreInvalid:
      break;
  }
  return std::nullopt;
}

std::optional<Outcome> rollbackOutcome(const Store& store) {
  const auto* reports = dynamic_cast<const WriteReports*>(&store);
  // A store that keeps no such reports is treated like one that rolled nothing back.
  if (reports == nullptr) return std::nullopt;
  auto [message, stage] = reports->LastRollback();
  if (message.empty()) return std::nullopt;
  // Any stage other than the write stage counts as validation. The first gives kUnavailable, the
  // second kStoreInvalid.
  const bool write = stage == store::StageText(store::RollbackStage::kWrite);
  Outcome out = refusal(write ? store::MutationStatus::kUnavailable
                              : store::MutationStatus::kStoreInvalid,
                        {std::move(message)});
  out.RolledBack = true;
  out.RollbackStage =
      write ? store::RollbackStage::kWrite : store::RollbackStage::kValidation;
  return out;
}

// Returns a copy, so the result stays valid without the queries. The archive is searched last: an
// id found in both places gives the item from items().
std::optional<store::Item> findByID(const taskquery::Queries& queries,
                                    std::string_view id, bool include_archive) {
  const store::Snapshot& snapshot = *queries.Snapshot();
  for (const store::Item& item : snapshot.items()) {
    if (item.ID == id) return item;
  }
  if (include_archive) {
    for (const store::Item& item : snapshot.archive_items()) {
      if (item.ID == id) return item;
    }
  }
  return std::nullopt;
}

absl::StatusOr<std::string> mintDelegationKey(const Application& app) {
  constexpr std::string_view kPrefix =
      "zorvil: secure random unavailable for delegation key: ";
  // A given source is used as it is: its key is returned without a check of its length or form.
  if (app.delegationKeySource_) {
    absl::StatusOr<std::string> key = app.delegationKeySource_();
    if (!key.ok()) {
      return absl::UnavailableError(std::string(kPrefix) +
                                    std::string(key.status().message()));
    }
    return key;
  }
  unsigned char bytes[8];
  if (absl::Status s = determinism::SecureRandom(bytes, sizeof bytes);
      !s.ok()) {
    // When the system gives no random bytes the call fails; there is no weaker source to fall back
    // on.
    return absl::UnavailableError(std::string(kPrefix) +
                                  std::string(s.message()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7". Both indexes stay within 0 to 15, and the 8
    // bytes make a key of 16 characters.
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

}  // namespace internal

}  // namespace zorvil::application
