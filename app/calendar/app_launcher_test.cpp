// The desktop's calendar application: which answers of xdg-mime name an
// entry, and the entry started through stand-ins of the two tools on PATH.
#include "calendar/app_launcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "testing/run_task.h"

namespace orvanta::calendar {
namespace {

// Surrounding blanks and the final newline are trimmed away; a blank inside, as in "a b.desktop",
// is refused. The two-line answer does end in ".desktop" and fails only because the newline
// between its entries is a control character.
TEST(DesktopAppLauncherTest, OnlyOneDesktopEntryIsStarted) {
  struct Case {
    QByteArray answer;
    QString entry;
  };
  const Case cases[] = {
      {"org.gnome.Calendar.desktop\n", "org.gnome.Calendar.desktop"},
      {"  thunderbird.desktop  \n", "thunderbird.desktop"},
      {"", ""},
      {".desktop\n", ""},
      {"calendar\n", ""},
      {"a.desktop\nb.desktop\n", ""},
      {"../x.desktop\n", ""},
      {"--help.desktop\n", ""},
      {"a b.desktop\n", ""},
      {"a\x01.desktop\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStdString());
    EXPECT_EQ(desktopEntryOf(c.answer), c.entry);
  }
}

TEST(DesktopAppLauncherTest, DamagedAnswersNameNoEntryOrAWholeOne) {
  // The fixed seed gives the same damaged answers on each run, so a failure can be repeated.
  QRandomGenerator random(108);
  const QByteArray good = "org.example.Cal.desktop\n";
  for (int round = 0; round < 2000; ++round) {
    QByteArray answer = good;
    const int edits = 1 + static_cast<int>(random.bounded(4));
    for (int e = 0; e < edits; ++e) {
      // May equal the size: inserting then appends, truncating changes nothing, and overwriting is
      // skipped by the check below.
      const auto at = static_cast<int>(random.bounded(answer.size() + 1));
      const char byte = static_cast<char>(random.bounded(256));
      switch (random.bounded(3)) {
        case 0:
          answer.insert(at, byte);
          break;
        case 1:
          if (at < answer.size()) answer[at] = byte;
          break;
        default:
          answer.truncate(at);
      }
    }
    const QString entry = desktopEntryOf(answer);
    // An empty result is a valid refusal; only accepted entries are held to the rules below.
    if (entry.isEmpty()) continue;
    SCOPED_TRACE(answer.toHex().toStdString());
    EXPECT_TRUE(entry.endsWith(".desktop"));
    EXPECT_FALSE(entry.startsWith('-'));
    EXPECT_FALSE(entry.contains('/') || entry.contains('\n') ||
                 entry.contains(' '));
  }
}

TEST(DesktopAppLauncherTest, StartsTheEntryTheDesktopNames) {
  QTemporaryDir bin;
  const QString record = bin.filePath("launched");
  const auto script = [&](const QString& name, const QByteArray& body) {
    QFile file(bin.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  // Prints the entry only for exactly these three arguments; otherwise the script exits with a
  // failure and nothing is launched.
  script("xdg-mime",
         "[ \"$1 $2 $3\" = \"query default text/calendar\" ] && "
         "echo org.example.Cal.desktop\n");
  // Ends each argument with "|", so an extra or split argument would show in the record.
  script("gtk-launch", "printf '%s|' \"$@\" > '" + record.toUtf8() + "'\n");
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toUtf8());
  DesktopAppLauncher launcher;
  launcher.openDefault(QStringLiteral("text/calendar"));
  EXPECT_TRUE(
      orvanta::testing::waitUntil([&] { return QFile::exists(record); }));
  // Restored only after the record exists, because gtk-launch is looked up later, when the first
  // process has finished.
  qputenv("PATH", path);
  QByteArray launched;
  // The shell creates the file before printf writes to it, so existence alone is not enough; the
  // wait goes on until there is content.
  EXPECT_TRUE(orvanta::testing::waitUntil([&] {
    QFile file(record);
    if (file.open(QIODevice::ReadOnly)) launched = file.readAll();
    return !launched.isEmpty();
  }));
  EXPECT_EQ(launched, "org.example.Cal.desktop|");

  // Without the tools nothing starts, and nothing waits.
  qputenv("PATH", QTemporaryDir().path().toUtf8());
  // PATH now names a directory that was removed along with its temporary object, so xdg-mime
  // cannot be found.
  launcher.openDefault(QStringLiteral("text/calendar"));
  qputenv("PATH", path);
  // The lookup that could not start goes at the next turn of the loop.
  QCoreApplication::processEvents();
  // processEvents does not deliver deferred deletions, so they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace orvanta::calendar
