/*
 * Runs the command against a real folder tree in a temporary folder, with a fake decoder in place
 * of an image library. Successful runs go through run(), which checks the form of the JSON before
 * parsing it, and failing ones through failure(), which turns the error into its text. The tests
 * cover the usage answers, one attachment's whole life from adding to removal, and a file that is
 * no image.
 */
#include "images/attachment_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "testing/scoped_env.h"

namespace orvanta::images {
namespace {

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// The eight signature bytes of a PNG and then plain text: enough for fakeDecode() and for the
// store's lookup of the type by content.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "png body";

std::optional<DecodedImage> fakeDecode(const QByteArray& bytes) {
  if (!bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) return {};
  return DecodedImage{QStringLiteral("png"), QSize(2, 2)};
}

class AttachmentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Only the path is set; the folder is not made, so a test can tell whether a command created
    // it.
    root_ = dir_.filePath("data/Orvanta/Attachments");
  }
  // A test that moves into the temporary folder must not leave the next
  // test of the program in a folder that is gone.
  void TearDown() override { QDir::setCurrent(startFolder_); }

  nlohmann::json run(const QStringList& arguments) const {
    const QByteArray bytes =
        AttachmentCommand(fakeDecode).run(arguments, kNamespace, root_);
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("\\/")) << bytes.toStdString();
    return nlohmann::json::parse(bytes.toStdString());
  }

  std::string failure(const QStringList& arguments) const {
    try {
      (void)AttachmentCommand(fakeDecode).run(arguments, kNamespace, root_);
    } catch (const core::Error& e) {
      // Only core::Error is caught; another exception escapes and fails the test.
      return e.description().toStdString();
    }
    return "no failure";
  }

  const QString startFolder_ = QDir::currentPath();
  QTemporaryDir dir_;
  // Declared after dir_, whose path it reads while the members are initialized in order. Removed
  // files go to the Trash below XDG_DATA_HOME, so they stay inside the temporary folder.
  testing::ScopedEnv dataHome_{"XDG_DATA_HOME",
                               QFile::encodeName(dir_.filePath("data"))};
  QString root_;
};

const std::string kUsageText =
    "attachments list TASK\nattachments add TASK FILE\n"
    "attachments export TASK ATTACHMENT FILE\n"
    "attachments remove TASK ATTACHMENT";

TEST_F(AttachmentCommandTest, HelpAndUsage) {
  const auto help = nlohmann::json::parse(
      R"({"usage":["attachments list TASK","attachments add TASK FILE",)"
      R"("attachments export TASK ATTACHMENT FILE",)"
      R"("attachments remove TASK ATTACHMENT"]})");
  for (const QStringList& arguments :
       {QStringList{}, QStringList{"--help"}, QStringList{"help"}}) {
    EXPECT_EQ(run(arguments), help);
  }
  struct Case {
    QStringList arguments;
    std::string expected;
  };
  // The first five end in the usage text: "list" alone lacks a task, the others carry a valid one
  // but a wrong word or count.
  const Case cases[] = {
      {{"list"}, kUsageText},
      {{"bogus", "ABCDEF12"}, kUsageText},
      {{"list", "abcdef12", "extra"}, kUsageText},
      {{"add", "abcdef12"}, kUsageText},
      {{"export", "abcdef12", "x"}, kUsageText},
      // The store opens before the word is looked at.
      {{"help", "me"}, "Use the eight-character Zorvil ID."},
      {{"bogus", "nope"}, "Use the eight-character Zorvil ID."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.arguments), c.expected)
        << c.arguments.join(' ').toStdString();
  }
  EXPECT_EQ(failure({"list", "abcdef12"}), "no failure");
  EXPECT_FALSE(QFileInfo::exists(root_));
}

TEST_F(AttachmentCommandTest, AddListExportRemove) {
  EXPECT_EQ(run({"list", "ABCDEF12"}),
            (nlohmann::json{{"task_id", "abcdef12"},
                            {"attachments", nlohmann::json::array()}}));

  const QString source = dir_.filePath("photo.png");
  core::writeNewFile(source, kPng);
  // Both relative names below, photo.png and out.png, resolve against this folder.
  QDir::setCurrent(dir_.path());
  const auto added = run({"add", "abcdef12", "photo.png"});
  ASSERT_TRUE(added.contains("attachment")) << added.dump();
  const auto& attachment = added["attachment"];
  EXPECT_EQ(added.size(), 2u);
  EXPECT_EQ(attachment["name"], "photo.png");
  EXPECT_EQ(attachment["byte_count"], kPng.size());
  const std::string id = attachment["id"];
  EXPECT_EQ(attachment["path"],
            (root_ + "/" + kNamespace + "/abcdef12/").toStdString() + id +
                "/photo.png");
  const std::string addedAt = attachment["added_at"];
  // Date 10, T 1, time 8 and Z 1 make 20 characters; a fraction of a second would make it longer.
  EXPECT_EQ(addedAt.size(), 20u) << addedAt;
  EXPECT_EQ(addedAt.back(), 'Z');

  const auto listed = run({"list", "abcdef12"});
  ASSERT_EQ(listed["attachments"].size(), 1u);
  EXPECT_EQ(listed["attachments"][0], attachment);

  const auto exported =
      run({"export", "abcdef12", QString::fromStdString(id), "out.png"});
  EXPECT_EQ(exported["exported_to"], dir_.filePath("out.png").toStdString());
  EXPECT_EQ(exported["attachment"], attachment);
  // out.png exists from the export above, and an export does not overwrite.
  EXPECT_NE(
      failure({"export", "abcdef12", QString::fromStdString(id), "out.png"}),
      "no failure");

  const QString upper = QString::fromStdString(id).toUpper();
  // The uppercase ID is accepted, and the reply gives it in lowercase.
  EXPECT_EQ(run({"remove", "abcdef12", upper}),
            (nlohmann::json{{"task_id", "abcdef12"}, {"removed", id}}));
  EXPECT_EQ(failure({"remove", "abcdef12", upper}),
            "This image is no longer attached to the task.");
}

TEST_F(AttachmentCommandTest, AddingWhatIsNoImageMakesNoFolder) {
  const QString text = dir_.filePath("notes.txt");
  core::writeNewFile(text, "hello");
  // fakeDecode() refuses the text before importImage() reaches prepareFolders(true), so the root
  // stays absent.
  EXPECT_EQ(failure({"add", "abcdef12", text}),
            "Choose an image file that Orvanta can open.");
  EXPECT_FALSE(QFileInfo::exists(root_));
}

}  // namespace
}  // namespace orvanta::images
