/*
 * Checks that both stores keep kinds apart and signal real changes only, and that the file store
 * notices other processes and copes with damaged files. The parameterised tests run once per
 * store, with set() choosing the setter for a value's kind and expectOnly() asking every getter.
 * For writes from outside, a child process changes the same file while the test runs the event
 * loop until the watcher's signal arrives.
 */
#include "core/defaults.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "testing/child_process.h"
#include "testing/run_task.h"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;
using Value = Defaults::Value;

// Reading every kind: only `expected`'s own kind answers.
void expectOnly(const Defaults& d, const QString& key,
                const std::optional<Value>& expected) {
  EXPECT_EQ(d.value(key), expected) << key.toStdString();
  // The indexes below are positions in Defaults::Value, from bool at 0 to QByteArray at 4, so
  // reordering the variant means changing them too. With `expected` empty, kind() is false for
  // each and no getter may answer.
  const auto kind = [&](std::size_t index) {
    return expected && expected->index() == index;
  };
  EXPECT_EQ(d.boolValue(key).has_value(), kind(0)) << key.toStdString();
  EXPECT_EQ(d.intValue(key).has_value(), kind(1)) << key.toStdString();
  EXPECT_EQ(d.doubleValue(key).has_value(), kind(2)) << key.toStdString();
  EXPECT_EQ(d.textValue(key).has_value(), kind(3)) << key.toStdString();
  EXPECT_EQ(d.bytesValue(key).has_value(), kind(4)) << key.toStdString();
}

void set(Defaults& d, const QString& key, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // `v` is a const reference, so its type has to be decayed first; otherwise none of these
        // branches would match and nothing would be set.
        if constexpr (std::is_same_v<T, bool>) d.setBool(key, v);
        if constexpr (std::is_same_v<T, std::int64_t>) d.setInt(key, v);
        if constexpr (std::is_same_v<T, double>) d.setDouble(key, v);
        if constexpr (std::is_same_v<T, QString>) d.setText(key, v);
        if constexpr (std::is_same_v<T, QByteArray>) d.setBytes(key, v);
      },
      value);
}

class DefaultsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The store under test; for settings each call is a new reader of the
  // same file, so values are checked after the round trip through it.
  std::shared_ptr<Defaults> open() {
    // Two MemoryDefaults share no values, so the memory case hands out one instance each time; a
    // second one would find nothing.
    if (!GetParam()) {
      if (!memory_) memory_ = std::make_shared<MemoryDefaults>();
      return memory_;
    }
    return std::make_shared<SettingsDefaults>(folder_.filePath("Orvanta.conf"));
  }

  QTemporaryDir folder_;
  std::shared_ptr<MemoryDefaults> memory_;
};

TEST_P(DefaultsTest, TypedValuesRoundTripAndStayApart) {
  // Besides range limits, the cases hold texts that look like another kind: "true", "42" and
  // "int:5" must come back as text, and "@ByteArray(x)" has the form QSettings itself writes for
  // bytes. The binary value passes its length of 10 because its first byte is zero and would end a
  // plain C string.
  const std::pair<QString, Value> cases[] = {
      {"flag.on", Value(true)},
      {"flag.off", Value(false)},
      {"int.zero", Value(std::int64_t{0})},
      {"int.negative", Value(std::int64_t{-1})},
      {"int.max", Value(std::numeric_limits<std::int64_t>::max())},
      {"int.min", Value(std::numeric_limits<std::int64_t>::min())},
      {"double.tenth", Value(0.1)},
      {"double.whole", Value(3.0)},
      {"double.tiny", Value(-2.5e-300)},
      {"double.huge", Value(1e300)},
      {"text.empty", Value(QString())},
      {"startList", Value(QString("today"))},
      {"text.true", Value(QString("true"))},
      {"text.number", Value(QString("42"))},
      {"text.tagged", Value(QString("int:5"))},
      {"text.texttag", Value(QString("text:x"))},
      {"text.at", Value(QString("@ByteArray(x)"))},
      {"text.lines", Value(QString("line\nbreak\ttab"))},
      {"text.unicode", Value(QString::fromUtf8("é ☃ 😀"))},
      {"text.spaces", Value(QString("  spaced  "))},
      {"text.punctuation", Value(QString("a=b;c,\"d\" [e] #f"))},
      {"0123456789abcdef01234567.quick.folder:abc", Value(QString("x"))},
      {"bytes.empty", Value(QByteArray())},
      {"bytes.binary", Value(QByteArray("\0\xff\n{\"a\":1}", 10))},
      {"bytes.tagged", Value(QByteArray("bool:true"))},
  };
  auto writer = open();
  for (const auto& [key, value] : cases) set(*writer, key, value);
  auto reader = open();
  for (const auto& [key, value] : cases) {
    expectOnly(*writer, key, value);
    expectOnly(*reader, key, value);
  }
  expectOnly(*reader, "never.written", std::nullopt);

  // A new kind replaces the old; a removal leaves nothing of any kind.
  writer->setInt("startList", 7);
  writer->remove("flag.on");
  reader = open();
  // This key held the text "today" before, so the check also shows that the old kind is gone.
  expectOnly(*reader, "startList", Value(std::int64_t{7}));
  expectOnly(*reader, "flag.on", std::nullopt);
}

