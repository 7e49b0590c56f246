#pragma once

// A recording Clipboard for tests: every clear and write in order, what the
// clipboard holds now, and whether this process still owns it (a test sets
// `owned` false to stand for another program taking the clipboard).
// Header-only, as FakeTransport is.
#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "core/clipboard.h"

namespace orvanta::testing {

class FakeClipboard final : public core::Clipboard {
 public:
  struct Cleared {
    friend bool operator==(const Cleared&, const Cleared&) = default;
  };
  using Event = std::variant<Cleared, core::ClipboardContent>;

  std::vector<Event> events;
  std::optional<core::ClipboardContent> held;
  bool owned = false;

  [[nodiscard]] bool ownsClipboard() const override { return owned; }

  // The plain text held now, if any.
  [[nodiscard]] std::optional<QString> text() const {
    return held.has_value() ? held->text : std::nullopt;
  }

 protected:
  void clearContents() override {
    events.emplace_back(Cleared{});
    held.reset();
    owned = true;
  }
  void put(const core::ClipboardContent& content) override {
    events.emplace_back(content);
    held = content;
    owned = true;
  }
};

}  // namespace orvanta::testing
