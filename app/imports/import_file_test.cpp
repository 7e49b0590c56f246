/*
 * Checks how files are loaded and decoded, in two ways. The fixture's tests go through `load` with
 * real files in a temporary directory, a device and a remote URL; the others hand bytes straight
 * to `decode` or compare the chooser's filters. Expected messages are spelled out in full, so a
 * change to the wording of a refusal has to be made here too.
 */
#include "imports/import_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

namespace orvanta::imports {
namespace {

using Loaded = ImportFile::Loaded;

ImportRefusal refusalOf(const ImportFile::Result& result) {
  const auto* refusal = std::get_if<ImportRefusal>(&result);
  EXPECT_NE(refusal, nullptr) << "loaded";
  return refusal != nullptr ? *refusal : ImportRefusal("none", QString());
}

class ImportFileTest : public ::testing::Test {
 protected:
  // The file is closed, and so written out, when `file` goes out of scope, before the caller loads
  // it. Writing the same name again replaces the content.
  QUrl write(const QString& name, const std::string& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return QUrl::fromLocalFile(path);
  }

  // Each test gets its own directory, which is removed with the fixture.
  QTemporaryDir dir_;
};

TEST_F(ImportFileTest, RefusesBeyondTheLimitAndNamesTheLimit) {
  const std::string bytes(100, 'a');
  // The limit is inclusive: 100 bytes load at 100 and are refused at 99.
  EXPECT_EQ(ImportFile::load(write("big.csv", bytes), 100),
            ImportFile::Result(Loaded{bytes, "big.csv", std::nullopt}));
  const ImportRefusal refusal =
      refusalOf(ImportFile::load(write("big.csv", bytes), 99));
  EXPECT_EQ(refusal.reason(), "too_large");
  EXPECT_EQ(refusal.status(), 413);
  EXPECT_EQ(refusal.line(), std::nullopt);
  EXPECT_EQ(ImportFile::tooLarge("big.csv", 8388608).message(),
            "“big.csv” is larger than 8 MB, the most Orvanta imports at once.");
}

TEST_F(ImportFileTest, ReadsAtMostOneByteBeyondTheLimitOfAnUnsizedFile) {
  // A device tells no size and never ends.
  const ImportRefusal refusal =
      refusalOf(ImportFile::load(QUrl::fromLocalFile("/dev/zero"), 1000));
  // The size check before reading doesn't apply to a device, so the refusal comes from `decode`
  // after 1001 bytes. Without that bound the read would not end.
  EXPECT_EQ(refusal.reason(), "too_large");
  EXPECT_EQ(refusal.message(),
            "“zero” is larger than 1 KB, the most Orvanta imports at once.");
}

TEST_F(ImportFileTest, AMissingOrUnreadableFileIsUnreadable) {
  const ImportRefusal missing = refusalOf(
      ImportFile::load(QUrl::fromLocalFile(dir_.filePath("gone.ics")), 100));
  EXPECT_EQ(missing,
            ImportRefusal("unreadable", "Orvanta couldn’t open “gone.ics”.",
                          std::nullopt, 422));
  // Refused for not being local, before anything is opened.
  EXPECT_EQ(refusalOf(ImportFile::load(QUrl("https://example.com/a.csv"), 9))
                .reason(),
            "unreadable");
  // Root can read a file whatever its mode, so the check would fail there.
  if (geteuid() != 0) {
    const QUrl url = write("locked.csv", "a");
    ASSERT_EQ(chmod(url.toLocalFile().toLocal8Bit().constData(), 0), 0);
    EXPECT_EQ(refusalOf(ImportFile::load(url, 9)).reason(), "unreadable");
  }
}

TEST(ImportFileDecode, Utf16AndUtf8) {
  const auto text = [](const std::string& bytes) {
    const auto result = ImportFile::decode(bytes, "a.txt", 1000);
    const auto* loaded = std::get_if<Loaded>(&result);
    return loaded != nullptr ? std::optional<std::string>(loaded->text)
                             : std::nullopt;
  };
  // The length is given because the bytes hold a NUL, which would end a plain literal early.
  EXPECT_EQ(text(std::string("\xFF\xFE\x41\x00", 4)), "A");
  EXPECT_EQ(text(std::string("\xFE\xFF\x00\x41", 4)), "A");
  // A mark with nothing after it is an empty text, not a damaged one.
  EXPECT_EQ(text("\xFF\xFE"), "");
  // U+1F600 as a surrogate pair, and U+00E9.
  EXPECT_EQ(text(std::string("\xFF\xFE\x3D\xD8\x00\xDE\xE9\x00", 8)),
            "\xF0\x9F\x98\x80\xC3\xA9");
  // Unlike the UTF-16 marks, a UTF-8 one stays in the text.
  EXPECT_EQ(text("\xEF\xBB\xBFok"), "\xEF\xBB\xBFok");

  const QString utf16 = QStringLiteral(
      "“a.txt” is UTF-16 text that is cut short or damaged. Export it again.");
  const QString utf8 = QStringLiteral(
      "“a.txt” is not UTF-8 text. Export it again as UTF-8, or as plain "
      "text.");
  // In order: an odd byte count, a high surrogate at the end, a low one first, a high one followed
  // by "A", a Latin-1 byte, and U+D800 encoded as if it were UTF-8.
  const struct {
    std::string bytes;
    QString message;
  } broken[] = {
      {std::string("\xFF\xFE\x41", 3), utf16},
      {std::string("\xFF\xFE\x00\xD8", 4), utf16},
      {std::string("\xFF\xFE\x00\xDC\x41\x00", 6), utf16},
      {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), utf16},
      {"caf\xE9", utf8},
      {"\xED\xA0\x80", utf8},
  };
  for (const auto& b : broken) {
    const auto result = ImportFile::decode(b.bytes, "a.txt", 1000);
    EXPECT_EQ(result, ImportFile::Result(ImportRefusal(
                          "malformed_source", b.message, std::nullopt, 422)));
  }

