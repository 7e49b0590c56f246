/*
 * Checks the texts and fields of the error types: what describe() makes of an exception_ptr, how a
 * DecodingError's path grows, and which call and errno a PlatformError keeps.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace orvanta::core {
namespace {

TEST(Describe, TellsEachKindOfError) {
  const struct {
    std::exception_ptr error;
    QString text;
  } cases[] = {
      {std::make_exception_ptr(Error("Refresh your list.")),
       "Refresh your list."},
      {std::make_exception_ptr(PlatformError("open", ENOENT)),
       "open failed: No such file or directory"},
      {std::make_exception_ptr(Cancelled()), "The operation was cancelled."},
      {std::make_exception_ptr(std::runtime_error("disk on fire")),
       "disk on fire"},
      {std::make_exception_ptr(42), "An unknown error occurred."},
      {nullptr, ""},
  };
  // The 42 covers a thrown object that is no std::exception; the null pointer means no error at
  // all and gives an empty text, not the unknown-error sentence.
  for (const auto& c : cases) EXPECT_EQ(describe(c.error), c.text);
}

TEST(DecodingErrorTest, PathGrowsOutwardsFromTheMember) {
  const DecodingError inner("revision", DecodingError::Problem::kMissing);
  // within() prepends, so the innermost step comes first: "revision" becomes "[3].revision", then
  // "tasks[3].revision". No dot goes in front of a bracket.
  const DecodingError outer = inner.within("[3]").within("tasks");
  EXPECT_EQ(outer.path(), "tasks[3].revision");
  EXPECT_EQ(outer.problem(), DecodingError::Problem::kMissing);
  EXPECT_EQ(outer.description(),
            "The data couldn’t be read because “tasks[3].revision” is "
            "missing.");
  EXPECT_STREQ(outer.what(), outer.description().toUtf8().constData());

  // An empty path stands for the value itself: a prefix adds no trailing dot, and the description
  // says "the value".
  EXPECT_EQ(DecodingError("", DecodingError::Problem::kWrongKind, "an object")
                .within("[0]")
                .path(),
            "[0]");
  EXPECT_EQ(DecodingError("", DecodingError::Problem::kWrongKind, "an object")
                .description(),
            "The data couldn’t be read because the value is not an object.");
}

TEST(PlatformErrorTest, KeepsTheCallAndErrno) {
  const PlatformError e("readlink", EACCES);
  EXPECT_EQ(e.call(), "readlink");
  EXPECT_EQ(e.code(), EACCES);
}

}  // namespace
}  // namespace orvanta::core