TEST_P(DefaultsTest, ChangedFollowsRealChangesOnly) {
  auto d = open();
  QStringList seen;
  QObject::connect(d.get(), &Defaults::changed,
                   [&](const QString& key) { seen << key; });
  d->setInt("size", 1);
  d->setInt("size", 1);      // same
  d->setBool("size", true);  // another kind
  d->setDouble("ratio", std::nan(""));
  d->setDouble("ratio", std::nan(""));  // the same bits
  d->remove("size");
  d->remove("size");  // nothing left
  d->remove("absent");
  // Eight calls give four signals: the first size, its change to a bool, the first NaN and the
  // first removal. A plain == would find the two NaNs unequal and add a fifth.
  EXPECT_EQ(seen, QStringList({"size", "size", "ratio", "size"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, DefaultsTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Settings" : "Memory";
                         });

// Takes a path, a key and a value, where "-" stands for removal. It can return without running an
// event loop because write() syncs the file before the setter returns.
ORVANTA_TEST_CHILD(writeDefault) {
  SettingsDefaults d(args.value(0));
  if (args.value(2) == "-") {
    d.remove(args.value(1));
  } else {
    d.setText(args.value(1), args.value(2));
  }
  return 0;
}

// `done` is taken by value so that the coroutine owns it across suspensions. Each wait gives the
// event loop a turn, in which the file watcher's notices can arrive too.
QCoro::Task<> waitUntil(std::function<bool()> done) {
  while (!done()) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(2ms);
    co_await timer;
  }
}

TEST(SettingsDefaultsTest, SeesWritesOfAnotherProcess) {
  QTemporaryDir folder;
  const QString path = folder.filePath("Orvanta/Orvanta.conf");
  SettingsDefaults d(path);
  // Set before the slot is connected, so the setter's own signal is not in `seen`. The watcher may
  // still report this write, but known_ already holds it; the exact comparison at the end would
  // show a repeat.
  d.setBool("mine", true);
  QStringList seen;
  QObject::connect(&d, &Defaults::changed,
                   [&](const QString& key) { seen << key; });

  ASSERT_EQ(
      orvanta::testing::runChild("writeDefault", {path, "appearance", "dark"}),
      0);
  orvanta::testing::runTask(
      waitUntil([&] { return seen.contains("appearance"); }));
  EXPECT_EQ(d.textValue("appearance"), "dark");
  EXPECT_EQ(d.boolValue("mine"), true);

  ASSERT_EQ(orvanta::testing::runChild("writeDefault", {path, "mine", "-"}), 0);
  orvanta::testing::runTask(waitUntil([&] { return seen.contains("mine"); }));
  EXPECT_EQ(d.boolValue("mine"), std::nullopt);
  EXPECT_EQ(seen, QStringList({"appearance", "mine"}));
}

TEST(SettingsDefaultsTest, StandardPathIsUnderTheConfigFolder) {
  EXPECT_EQ(
      SettingsDefaults::standardPath(),
      QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + "/Orvanta/Orvanta.conf");
}

// A damaged file reads as whatever values survive, never worse.
TEST(SettingsDefaultsTest, DamagedFilesAreReadWithoutHarm) {
  QTemporaryDir folder;
  const QString path = folder.filePath("Orvanta.conf");
  {
    SettingsDefaults d(path);
    d.setBool("a", true);
    d.setInt("b", -3);
    d.setDouble("c", 0.5);
    d.setText("d", "text:with tag\nand line");
    d.setBytes("e", QByteArray("\0\1\2", 3));
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray good = file.readAll();
  file.close();
  // The C++ standard fixes the sequence of mt19937 for a given seed, so a failing round can be
  // repeated.
  std::mt19937 random(77);
  for (int round = 0; round < 100; ++round) {
    QByteArray damaged = good;
    for (int e = 1 + static_cast<int>(random() % 6); e > 0; --e) {
      const auto at = static_cast<qsizetype>(random() % damaged.size());
      // An odd draw overwrites one byte, an even one removes up to five; a round makes 1 to 6 such
      // edits.
      if (random() % 2) {
        damaged[at] = static_cast<char>(random() % 256);
      } else {
        damaged.remove(at, 1 + static_cast<qsizetype>(random() % 5));
      }
      // An empty array would make the next `% damaged.size()` a division by zero.
      if (damaged.isEmpty()) damaged = "[";
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();
    SettingsDefaults d(path);
    // The results are dropped, since damage may alter or lose any value; the point is that reading
    // completes. "General" and "%" were never stored.
    for (const char* key : {"a", "b", "c", "d", "e", "General", "%"}) {
      (void)d.value(key);
      (void)d.textValue(key);
    }
    if (round % 10 == 0) {  // writes are synced to disk: only some rounds
      d.setText("after", QString::number(round));
      EXPECT_EQ(SettingsDefaults(path).textValue("after"),
                QString::number(round));
    }
  }
}

}  // namespace
}  // namespace orvanta::core