  // Two UTF-16 bytes of CJK text take three in UTF-8.
  std::string cjk = "\xFF\xFE";
  // The 22 raw bytes pass a limit of 22, so only the check after conversion can refuse the 30
  // bytes of text.
  for (int i = 0; i < 10; ++i) cjk += std::string("\x2D\x4E", 2);
  EXPECT_EQ(refusalOf(ImportFile::decode(cjk, "c.txt", 22)).reason(),
            "too_large");
  EXPECT_TRUE(
      std::holds_alternative<Loaded>(ImportFile::decode(cjk, "c.txt", 30)));
}

TEST(ImportFileDecode, FallbackFormatFromTheExtension) {
  const struct {
    const char* name;
    std::optional<std::string> format;
  } cases[] = {
      {"notes.TXT", "text"},       {"plan.md", "text"},
      {"inbox.taskpaper", "text"}, {"export.csv", std::nullopt},
      {"data.json", std::nullopt}, {"calendar.ics", std::nullopt},
      {"README", std::nullopt},    {"notes.", std::nullopt},
  };
  // `std::get` throws if a case is refused, so each one has to load.
  for (const auto& c : cases) {
    const auto result = ImportFile::decode("x", c.name, 10);
    EXPECT_EQ(std::get<Loaded>(result).fallbackFormat, c.format) << c.name;
  }
}

TEST(ImportFileTypes, OffersTheTextKindsThenTheOtherExtensions) {
  EXPECT_EQ(ImportFile::allowedTypes(),
            (QStringList{"Comma-separated text (*.csv)", "Plain text (*.txt)",
                         "JSON (*.json)", "iCalendar (*.ics)",
                         "Markdown (*.md)", "TaskPaper (*.taskpaper)"}));
}

}  // namespace
}  // namespace orvanta::imports
