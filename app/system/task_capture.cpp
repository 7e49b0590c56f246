/*
 * Turns a title, a destination and a start time into engine requests through the send function it
 * was given, and reads the replies. findList fetches the lists on each search with a non-blank
 * name and compares names in normalized form. add builds one POST body and returns what the engine
 * stored together with the day and destination that were sent.
 */
#include "system/task_capture.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json.h"
#include "core/text.h"
#include "core/unicode.h"
#include "engine/backend_error.h"
#include "engine/outline.h"

namespace orvanta::system {
namespace {

// Trimmed, folded for case and diacritics, then composed, so canonically
// equivalent names compare equal as bytes.
std::string normalized(std::string_view name) {
  return core::canonicalForm(
      core::FoldedText(core::trimmedWhitespace(name)).utf8());
}

nlohmann::json parsedReply(const QByteArray& bytes) {
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    // The JSON library's exception is converted here, so callers meet the same error type for
    // malformed text as for a reply of the wrong shape.
    throw core::DecodingError("", core::DecodingError::Problem::kInvalidValue,
                              e.what());
  }
}

}  // namespace

std::string TaskCapture::Added::message() const {
  return "Added \u201C" + title + "\u201D to " + list.value_or("Inbox") + ".";
}

QCoro::Task<std::vector<TaskCapture::List>> TaskCapture::lists() const {
  const QByteArray reply = co_await send_(
      QStringLiteral("GET"), QStringLiteral("/sections"), std::nullopt);
  const auto folders =
      core::required<std::vector<engine::Folder>>(parsedReply(reply), "data");
  std::vector<List> out;
  for (const engine::Folder& folder : folders) {
    // Any state or closing mark leaves a folder out, so a finished project is not offered as a
    // destination.
    if (folder.state || folder.closed || folder.kind == "projects_root") {
      continue;
    }
    out.push_back({folder.id, folder.title});
  }
  co_return out;
}

// The name is taken by value because the coroutine can suspend, and a reference might then outlive
// the caller's string.
QCoro::Task<std::optional<TaskCapture::List>> TaskCapture::findList(
    std::string name) const {
  const std::string wanted = normalized(name);
  // An empty name is a prefix of every title, so without this test it would match the first list.
  if (wanted.empty()) co_return std::nullopt;
  const std::vector<List> all = co_await lists();
  std::vector<std::string> titles;
  titles.reserve(all.size());
  for (const List& list : all) titles.push_back(normalized(list.title));
  // Exact matches get a full pass before prefixes, so "work" finds "Work" even when "Workshop"
  // comes earlier. Within a pass the engine's order decides.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (titles[i] == wanted) co_return all[i];
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (titles[i].starts_with(wanted)) co_return all[i];
  }
  co_return std::nullopt;
}

QCoro::Task<TaskCapture::Added> TaskCapture::add(
    std::string title, std::optional<List> list,
    std::optional<absl::Time> start, absl::TimeZone zone) const {
  const std::string trimmed(core::trimmedWhitespace(title));
  if (trimmed.empty()) {
    throw engine::BackendError(QStringLiteral("Say what the task is."), 0);
  }
  nlohmann::ordered_json body = {{"title", trimmed}};
  if (list) body["parent_id"] = list->id;
  Added added;
  if (start) {
    // Day and time come from one conversion in `zone`. Seconds are dropped, so 09:30:45 is sent as
    // 09:30.
    const absl::CivilMinute local = absl::ToCivilMinute(*start, zone);
    char day[32];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d",
                  static_cast<int>(local.year()), local.month(), local.day());
    body["scheduled"] = day;
    added.start = day;
    // Local midnight means a day without a time, so a start at 00:00 sends only "scheduled".
    if (local.hour() != 0 || local.minute() != 0) {
      char time[16];
      std::snprintf(time, sizeof time, "%02d:%02d", local.hour(),
                    local.minute());
      body["scheduled_time"] = {
          {"local", time}, {"fold", 0}, {"timezone", zone.name()}};
      added.timed = true;
    }
  }
  const QByteArray reply =
      co_await send_(QStringLiteral("POST"), QStringLiteral("/tasks"),
                     QByteArray::fromStdString(
                         core::writeJson(body, {.escapeSlashes = false})));
  const nlohmann::json made =
      core::required<nlohmann::json>(parsedReply(reply), "data");
  // Id and title are the engine's; the list title is the caller's, since the request carries only
  // the list's id.
  added.id = core::required<std::string>(made, "id");
  added.title = core::required<std::string>(made, "title");
  if (list) added.list = list->title;
  co_return added;
}

}  // namespace orvanta::system
