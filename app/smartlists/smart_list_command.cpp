/*
 * Turns command words into a SmartList and carries out one of six actions on the library's stored
 * lists. Option pairs are folded into a starting list, the new list or the one found by id, and
 * the result is normalised before anything uses it. Commands that need tasks or folders then read
 * a snapshot through the transport and validate against it. Edits hand the list they found to the
 * store as baseline, so a change made meanwhile is refused. Failures travel as exceptions, and
 * answers leave through one JSON writer.
 */
#include "smartlists/smart_list_command.h"

#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/json.h"
#include "engine/backend_error.h"
#include "engine/snapshot_reader.h"
#include "smartlists/smart_list_store.h"

namespace orvanta::smartlists {
namespace {

[[noreturn]] void refuse(const QString& message) {
  throw engine::BackendError(message, 0);
}

[[noreturn]] void useHelp() {
  refuse(QStringLiteral("Use smart-lists --help for commands."));
}

// E follows from the reader passed in, so one template serves the four enumerations. The readers
// match raw values exactly: "--priority A" gives kA, while "--priority a" reads as no value and is
// refused with the option's name.
template <typename E>
E choice(const QString& option, const QString& value,
         std::optional<E> (*read)(std::string_view)) {
  const std::optional<E> read_value = read(value.toStdString());
  if (!read_value.has_value()) {
    refuse(QStringLiteral("Invalid value for ") + option +
           QStringLiteral(". Use smart-lists --help for choices."));
  }
  return *read_value;
}

// The keys are sorted here, so the order in which callers fill a document has no effect on the
// answer.
QByteArray reply(const nlohmann::ordered_json& document) {
  return QByteArray::fromStdString(
      core::writeJson(document, {.sortedKeys = true, .escapeSlashes = false}));
}

// The reply of show and preview: the rows of `list` over the library.
QCoro::Task<nlohmann::ordered_json> evaluated(const SmartList& list,
                                              engine::PairTransport& backend) {
  // The rows are pointers to items, so the snapshot stays a local of this coroutine until each
  // item has been copied into JSON. Both parameters are references; callers await the task at
  // once, which keeps them alive across the suspension.
  const engine::LibrarySnapshot library =
      co_await engine::SnapshotDecoder::readSnapshot(backend, false, true);
  // Validation has to wait for the snapshot, because a "folder:" base is checked against the
  // folders in it.
  list.validate(library);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  const list::Rows rows = list.rows(library);
  for (const engine::Item* item : rows) items.push_back(item->toJson());
  co_return nlohmann::ordered_json{{"count", rows.size()},
                                   {"items", std::move(items)}};
}

// Validates `list` against the library and stores it.
QCoro::Task<> stored(const SmartList& list,
                     const std::optional<SmartList>& baseline,
                     const SmartListStore& store,
                     engine::PairTransport& backend) {
  // The snapshot is read before the store takes its lock, so a slow read does not keep other
  // writers out.
  const engine::LibrarySnapshot library =
      co_await engine::SnapshotDecoder::readSnapshot(backend, false, true);
  // The normalised copy is checked but `list` itself is saved. The two agree because callers pass
  // the result of parseOptions, which is already normalised.
  list.normalized().validate(library);
  (void)store.save(list, baseline);
}

}  // namespace

const std::vector<std::string>& SmartListCommand::usage() {
  static const std::vector<std::string> lines = [] {
    // Built from baseKeys() so that the help names the same bases that the key list holds.
    std::string bases = "--base ";
    for (const std::string& key : baseKeys()) bases += key + "|";
    bases += "folder:ID";
    // Neighbouring literals without a comma between them join into one entry: priority and
    // deadline share a line, and the whole makes twelve.
    return std::vector<std::string>{
        "smart-lists list",
        "smart-lists show ID",
        "smart-lists preview [filters]",
        "smart-lists add NAME [filters]",
        "smart-lists edit ID [--name NAME] [filters]",
        "smart-lists remove ID",
        bases,
        "--match all|any   --context @CONTEXT   --tag TAG   --text WORDS",
        "--priority any|A|B|C|set|none   --deadline "
        "any|overdue|today|tomorrow|week|set|none",
        "--age any|7|30|90   --sort natural|deadlines|oldest|priority|title",
        "The default is all open tasks. Week means today and the next six "
        "days. Age is a minimum in days.",
        "Edits keep unspecified options. Clear context, tag or text with an "
        "empty string.",
    };
  }();
  return lines;
}

SmartList SmartListCommand::parseOptions(const QStringList& options,
                                         SmartList start, bool allowName) {
  QSet<QString> given;
  // Options and values alternate, so i stays on an option and i + 1 is its value.
  for (qsizetype i = 0; i < options.size(); i += 2) {
    const QString& option = options[i];
    // This test comes before the option is recognised, so an unknown option without a value gets
    // this message too. Repeating an option is refused even when the value is the same.
    if (i + 1 >= options.size() || given.contains(option)) {
      refuse(QStringLiteral("Provide one value for each Smart List option."));
    }
    given.insert(option);
    const QString& value = options[i + 1];
    // The value is taken whatever it looks like: "--text --sort" searches for the text "--sort".
    const std::string text = value.toStdString();
    if (option == QLatin1String("--name") && allowName) {
      start.name = text;
    } else if (option == QLatin1String("--base")) {
      start.base = text;
    } else if (option == QLatin1String("--match")) {
      start.match = choice(option, value, &matchValue);
    } else if (option == QLatin1String("--context")) {
      start.context = text;
    } else if (option == QLatin1String("--tag")) {
      start.tag = text;
    } else if (option == QLatin1String("--text")) {
      start.text = text;
    } else if (option == QLatin1String("--priority")) {
      start.priority = choice(option, value, &priorityValue);
    } else if (option == QLatin1String("--deadline")) {
      start.deadline = choice(option, value, &deadlineValue);
    } else if (option == QLatin1String("--age")) {
      start.age = choice(option, value, &ageValue);
    } else if (option == QLatin1String("--sort")) {
      // Base and sort are stored unchecked here; validate() refuses bad ones once the library has
      // been read.
      start.sort = text;
    } else {
      refuse(QStringLiteral(
          "Unknown Smart List option. Use smart-lists --help for choices."));
    }
  }
  return start.normalized();
}

// The words are taken by value because the coroutine may suspend and still need them. The location
// and the transport are references and must outlive the task.
QCoro::Task<QByteArray> SmartListCommand::run(
    QStringList arguments, const engine::LibraryLocation& location,
    engine::PairTransport& backend) {
  const qsizetype count = arguments.size();
  if (count == 0 || (count == 1 && (arguments[0] == QLatin1String("help") ||
                                    arguments[0] == QLatin1String("--help")))) {
    co_return reply({{"usage", usage()}});
  }
  const QString word = arguments[0];
  const SmartListStore store(location);

  if (word == QLatin1String("list") && count == 1) {
    nlohmann::ordered_json lists = nlohmann::ordered_json::array();
    for (const SmartList& list : store.load()) lists.push_back(list.toJson());
    co_return reply({{"lists", std::move(lists)}});
  }
  if (word == QLatin1String("remove") && count == 2) {
    // The list is found without the lock, then removed under it by full equality. An edit landing
    // between the two steps makes the removal fail instead of discarding that edit.
    const std::string id = arguments[1].toStdString();
    (void)store.remove(store.list(id));
    co_return reply({{"removed", id}});
  }
  if (word == QLatin1String("show") && count == 2) {
    const SmartList list = store.list(arguments[1].toStdString());
    nlohmann::ordered_json document = co_await evaluated(list, backend);
    // Added after the evaluation, which gives show the members count, items and list, where
    // preview has the first two.
    document["list"] = list.toJson();
    co_return reply(document);
  }
  if (word == QLatin1String("preview")) {
    SmartList start = SmartList::makeNew();
    // validate() refuses a blank name, so the unsaved list needs one.
    start.name = "Preview";
    const SmartList list = parseOptions(arguments.mid(1), start, false);
    co_return reply(co_await evaluated(list, backend));
  }
  if (word == QLatin1String("add") && count >= 2) {
    SmartList start = SmartList::makeNew();
    start.name = arguments[1].toStdString();
    // The name is already the second word, so "--name" is refused as an unknown option.
    const SmartList list = parseOptions(arguments.mid(2), start, false);
    co_await stored(list, std::nullopt, store, backend);
    co_return reply({{"list", list.toJson()}});
  }
  // Four words are the least that hold an id and one pair. "edit ID --tag" has three and gets the
  // help message, not the one about missing values.
  if (word == QLatin1String("edit") && count >= 4) {
    const SmartList found = store.list(arguments[1].toStdString());
    const SmartList list = parseOptions(arguments.mid(2), found, true);
    // `found` is the baseline: the store replaces the list if it still equals this version in all
    // its fields.
    co_await stored(list, found, store, backend);
    co_return reply({{"list", list.toJson()}});
  }
  // Reached by unknown words and by known ones with the wrong number of arguments. useHelp()
  // throws, so the co_return below is not reached.
  useHelp();
  co_return QByteArray();
}

}  // namespace orvanta::smartlists
