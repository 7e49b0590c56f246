/*
 * Runs Clipboard and copyPrivately on a fake clipboard that records its events and a fake clock
 * that is moved by hand, so two minutes pass without waiting. The write counter lives as long as
 * the process and carries over between tests, so it is compared with a starting value. The clock's
 * count of sleepers tells whether a clearing is still pending.
 */
#include "core/clipboard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "testing/fake_clipboard.h"

namespace orvanta::core {
namespace {

using orvanta::testing::FakeClipboard;

const QString kCode = "OV1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Spells out the hint's type and value instead of using the class's constants, so a change to
// either constant fails the tests.
ClipboardContent secret(const QString& text) {
  return {.text = text,
          .extra = {{"x-kde-passwordManagerHint", QByteArray("secret")}}};
}

TEST(Clipboard, WritesClearAndCountInThisProcess) {
  FakeClipboard a;
  FakeClipboard b;
  const std::uint64_t before = Clipboard::writes();
  a.writeText("plain");
  b.writeImage("PNG bytes", QUrl("file:///tmp/a.png"));
  a.clear();
  // Two writes and one clear, counted together although they went through two objects.
  EXPECT_EQ(Clipboard::writes(), before + 3);
  EXPECT_EQ(a.events,
            (std::vector<FakeClipboard::Event>{
                ClipboardContent{.text = "plain"}, FakeClipboard::Cleared{}}));
  EXPECT_EQ(b.held, (ClipboardContent{.image = "PNG bytes",
                                      .imageFile = QUrl("file:///tmp/a.png")}));
}

TEST(CopyPrivately, WritesTheTextWithTheHintAndClearsItAfterTwoMinutes) {
  FakeClock clock;
  FakeClipboard clipboard;
  copyPrivately(clipboard, clock, kCode);
  EXPECT_EQ(clipboard.held, secret(kCode));
  EXPECT_EQ(clipboard.text(), kCode);

  // Stops one second short of the 120 to pin the exact moment of clearing.
  clock.advance(absl::Seconds(119));
  EXPECT_EQ(clipboard.held, secret(kCode));
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(clipboard.held, std::nullopt);
  EXPECT_EQ(clipboard.events, (std::vector<FakeClipboard::Event>{
                                  secret(kCode), FakeClipboard::Cleared{}}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(CopyPrivately, ALaterCopyIsClearedOnItsOwnTime) {
  FakeClock clock;
  FakeClipboard clipboard;
  copyPrivately(clipboard, clock, "first");
  clock.advance(absl::Seconds(60));
  copyPrivately(clipboard, clock, "second");
  // The clock is now at 120 s, when the first copy's clearing falls due. It finds a newer write
  // and leaves the second text, which is due at 60 + 120 = 180 s.
  clock.advance(absl::Seconds(60));
  EXPECT_EQ(clipboard.held, secret("second"));
  clock.advance(absl::Seconds(59));
  EXPECT_EQ(clipboard.held, secret("second"));
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(clipboard.held, std::nullopt);
  // Two writes and a single clear.
  EXPECT_EQ(clipboard.events.size(), 3u);
}

TEST(CopyPrivately, NothingIsClearedOnceSomeoneElseWrote) {
  const struct {
    const char* name;
    void (*after)(FakeClipboard& clipboard, FakeClipboard& other);
  } cases[] = {
      {"another program took the clipboard",
       [](FakeClipboard& clipboard, FakeClipboard&) {
         // The write counter does not move here, so the ownership check alone prevents the
         // clearing.
         clipboard.owned = false;
       }},
      {"a copy through this clipboard",
       [](FakeClipboard& clipboard, FakeClipboard&) {
         clipboard.writeText("mine");
       }},
      {"a write through another Clipboard of this process",
       [](FakeClipboard&, FakeClipboard& other) {
         // The first clipboard is untouched, but the shared counter has moved on.
         other.writeText("elsewhere");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeClipboard clipboard;
    FakeClipboard other;
    copyPrivately(clipboard, clock, kCode);
    clock.advance(absl::Seconds(30));
    c.after(clipboard, other);
    const auto held = clipboard.held;
    const std::size_t events = clipboard.events.size();
    // Reaches 150 s, past the 120 s at which the clearing would have happened.
    clock.advance(absl::Seconds(120));
    EXPECT_EQ(clipboard.held, held);
    EXPECT_EQ(clipboard.events.size(), events);
    // The task has woken and ended, even though it cleared nothing.
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST(CopyPrivately, AClipboardThatGoesTakesItsClearingWithIt) {
  // Declared before the clipboard because the clock must outlive it.
  FakeClock clock;
  auto clipboard = std::make_unique<FakeClipboard>();
  copyPrivately(*clipboard, clock, kCode);
  EXPECT_EQ(clock.sleepers(), 1u);
  clipboard.reset();
  // Destroying the clipboard cancels the sleep at once, without the clock moving.
  EXPECT_EQ(clock.sleepers(), 0u);
  QCoreApplication::processEvents();
  // Passes the due time to show that nothing still reaches for the destroyed clipboard.
  clock.advance(absl::Seconds(120));
}

}  // namespace
}  // namespace orvanta::core
