#pragma once

#include "core/clipboard.h"

// The system clipboard through QClipboard. Needs a QGuiApplication; main
// thread only.
namespace orvanta::main {

class QtClipboard final : public core::Clipboard {
  Q_OBJECT

 public:
  using core::Clipboard::Clipboard;

  [[nodiscard]] bool ownsClipboard() const override;

 protected:
  void clearContents() override;
  void put(const core::ClipboardContent& content) override;
};

}  // namespace orvanta::main
