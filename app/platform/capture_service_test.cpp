/*
 * Exercises the capture service over a real session bus and its two helper functions directly. The
 * service takes a fixed bus name, so the bus tests run as child processes, each on a private bus,
 * and pass when the child returns 0. Inside a child the service and its caller share one thread:
 * calls go out through the gdbus tool or a second connection while an event loop keeps turning.
 * The capture behind the service talks to a fake transport with canned answers, or to a real
 * engine in one child. The remaining tests await listsMatching and call captureDialog in the test
 * process itself.
 */
#include "platform/capture_service.h"

#include <gtest/gtest.h>

#include <QCoroProcess>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/pair_transport.h"
#include "testing/child_process.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::platform {
namespace {

using system::TaskCapture;
using testing::runTask;

// Workshop stands before Work, so an answer with Work first shows that the exact match was moved
// up. The projects root and the closed "Old work" must not turn up in any answer.
constexpr char kSections[] = R"({"status":200,"body":{"data":[
  {"id":"a0000001","title":"Inbox","kind":"inbox"},
  {"id":"b0000001","title":"Projects","kind":"projects_root"},
  {"id":"c0000001","title":"Workshop","kind":"project"},
  {"id":"c0000002","title":"Work","kind":"project"},
  {"id":"c0000003","title":"Old work","kind":"project","state":"DONE",
   "closed":"2026-01-01"},
  {"id":"c0000004","title":"Home Office","kind":"list"}]}})";

// One capture request over `transport`, answered as {"data": ...}.
system::CaptureSend sendOver(engine::PairTransport& transport) {
  // The lambda keeps a reference to the transport, so the transport has to outlive each capture
  // made from this.
  return
      [&transport](QString method, QString path,
                   std::optional<QByteArray> body) -> QCoro::Task<QByteArray> {
        std::optional<nlohmann::ordered_json> object;
        if (body) object = nlohmann::ordered_json::parse(body->toStdString());
        const engine::Packet packet = co_await transport.sendRequest(
            std::move(path), std::move(method), std::move(object));
        // The transport has already unwrapped the answer, so its data is wrapped again in the
        // envelope the capture reads.
        co_return QByteArray::fromStdString(
            core::writeJson({{"data", packet.data}}));
      };
}

// Answers the section list and makes every posted task 0000beef.
void serveSections(testing::FakeTransport& transport) {
  // The path is not looked at: a GET gets the sections, anything else gets a created task that
  // echoes the title sent. A test can therefore tell from the dialog which title reached the
  // transport.
  transport.respond([](const QByteArray& request) {
    const auto line = nlohmann::json::parse(request.toStdString());
    if (line["method"] == "GET") return QByteArray(kSections) + '\n';
    return QByteArray::fromStdString(nlohmann::json{
               {"status", 201},
               {"body",
                {{"data",
                  {{"id", "0000beef"}, {"title", line["body"]["title"]}}}}}}
                                         .dump()) +
           '\n';
  });
}

// The status stays -1 when gdbus does not start or does not finish in time, so such a call cannot
// pass for a success.
struct Call {
  int status = -1;
  std::string output;
  std::string error;
};

// Awaits the process instead of blocking on it, because the service answers on this same thread; a
// blocking wait would keep the call from being served until the timeout.
QCoro::Task<Call> gdbusCall(QString method, QStringList arguments) {
  QProcess process;
  // gdbus reads each argument as GVariant text, hence "('', '')" for the empty pair.
  QStringList command = {
      "call",          "--session",
      "--dest",        kCaptureBusName,
      "--object-path", kCapturePath,
      "--method",      QStringLiteral("%1.%2").arg(kCaptureInterface, method)};
  command << arguments;
  Call call;
  if (!co_await qCoro(process).start("gdbus", command)) co_return call;
  if (!co_await qCoro(process).waitForFinished(std::chrono::seconds(20))) {
    // Kills the process and waits for it to end, so that the QProcess is not destroyed while it
    // still runs.
    process.kill();
    (void)co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
    co_return call;
  }
  call.status = process.exitCode();
  call.output = process.readAllStandardOutput().trimmed().toStdString();
  call.error = process.readAllStandardError().trimmed().toStdString();
  co_return call;
}

