/*
 * Runs the file functions on a real temporary folder, fresh for each test, and looks at the
 * resulting contents, modes and names. Failures are told apart by their full description or by the
 * system call they name, through failure and failedCall. Several tests list the folder afterwards
 * to show that no temporary file stayed behind. The umask, the file size limit and the signal
 * handler belong to the whole process, so the tests that change them put them back before checking
 * results.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "core/errors.h"

namespace orvanta::core {
namespace {

int modeOf(const QString& path) {
  // lstat reports a link's own mode, not that of the file it points to.
  struct stat info {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0)
      << path.toStdString();
  return static_cast<int>(info.st_mode & 0777);
}

QByteArray contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// The description of what `call` threw.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.description().toStdString();
  }
  return "nothing failed";
}

// Catches PlatformError alone, so another kind of exception escapes and fails the test.
std::string failedCall(const std::function<void()>& call) {
  try {
    call();
  } catch (const PlatformError& e) {
    return e.call();
  }
  return "nothing failed";
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // Hidden is needed because temporary names start with a dot. Without QDir::System, dangling
  // links are not listed.
  QStringList entries() const {
    return QDir(dir_.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
};

TEST_F(FilesTest, ReplacesAWholeFileAndLeavesNothingBeside) {
  const QString file = path("rules.json");
  replaceFileAtomically(file, "first");
  EXPECT_EQ(contents(file), "first");
  EXPECT_EQ(modeOf(file), 0600);
  // Growing to 100,000 bytes and then shrinking to none shows that no tail of older contents
  // survives.
  replaceFileAtomically(file, QByteArray(100'000, 'x'));
  EXPECT_EQ(contents(file), QByteArray(100'000, 'x'));
  replaceFileAtomically(file, "");
  EXPECT_EQ(contents(file), "");
  EXPECT_EQ(entries(), QStringList{"rules.json"});

  // An empty file is present with no bytes, which differs from the nullopt of a missing one.
  EXPECT_EQ(readFileIfPresent(file), QByteArray(""));
  EXPECT_EQ(readFileIfPresent(path("missing.json")), std::nullopt);
  EXPECT_EQ(failedCall([&] { (void)readFileIfPresent(dir_.path()); }), "read");
}

TEST_F(FilesTest, ReplacingIntoAMissingFolderCreatesNothing) {
  // The temporary file goes into the target's folder, so the missing folder already shows at
  // "open", before any rename.
  EXPECT_EQ(
      failedCall([&] { replaceFileAtomically(path("gone/rules.json"), "x"); }),
      "open");
  EXPECT_TRUE(entries().isEmpty());
  // A folder in the way of the file: the rename fails, the new file goes.
  ASSERT_TRUE(QDir().mkdir(path("taken")));
  ASSERT_TRUE(QDir().mkdir(path("taken/inside")));
  EXPECT_EQ(failedCall([&] { replaceFileAtomically(path("taken"), "x"); }),
            "rename");
  EXPECT_EQ(entries(), QStringList{"taken"});
}

TEST_F(FilesTest, ANewFileNeverReplacesWhatIsThere) {
  // A fixed umask makes the expected mode independent of the environment: 0644 without the bits of
  // 022 is still 0644.
  const mode_t umask = ::umask(022);
  writeNewFile(path("card.png"), "png");
  ::umask(umask);
  EXPECT_EQ(contents(path("card.png")), "png");
  EXPECT_EQ(modeOf(path("card.png")), 0644);

  const std::string exists = "open failed: File exists";
  EXPECT_EQ(failure([&] { writeNewFile(path("card.png"), "other"); }), exists);
  EXPECT_EQ(contents(path("card.png")), "png");
  // A dangling link is refused too, and nothing appears where it points.
  ASSERT_TRUE(QFile::link(path("elsewhere.png"), path("link.png")));
  EXPECT_EQ(failure([&] { writeNewFile(path("link.png"), "x"); }), exists);
  EXPECT_FALSE(QFile::exists(path("elsewhere.png")));
  ASSERT_TRUE(QDir().mkdir(path("folder")));
  EXPECT_EQ(failure([&] { writeNewFile(path("folder"), "x"); }), exists);
  EXPECT_EQ(failure([&] { writeNewFile(path("gone/card.png"), "x"); }),
            "open failed: No such file or directory");
  // The dangling link is missing from entries(), so it is checked here by itself.
  EXPECT_TRUE(QFileInfo(path("link.png")).isSymLink());
  EXPECT_EQ(entries(), (QStringList{"card.png", "folder"}));
}

TEST_F(FilesTest, ANewFileThatCannotBeWrittenWholeGoes) {
  // A file size limit makes the write fail part way.
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // Only the soft limit is lowered; with the hard limit kept, the old value can be set again
  // below.
  const struct rlimit small = {10, limit.rlim_max};
  // By default SIGXFSZ ends the process. Ignored, it lets write return EFBIG: of the 100 bytes the
  // first write takes 10 and the next one fails.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string failed =
      failure([&] { writeNewFile(path("card.png"), QByteArray(100, 'x')); });
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(failed, "write failed: File too large");
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FilesTest, ALockIsHadOnceAtATime) {
  const QString lockPath = path("rules.lock");
  std::optional<FileLock> first = tryLockFile(lockPath);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(modeOf(lockPath), 0600);
  // flock belongs to the open file, not to the process, so a second open here conflicts just as
  // another program's would.
  EXPECT_FALSE(tryLockFile(lockPath).has_value());
  // A moved lock is still held; its old place holds nothing.
  FileLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(tryLockFile(lockPath).has_value());
  { FileLock gone = std::move(moved); }
  EXPECT_TRUE(tryLockFile(lockPath).has_value());
}

TEST_F(FilesTest, ALockRefusesASymbolicLink) {
  const QString target = path("target");
  replaceFileAtomically(target, "keep");
  ASSERT_TRUE(QFile::link(target, path("rules.lock")));
  // O_NOFOLLOW makes open itself fail on the link, so the target is neither opened nor locked.
  EXPECT_EQ(failedCall([&] { (void)tryLockFile(path("rules.lock")); }), "open");
  EXPECT_EQ(contents(target), "keep");
  EXPECT_EQ(modeOf(target), 0600);
  EXPECT_EQ(failedCall([&] { (void)tryLockFile(path("gone/rules.lock")); }),
            "open");
}

TEST_F(FilesTest, FoldersAreMadeOwnerOnlyWithTheirParents) {
  const QString deep = path("a/b/c");
  makeFolders(deep);
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(modeOf(path(folder)), 0700) << folder;
  }
  makeFolders(deep);  // already there
  makeFolders(path("a/b/c/"));
  replaceFileAtomically(path("a/file"), "x");
  // The two failures differ: mkdir finds the file itself with EEXIST and stat shows it is no
  // folder, while below a file mkdir gives ENOTDIR, which throws directly.
  EXPECT_EQ(failedCall([&] { makeFolders(path("a/file")); }), "mkdir");
  EXPECT_EQ(failedCall([&] { makeFolders(path("a/file/below")); }), "mkdir");
}

}  // namespace
}  // namespace orvanta::core
