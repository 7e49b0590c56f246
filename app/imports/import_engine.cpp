/*
 * Turns an import request into one JSON line, sends it over the engine connection and turns the
 * reply line into a value or an ImportFailure. A preview and an apply take the same path: the line
 * is written on the pool, exchanged, then read on the pool by readAnswer, whose outcome successOf
 * either unwraps or throws. Unsuccessful replies are sorted by failureOf, and errors of the steps
 * themselves are converted by failingAsImport. The facts share readAnswer but skip the sorting,
 * and answer default facts in place of a failure.
 */
#include "imports/import_engine.h"

#include <exception>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/json.h"
#include "imports/answer_reader.h"

namespace orvanta::imports {
namespace {

using answer::Members;
using nlohmann::json;

constexpr char kPreviewPath[] = "/api/v1/imports/preview";
constexpr char kApplyPath[] = "/api/v1/imports";
// Stands in when an unsuccessful reply brings no message of its own, as {"status":503} does.
constexpr char kUnreadableFile[] = "Orvanta couldn’t read this file.";

// `token` is null for a preview, which leaves the member out; an apply passes the address of its
// token, used during this call alone.
QByteArray requestLine(const char* path, const ImportRequest& request,
                       const std::string* token,
                       const std::optional<ImportChoice>& select) {
  // An ordered object writes members in the order they are assigned, so the order of these
  // statements is the order in the line. The plain json type would sort them by name.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["source"] = request.source;
  if (request.format) body["format"] = *request.format;
  if (request.into) body["into"] = *request.into;
  if (request.columns) body["columns"] = *request.columns;
  if (request.dateOrder) body["date_order"] = *request.dateOrder;
  if (token != nullptr) body["token"] = *token;
  if (select) body["select"] = select->toJson();
  nlohmann::ordered_json frame = nlohmann::ordered_json::object();
  frame["method"] = "POST";
  frame["path"] = path;
  frame["body"] = std::move(body);
  // "/" stays as it is: the engine reads either form, and every escape
  // lengthens a line that may carry a whole file.
  core::JsonWriteOptions options;
  options.escapeSlashes = false;
  const std::string text = core::writeJson(frame, options);
  // The bytes are copied with their explicit length, so the result doesn't depend on the local
  // string.
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The error of an unsuccessful reply, each part optional. `reason` and `line` come from its nested
// details.
struct Issue {
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> reason;
  std::optional<std::int64_t> line;
};

struct Meta {
  std::optional<std::string> storeRevision;
  std::optional<bool> changed;
};

// One reply line with its data document.
template <typename T>
struct Answer {
  // The status is kept apart from the rest because a reply without a body is still sorted by it.
  int status = 0;
  std::optional<T> data;
  std::optional<Meta> meta;
  std::optional<Issue> error;
};

std::optional<std::string> optionalText(const Members& m,
                                        std::string_view name) {
  return answer::optional(m, name,
                          [](const json& v) { return answer::text(v); });
}

std::optional<bool> optionalBoolean(const Members& m, std::string_view name) {
  return answer::optional(m, name,
                          [](const json& v) { return answer::boolean(v); });
}

std::optional<std::int64_t> optionalInteger(const Members& m,
                                            std::string_view name) {
  return answer::optional(m, name,
                          [](const json& v) { return answer::integer(v); });
}

// An absent member leaves its field empty, but one of the wrong kind, such as a line of "12" in
// quotes, makes the whole reply undecodable.
Issue readIssue(const json& v) {
  const Members m(v);
  Issue issue{optionalText(m, "code"), optionalText(m, "message"), {}, {}};
  (void)answer::optional(m, "details", [&](const json& d) {
    const Members details(d);
    issue.reason = optionalText(details, "reason");
    issue.line = optionalInteger(details, "line");
    // The details are stored through the captured `issue`; this result is discarded.
    return true;
  });
  return issue;
}

// None when the line is not JSON or has not the reply's shape, its data
// document (read by `readData`) included.
template <typename T, typename ReadData>
std::optional<Answer<T>> readAnswer(const QByteArray& reply,
                                    ReadData readData) {
  // With exceptions off, malformed text gives a discarded value instead of a parse error, which
  // the handler below would not catch.
  const json parsed = json::parse(reply.constBegin(), reply.constEnd(), nullptr,
                                  /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  try {
    const Members top(parsed);
    const std::int64_t status = answer::required(
        top, "status", [](const json& v) { return answer::integer(v); });
    // Checked before the cast, which could otherwise turn a huge number into a plausible status:
    // 4294967496 is 2^32 + 200 and would narrow to 200.
    if (status < std::numeric_limits<int>::min() ||
        status > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    Answer<T> out;
    out.status = static_cast<int>(status);
    (void)answer::optional(top, "body", [&](const json& body) {
      // Data, meta and error are read whatever the status, so a malformed error under a 422 also
      // ends in no answer rather than in a refusal. Without a body all three stay empty and the
      // status alone is returned.
      const Members content(body);
      out.data = answer::optional(content, "data", readData);
      out.meta = answer::optional(content, "meta", [](const json& v) {
        const Members m(v);
        return Meta{optionalText(m, "storeRevision"),
                    optionalBoolean(m, "changed")};
      });
      out.error = answer::optional(content, "error", readIssue);
      return true;
    });
    return out;
  } catch (const core::DecodingError&) {
    // Decoding errors thrown by `readData` and by the nested readers end here too; other
    // exceptions pass through to the caller.
    return std::nullopt;
  }
}

ImportFailure failureOf(int status, const std::optional<Issue>& issue) {
  const std::string code = issue && issue->code ? *issue->code : std::string();
  const QString message = issue && issue->message
                              ? QString::fromStdString(*issue->message)
                              : QString::fromUtf8(kUnreadableFile);
  const std::optional<std::string> reason =
      issue ? issue->reason : std::nullopt;
  const std::optional<std::int64_t> line = issue ? issue->line : std::nullopt;

  if (status == 412 || code == "stale_revision") return ImportFailure::stale();
  // A 503 without this reason falls through to the last line and fails with its message.
  if (status == 503 && reason == "import_limit") return ImportFailure::busy();
  if (code == "import_refused" || status == 413 || code == "too_deep") {
    // The code serves as the reason when the details give none. Both may be absent: {"status":413}
    // gives a refusal with an empty reason.
    return ImportFailure::refused(
        ImportRefusal(reason ? *reason : code, message, line, status));
  }
  // A 404 counts as a refusal when it names a reason; a bare one is an ordinary failure.
  if (status == 404 && reason) {
    return ImportFailure::refused(ImportRefusal(*reason, message, line, 404));
  }
  return ImportFailure::failed(message);
}

ImportFailure incomplete() {
  return ImportFailure::failed(QString::fromUtf8(kIncompleteAnswer));
}

// The data and meta of a successful reply; throws the failure of any other.
template <typename T>
std::pair<T, std::optional<Meta>> successOf(std::optional<Answer<T>> answer) {
  // No answer at all is tested first, as the status below is read through the optional. A success
  // is any status from 200 to 299, and it still needs data.
  if (!answer) throw incomplete();
  if (answer->status < 200 || answer->status > 299) {
    throw failureOf(answer->status, answer->error);
  }
  if (!answer->data) throw incomplete();
  // The answer was taken by value, so its document is moved out rather than copied.
  return {std::move(*answer->data), std::move(answer->meta)};
}

// An error of the exchange, or of writing and reading on the pool, that is
// not an ImportFailure becomes `failed` with its text.
template <typename T>
QCoro::Task<T> failingAsImport(QCoro::Task<T> task) {
  try {
    co_return co_await std::move(task);
  } catch (const ImportFailure&) {
    // Rethrown unchanged, so a refusal, stale or busy keeps its case. This handler must stay ahead
    // of the general one, which would flatten them all into `failed`.
    throw;
  } catch (...) {
    throw ImportFailure::failed(core::describe(std::current_exception()));
  }
}

}  // namespace

QByteArray previewLine(const ImportRequest& request,
                       const std::optional<ImportChoice>& select) {
  return requestLine(kPreviewPath, request, nullptr, select);
}

QByteArray applyLine(const ImportRequest& request, const std::string& token,
                     const ImportChoice& select) {
  return requestLine(kApplyPath, request, &token, select);
}

ImportProposal readPreviewReply(const QByteArray& reply) {
  // The meta is dropped here; a preview returns the proposal alone.
  return successOf(
             readAnswer<ImportProposal>(
                 reply,
                 [](const json& v) { return ImportProposal::fromJson(v); }))
      .first;
}

ImportEngine::Applied readApplyReply(const QByteArray& reply) {
  auto [result, meta] = successOf(readAnswer<ImportResult>(
      reply, [](const json& v) { return ImportResult::fromJson(v); }));
  ImportEngine::Applied applied;
  if (meta) applied.revision = meta->storeRevision;
  // The flag in the meta wins over the count: false with two items created stays false. Without a
  // flag, anything created counts as a change. This must be computed before `result` is moved from
  // below.
  applied.changed =
      meta && meta->changed ? *meta->changed : result.counts.created > 0;
  applied.result = std::move(result);
  return applied;
}

ImportEngine::Facts readFactsReply(const QByteArray& reply) {
  struct Document {
    std::optional<bool> import;
    std::optional<std::string> dateOrder;
  };
  const auto answer = readAnswer<Document>(reply, [](const json& v) {
    const Members m(v);
    Document document;
    (void)answer::optional(m, "capabilities", [&](const json& c) {
      document.import = optionalBoolean(Members(c), "import");
      return true;
    });
    document.dateOrder = optionalText(m, "dateOrder");
    return document;
  });
  // Stricter than the 2xx range of the other two readers: a 201 gives default facts even with a
  // complete document.
  if (!answer || answer->status != 200 || !answer->data) return {};
  return {answer->data->import.value_or(false), answer->data->dateOrder};
}

QCoro::Task<ImportEngine::Facts> ImportEngine::facts() const {
  // Fetched before the first suspension, after which the members are no longer used. A temporary
  // ImportEngine can therefore start the call, as long as the transport lasts.
  engine::PairTransport& transport = *transport_;
  try {
    const QByteArray reply =
        co_await transport.exchangeLine(QByteArray(kFactsLine));
    // `reply` lives in the coroutine's frame, which stays suspended here until the pool has
    // finished with the reference.
    co_return co_await core::runConcurrently(
        [&reply] { return readFactsReply(reply); });
  } catch (...) {
    // Covers a lost connection as well as any error of the pool.
    co_return Facts{};
  }
}

// The parameters are taken by value because the coroutine outlives the calling expression;
// references could dangle once it is suspended. The pool functions refer to these copies in its
// frame.
QCoro::Task<ImportProposal> ImportEngine::preview(
    ImportRequest request, std::optional<ImportChoice> select) const {
  engine::PairTransport& transport = *transport_;
  QByteArray line = co_await failingAsImport(core::runConcurrently(
      [&request, &select] { return previewLine(request, select); }));
  // Each step is wrapped on its own, so whichever one throws, the caller sees an ImportFailure.
  const QByteArray reply =
      co_await failingAsImport(transport.exchangeLine(std::move(line)));
  co_return co_await failingAsImport(
      core::runConcurrently([&reply] { return readPreviewReply(reply); }));
}

QCoro::Task<ImportEngine::Applied> ImportEngine::apply(
    ImportRequest request, std::string token, ImportChoice select) const {
  engine::PairTransport& transport = *transport_;
  QByteArray line = co_await failingAsImport(
      core::runConcurrently([&request, &token, &select] {
        return applyLine(request, token, select);
      }));
  const QByteArray reply =
      co_await failingAsImport(transport.exchangeLine(std::move(line)));
  // A failure at this point doesn't show that nothing was imported: the exchange has finished, and
  // only its reply could not be turned into a success.
  co_return co_await failingAsImport(
      core::runConcurrently([&reply] { return readApplyReply(reply); }));
}

}  // namespace orvanta::imports