// The 30 seconds leave room for the inner limits, 20 for the call and 5 after a kill, so a hung
// gdbus is reported as a failed call first.
Call gdbus(const char* method, QStringList arguments = {}) {
  return runTask(gdbusCall(method, std::move(arguments)),
                 std::chrono::seconds(30));
}

ORVANTA_TEST_CHILD(captureOverFake) {
  (void)args;
  // Declared before the service, so it is destroyed after it; the service's capture refers to it.
  testing::FakeTransport transport;
  serveSections(transport);
  int afterWrites = 0;
  CaptureService service(system::TaskCaptureHost{
      .capture = sendOver(transport),
      .afterWrite = [&]() -> QCoro::Task<std::optional<QString>> {
        ++afterWrites;
        co_return std::nullopt;
      }});
  CHILD_CHECK(service.registerOn(QDBusConnection::sessionBus()));

  const Call added = gdbus("AddTask", {"Call Anna", "", "('', '')"});
  std::fprintf(stderr, "%s%s\n", added.output.c_str(), added.error.c_str());
  CHILD_CHECK(added.status == 0);
  // gdbus prints the out arguments as one tuple, here the id and the dialog.
  CHILD_CHECK(added.output == "('0000beef', 'Added “Call Anna” to Inbox.')");
  CHILD_CHECK(afterWrites == 1);
  // A task without a list takes a single POST: the sections are not fetched and the body names no
  // parent.
  CHILD_CHECK(transport.requests().size() == 1);
  CHILD_CHECK(
      nlohmann::json::parse(transport.requests()[0].line.toStdString()) ==
      nlohmann::json::parse(
          R"({"path":"/api/v1/tasks","method":"POST",
                    "body":{"title":"Call Anna"}})"));

  const Call blank = gdbus("AddTask", {"   ", "", "('', '')"});
  std::fprintf(stderr, "%s\n", blank.error.c_str());
  CHILD_CHECK(blank.status != 0);
  CHILD_CHECK(
      blank.error.find("org.orvanta.Orvanta.Error: Say what the task is.") !=
      std::string::npos);
  // The blank title is refused before anything is sent, so neither the request count nor the hook
  // count moves.
  CHILD_CHECK(transport.requests().size() == 1);
  CHILD_CHECK(afterWrites == 1);

  const Call remind = gdbus("RemindMe", {"Call Anna", "", "('', '')"});
  CHILD_CHECK(
      remind.error.find("org.orvanta.Orvanta.Error: Try a different date.") !=
      std::string::npos);
  // Both the title and the start are missing here, and the title's message has to win.
  const Call blankReminder = gdbus("RemindMe", {" ", "", "('', '')"});
  CHILD_CHECK(blankReminder.error.find("Say what the task is.") !=
              std::string::npos);
  const Call badDate = gdbus("AddTask", {"Call Anna", "tomorrow", "('', '')"});
  CHILD_CHECK(badDate.error.find("Try a different date.") != std::string::npos);
  // Still the one request of the first call: none of the four refused calls reached the transport.
  CHILD_CHECK(transport.requests().size() == 1);

  // Filed in a list, with a start at 09:30 in the system's zone (Berlin).
  const Call timed = gdbus("RemindMe", {"Call Anna", "2026-03-07T08:30:00Z",
                                        "('c0000002', 'Work')"});
  std::fprintf(stderr, "%s%s\n", timed.output.c_str(), timed.error.c_str());
  CHILD_CHECK(timed.status == 0);
  // The comparison stops at 9:30, ahead of the AM mark and the space before it, which may be a
  // narrow no-break one.
  CHILD_CHECK(timed.output.starts_with(
      "('0000beef', 'Added “Call Anna” to Work, starting Mar 7, 2026, 9:30"));
  // The task is stored as a local day and time with its zone, not as the instant sent: 08:30 UTC
  // on March 7 is 09:30 in Berlin, which is one hour ahead in winter.
  CHILD_CHECK(nlohmann::json::parse(
                  transport.requests().back().line.toStdString())["body"] ==
              nlohmann::json::parse(
                  R"({"title":"Call Anna","parent_id":"c0000002",
                    "scheduled":"2026-03-07","scheduled_time":
                    {"local":"09:30","fold":0,"timezone":"Europe/Berlin"}})"));

  // Work matches the whole text apart from case and so comes before Workshop. "Old work" contains
  // the text as well but is closed.
  const Call matching = gdbus("ListsMatching", {"work"});
  CHILD_CHECK(matching.output ==
              "([('c0000002', 'Work'), ('c0000001', 'Workshop')],)");
  // Four of the six sections come back: the projects root and the closed project are left out.
  const Call suggested = gdbus("SuggestedLists");
  CHILD_CHECK(suggested.output ==
              "([('a0000001', 'Inbox'), ('c0000001', 'Workshop'), ('c0000002', "
              "'Work'), ('c0000004', 'Home Office')],)");
  // The reply follows the engine's order, not the order asked for, and the closed and unknown ids
  // drop out without an error.
  const Call byIds =
      gdbus("Lists", {"['c0000004', 'c0000003', 'zzz', 'a0000001']"});
  CHILD_CHECK(byIds.output ==
              "([('a0000001', 'Inbox'), ('c0000004', 'Home Office')],)");

  // A call with the wrong arguments is refused by the bus layer.
  const Call wrong = gdbus("ListsMatching", {"1", "2"});
  CHILD_CHECK(wrong.status != 0);
  return 0;
}

