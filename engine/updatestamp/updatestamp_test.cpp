/*
 * Checks how update stamps are validated, split, ordered and built from device names. Tables of
 * inputs run through Valid, Compare and Slug, and a failure prints the input that caused it. The
 * Device test fills an Env through With and gets the expected system host slug from SystemSlug,
 * because that name differs from machine to machine.
 */
#include "updatestamp/updatestamp.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "determinism/env.h"
#include "gtest/gtest.h"

namespace zorvil::updatestamp {
namespace {

TEST(Valid, FormAndRealTime) {
  // 2000 and 0000 divide by 400, so both have a 29 February; 1900, in the list below, divides by
  // 100 but not by 400 and has none.
  const std::string valid[] = {
      "2024-02-29T23:59:59Z#mac",
      "2000-02-29T00:00:00Z#a1",
      "0000-02-29T12:00:00Z#x",
      "9999-12-31T23:59:59Z#0",
  };
  for (const auto& s : valid) EXPECT_TRUE(Valid(s)) << s;
  // The last entry opens with a full-width digit two, which is a digit to Unicode but three bytes
  // outside ASCII in UTF-8.
  const std::string invalid[] = {
      "",
      "2023-02-29T10:00:00Z#mac",
      "1900-02-29T10:00:00Z#mac",
      "2024-04-31T10:00:00Z#mac",
      "2024-00-10T10:00:00Z#mac",
      "2024-13-10T10:00:00Z#mac",
      "2024-01-00T10:00:00Z#mac",
      "2024-01-01T24:00:00Z#mac",
      "2024-01-01T10:60:00Z#mac",
      "2024-01-01T10:00:60Z#mac",
      "2024-01-01T10:00:00Z#Mac",
      "2024-01-01T10:00:00Z#",
      "2024-01-01T10:00:00Z#mac ",
      "2024-01-01T10:00:00Z#ma-c",
      "2024-01-01 10:00:00Z#mac",
      "2024-01-01T10:00:00+00:00#mac",
      "2024-01-01T10:00:00Z",
      "2024-1-01T10:00:00Z#mac",
      "２024-01-01T10:00:00Z#mac",
  };
  for (const auto& s : invalid) EXPECT_FALSE(Valid(s)) << s;
}

TEST(Key, SplitsValidStamps) {
  const Parts p = Key("2024-05-01T10:00:00Z#mac");
  EXPECT_TRUE(p.OK);
  EXPECT_EQ(p.Time, "2024-05-01T10:00:00Z");
  EXPECT_EQ(p.Slug, "mac");
  const Parts bad = Key("2024-05-01T10:00:00Z#Mac");
  EXPECT_FALSE(bad.OK);
  EXPECT_EQ(bad.Time, "");
  EXPECT_EQ(bad.Slug, "");
}

TEST(Compare, TimeThenSlugInvalidOldest) {
  struct Case {
    std::string A, B;
    int Want;
  };
  // Time outranks slug: "zz" loses to "a" one second later. In the last case month 13 makes the
  // 2024 stamp invalid, so even year 0000 beats it.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z#b", "2024-05-01T10:00:00Z#a", 1},
      {"2024-05-01T10:00:00Z#a", "2024-05-01T10:00:00Z#a", 0},
      {"2024-05-01T10:00:00Z#a", "2024-05-02T09:00:00Z#a", -1},
      {"2024-05-01T10:00:00Z#zz", "2024-05-01T10:00:01Z#a", -1},
      {"2024-05-01T10:00:00Z#a", "2024-05-01T10:00:00Z#ab", -1},
      {"", "garbage", 0},
      {"garbage", "2024-05-01T10:00:00Z#a", -1},
      {"0000-01-01T00:00:00Z#a", "2024-13-01T10:00:00Z#z", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.A, c.B), c.Want) << c.A << " vs " << c.B;
    // Swapping the arguments must flip the sign, or two devices could keep different copies.
    EXPECT_EQ(Compare(c.B, c.A), -c.Want) << c.B << " vs " << c.A;
  }
}

TEST(Max, LaterStampFirstOnTie) {
  EXPECT_EQ(Max("2024-05-01T10:00:00Z#a", "2024-05-02T10:00:00Z#a"),
            "2024-05-02T10:00:00Z#a");
  EXPECT_EQ(Max("bad", "2024-05-01T10:00:00Z#a"), "2024-05-01T10:00:00Z#a");
  // Invalid stamps compare equal: the first one is kept.
  EXPECT_EQ(Max("first", "second"), "first");
  EXPECT_EQ(Max("2024-05-01T10:00:00Z#a", "2024-05-01T10:00:00Z#a"),
            "2024-05-01T10:00:00Z#a");
}

TEST(Slug, FirstLabelFirstRun) {
  struct Case {
    std::string In, Want;
  };
  // The two bytes of É are not slug characters, so the run starts at "cole". The "box" literal is
  // split because a hex escape would otherwise swallow the following b or 2.
  const Case cases[] = {
      {"Work-Laptop.local", "work"},
      {"  my mac", "my"},
      {"42", "42"},
      {".hidden", "device"},
      {"---", "device"},
      {"", "device"},
      {"ÉCOLE-pc", "cole"},
      {"MAC\u212A1.lan", "mack1"},  // KELVIN SIGN lower-cases to ASCII k
      {"\xff\xfe"
       "box\xff"
       "2",
       "box"},
      {"über", "ber"},
  };
  for (const auto& c : cases) EXPECT_EQ(Slug(c.In), c.Want) << c.In;
}

std::string SystemSlug() {
  char buf[257] = {};
  // Passing one byte less than the buffer keeps the final zero, so even a truncated name ends
  // properly.
  if (gethostname(buf, sizeof(buf) - 1) != 0) return "device";
  return Slug(buf);
}

determinism::Env With(std::string device, std::string pinned_host) {
  determinism::Env env;
  // An empty argument leaves its variable unset, which keeps that case apart from a value of white
  // space only.
  if (!device.empty()) env.Set("ZORVIL_DEVICE", std::move(device));
  if (!pinned_host.empty())
    env.Set("ZORVIL_PIN_HOSTNAME", std::move(pinned_host));
  return env;
}

TEST(Device, DeviceVarThenPinnedThenSystemHost) {
  EXPECT_EQ(Device(With("Studio Desk", "")), "studio");
  EXPECT_EQ(Device(With("Studio", "build")), "studio");
  EXPECT_EQ(Device(With("  \t", " Build-01.lan ")), "build");
  // The ideographic space and the no-break space count as white space too, so the pinned host is
  // used.
  EXPECT_EQ(Device(With("\u3000\u00a0", "box")), "box");
  EXPECT_EQ(Device(With("   ", "")), SystemSlug());
  EXPECT_EQ(Device(With("", "  ")), SystemSlug());
  EXPECT_EQ(Device(determinism::Env()), SystemSlug());
  // A device name without slug characters still gives a slug.
  EXPECT_EQ(Device(With("***", "")), "device");
}

}  // namespace
}  // namespace zorvil::updatestamp
