/*
 * Checks that Boxed can stand in for std::optional while keeping its value on the heap. Addresses
 * from get() tell a reused box from a new one. Vectors and strings serve as values because each
 * has an empty state of its own, which must not be confused with an empty box.
 */
#include "core/boxed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvanta::core {
namespace {

using Words = std::vector<std::string>;

TEST(Boxed, ReadsLikeAnOptional) {
  Boxed<Words> box;
  EXPECT_FALSE(box.has_value());
  EXPECT_FALSE(box);
  EXPECT_EQ(box, std::nullopt);
  EXPECT_EQ(box.get(), nullptr);
  EXPECT_THROW((void)box.value(), std::bad_optional_access);
  EXPECT_EQ(box.value_or(Words{"none"}), Words{"none"});

  // The arguments go to the vector's constructor: two elements, each "x".
  box.emplace(2, "x");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size(), 2u);
  EXPECT_EQ(*box, (Words{"x", "x"}));
  EXPECT_EQ(box, (Words{"x", "x"}));
  EXPECT_EQ(box.toOptional(), (std::optional<Words>{{"x", "x"}}));

  box = {};
  EXPECT_FALSE(box);
  box = Words{"a"};
  box = std::optional<Words>{};
  EXPECT_FALSE(box);
  box = std::optional<Words>{{"b"}};
  EXPECT_EQ(box.value(), Words{"b"});
  box.reset();
  EXPECT_FALSE(box);
}

TEST(Boxed, CopiesOwnTheirValueAndCompareByValue) {
  Boxed<Words> original = Words{"a", "b"};
  Boxed<Words> copy = original;
  // Asserted, since the push_back below would change both boxes if they shared a value.
  ASSERT_NE(copy.get(), original.get());
  EXPECT_EQ(copy, original);
  copy->push_back("c");
  EXPECT_NE(copy, original);
  EXPECT_EQ(original->size(), 2u);

  // Assigning over a held value keeps its box.
  const Words* held = copy.get();
  copy = original;
  EXPECT_EQ(copy.get(), held);
  EXPECT_EQ(copy, original);

  // A move hands over the heap allocation itself, so the address stays the same.
  Boxed<Words> moved = std::move(copy);
  EXPECT_EQ(moved.get(), held);

  const Boxed<Words> empty;
  copy = empty;
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy, empty);
  EXPECT_NE(original, empty);

  // Against std::optional, either way round, held or not.
  const std::optional<Words> same = Words{"a", "b"};
  EXPECT_EQ(original, same);
  EXPECT_EQ(same, original);
  // An empty box is unequal to a held value and equal to an empty optional; neither comparison
  // reads through the null pointer.
  EXPECT_NE(empty, same);
  EXPECT_EQ(empty, std::optional<Words>{});
}

// A boxed text takes and compares literals as an optional one does, and
// `= {}` still empties it rather than holding an empty text.
TEST(Boxed, TextsTakeAndCompareLiterals) {
  Boxed<std::string> text;
  EXPECT_NE(text, "weekly");
  text = "weekly";
  ASSERT_TRUE(text);
  EXPECT_EQ(text, "weekly");
  EXPECT_EQ("weekly", text);
  EXPECT_NE(text, "daily");
  EXPECT_EQ(text, std::string("weekly"));
  const std::string* held = text.get();
  // Assigns into the string already held, so pointers from get() stay valid.
  text = "daily";
  EXPECT_EQ(text.get(), held);
  EXPECT_EQ(*text, "daily");
  text = {};
  EXPECT_FALSE(text);
  // An explicit empty string is a value, so the box is full afterwards.
  text = std::string();
  EXPECT_TRUE(text);
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace orvanta::core