ORVANTA_TEST_CHILD(captureOverEngine) {
  (void)args;
  testing::RealEngine engine;
  int afterWrites = 0;
  CaptureService service(system::TaskCaptureHost{
      .capture = sendOver(engine.backend()),
      .afterWrite = [&]() -> QCoro::Task<std::optional<QString>> {
        ++afterWrites;
        co_return std::nullopt;
      }});
  CHILD_CHECK(service.registerOn(QDBusConnection::sessionBus()));

  const Call added = gdbus("AddTask", {"Call Anna", "", "('', '')"});
  std::fprintf(stderr, "%s%s\n", added.output.c_str(), added.error.c_str());
  CHILD_CHECK(added.status == 0);
  CHILD_CHECK(added.output.starts_with("('"));
  // The real engine chooses the id, so it is cut out of the output. It starts at index 2, after
  // the bracket and quote, and ends before the next quote: in "('0000beef', ..." that quote is at
  // 10, which leaves 8 characters.
  const std::string id = added.output.substr(2, added.output.find('\'', 2) - 2);
  CHILD_CHECK(added.output.ends_with("', 'Added “Call Anna” to Inbox.')"));
  CHILD_CHECK(afterWrites == 1);

  // Reads the task back over the transport instead of the bus, so the check does not rest on the
  // service's own answer.
  const engine::Packet task = runTask(engine.backend().sendRequest(
      QString::fromStdString("/tasks/" + id), QStringLiteral("GET")));
  CHILD_CHECK(task.data["title"] == "Call Anna");
  CHILD_CHECK(task.data["section_id"] == "a0000001");

  // The leading space is in no title, so containment finds nothing and Inbox can only come from
  // the trimmed exact match.
  const Call inbox = gdbus("ListsMatching", {" inbox"});
  CHILD_CHECK(inbox.output == "([('a0000001', 'Inbox')],)");
  return 0;
}

