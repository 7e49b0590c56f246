// The main of every app test program: an isolated environment (temporary XDG
// folders, offscreen platform, locale en_US), then the Qt application object,
// then either a requested child function or GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "testing/child_process.h"

#ifdef ORVANTA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Nothing a test runs may read or write the user's own settings and data.
bool isolate(const QTemporaryDir& root) {
  if (!root.isValid()) return false;
  const struct {
    const char* variable;
    const char* folder;
  } folders[] = {{"XDG_RUNTIME_DIR", "runtime"},
                 {"XDG_CONFIG_HOME", "config"},
                 {"XDG_DATA_HOME", "data"},
                 {"XDG_CACHE_HOME", "cache"},
                 {"XDG_STATE_HOME", "state"}};
  for (const auto& f : folders) {
    const QString path = root.filePath(QString::fromLatin1(f.folder));
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(
        path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv(f.variable, QFile::encodeName(path).constData(), 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool child = orvanta::testing::childRequested(argc, argv);
  std::unique_ptr<QTemporaryDir> root;
  if (!child) {
    root = std::make_unique<QTemporaryDir>();
    if (!isolate(*root)) {
      std::fprintf(stderr, "test main: no temporary folder\n");
      return 1;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);

  TestApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (child) return orvanta::testing::runRequestedChild(argc, argv);

  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