// Calls with every mix of members, interfaces and arguments, from a
// connection of their own: each gets a reply or an error, none is left
// unanswered.
ORVANTA_TEST_CHILD(captureDamagedCalls) {
  (void)args;
  testing::FakeTransport transport;
  serveSections(transport);
  CaptureService service(system::TaskCaptureHost{
      .capture = sendOver(transport),
      .afterWrite = []() -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
      }});
  CHILD_CHECK(service.registerOn(QDBusConnection::sessionBus()));
  // A named second connection, so the calls cross the bus instead of staying inside the service's
  // own connection.
  QDBusConnection caller = QDBusConnection::connectToBus(
      QDBusConnection::SessionBus, QStringLiteral("damage"));
  CHILD_CHECK(caller.isConnected());

  // A fixed seed keeps the sequence of calls the same from run to run.
  std::mt19937 random(122);
  // Taking the array by reference keeps its length; by value it would decay to a pointer and
  // std::size would not compile.
  const auto pick = [&](auto&& items) {
    return items[random() % std::size(items)];
  };
  const QString members[] = {"AddTask",   "RemindMe",      "SuggestedLists",
                             "Lists",     "ListsMatching", "Nope",
                             "Introspect"};
  // The empty interface is accepted by the service, while the last one makes it decline the call
  // and leave the error to Qt.
  const QString interfaces[] = {kCaptureInterface, "", "org.other"};
  // Mixes starts that parse, with Z and with an offset, with an impossible date and a bare day.
  // The last text is 5000 characters but 10000 bytes in UTF-8.
  const QString texts[] = {"Call Anna",
                           "",
                           "   ",
                           "2026-03-07T08:30:00Z",
                           "2026-03-07T08:30:00+01:00",
                           "2026-02-30T25:61:00Z",
                           "2026-03-07",
                           "a0000001",
                           "work",
                           QString(5000, QChar(0x00e9))};
  const auto randomText = [&]() -> QString {
    // About one text in three is made of up to 23 random bytes. fromUtf8 replaces invalid
    // sequences, so the result is still a string that can be sent.
    if (random() % 3 != 0) return pick(texts);
    QByteArray bytes;
    for (int i = static_cast<int>(random() % 24); i > 0; --i) {
      bytes += static_cast<char>(random() % 256);
    }
    return QString::fromUtf8(bytes);
  };
  // An int fits no method, a string list fits Lists, the struct fits the list pair, and the
  // remaining two cases in five give plain text.
  const auto randomArgument = [&]() -> QVariant {
    switch (random() % 5) {
      case 0:
        return static_cast<int>(random());
      case 1:
        return QStringList{randomText(), randomText()};
      case 2: {
        QDBusArgument pair;
        pair.beginStructure();
        pair << randomText() << randomText();
        pair.endStructure();
        return QVariant::fromValue(pair);
      }
      default:
        return randomText();
    }
  };

  int answered = 0;
  for (int round = 0; round < 300; ++round) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kCaptureBusName, kCapturePath, pick(interfaces), pick(members));
    QVariantList arguments;
    // Mostly the right shape, so that the calls get past the signature.
    if (random() % 2 == 0) {
      // Two texts and a third argument of random type: it fits AddTask and RemindMe when that
      // argument is the pair, about one time in five. The other branch sends zero to three
      // arguments.
      arguments = {randomText(), randomText(), randomArgument()};
    } else {
      for (int i = static_cast<int>(random() % 4); i > 0; --i) {
        arguments << randomArgument();
      }
    }
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(caller.asyncCall(call, 20000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop,
                     &QEventLoop::quit);
    // The call may already be finished before the loop starts; entering it then would wait for a
    // signal that has passed. While it runs, the loop also lets the service on this thread do its
    // work.
    if (!watcher.isFinished()) loop.exec();
    const QDBusMessage reply = watcher.reply();
    CHILD_CHECK(reply.type() == QDBusMessage::ReplyMessage ||
                reply.type() == QDBusMessage::ErrorMessage);
    // Qt makes this error itself when the 20 seconds run out, so it marks a call that was never
    // answered.
    CHILD_CHECK(reply.errorName() !=
                QLatin1String("org.freedesktop.DBus.Error.NoReply"));
    if (reply.type() == QDBusMessage::ReplyMessage) ++answered;
  }
  // Guards against a run in which each call was refused, which would leave the answering code
  // untested.
  CHILD_CHECK(answered > 0);
  return 0;
}

// On a shared bus a running application could already hold the service's name, and registerOn
// would fail.
int onPrivateBus(const char* child) {
  return testing::runChildOnPrivateBus(child, {}, std::chrono::seconds(90));
}

TEST(CaptureService, AnswersGdbusCallsOverTheCapture) {
  // The child's expected 09:30 and Europe/Berlin depend on this zone, so it has to be set before
  // the child starts.
  qputenv("TZ", "Europe/Berlin");
  EXPECT_EQ(onPrivateBus("captureOverFake"), 0);
}

TEST(CaptureService, DamagedCallsAreAnsweredOneByOne) {
  EXPECT_EQ(onPrivateBus("captureDamagedCalls"), 0);
}

TEST(CaptureService, FilesATaskInTheRealEnginesInbox) {
  EXPECT_EQ(onPrivateBus("captureOverEngine"), 0);
}

TEST(CaptureService, ListsMatchingPutsTheFoundListFirst) {
  testing::FakeTransport transport;
  serveSections(transport);
  const TaskCapture capture(sendOver(transport));
  // Joins the titles into one string, so a single comparison covers the order, the number and the
  // absence of lists.
  const auto titles = [&](const char* text) {
    std::string out;
    for (const auto& list : runTask(listsMatching(capture, text))) {
      out += list.title + ";";
    }
    return out;
  };
  EXPECT_EQ(titles("work"), "Work;Workshop;");
  // No title equals "wor", so nothing is moved up and the engine's order stands.
  EXPECT_EQ(titles("wor"), "Workshop;Work;");
  // The exact match trims; the containment keeps the space.
  EXPECT_EQ(titles(" work"), "Work;");
  // A blank text has no exact match, yet the space inside "Home Office" still contains it.
  EXPECT_EQ(titles(" "), "Home Office;");
  EXPECT_EQ(titles("ffice"), "Home Office;");
  EXPECT_EQ(titles("nothing"), "");
}

TEST(CaptureService, DialogNamesTheStartInTheZone) {
  // The dialog's date comes from the absl::Time passed beside this, while `timed` decides whether
  // a time of day is written.
  const TaskCapture::Added day{.id = "0000beef",
                               .title = "Call Anna",
                               .list = "Errands",
                               .start = "2026-03-07",
                               .timed = false};
  // The evening of March 6 in UTC: 00:30 on March 7 in Berlin, but 18:30 on March 6 in New York,
  // so a wrong zone shows up as a wrong day.
  const absl::Time start = absl::FromUnixSeconds(1772839800);  // 23:30 UTC
  EXPECT_EQ(captureDialog(day, std::nullopt, "Europe/Berlin"),
            "Added “Call Anna” to Errands.");
  EXPECT_EQ(captureDialog(day, start, "Europe/Berlin"),
            "Added “Call Anna” to Errands, starting Mar 7, 2026.");
  EXPECT_EQ(captureDialog(day, start, "America/New_York"),
            "Added “Call Anna” to Errands, starting Mar 6, 2026.");
  TaskCapture::Added timed = day;
  timed.timed = true;
  // U+202F is the narrow no-break space that ICU writes before AM; an ordinary space would not
  // match.
  EXPECT_EQ(
      captureDialog(timed, start, "Europe/Berlin"),
      "Added “Call Anna” to Errands, starting Mar 7, 2026, 12:30\u202fAM.");
}

}  // namespace
}  // namespace orvanta::platform
