/*
 * Passes each write or clear through a process-wide counter and then to the subclass's hooks.
 * copyPrivately notes the counter after its write and starts a task that sleeps, then clears if
 * nothing has changed since. The counter has no locking, hence the single thread.
 */
#include "core/clipboard.h"

#include "core/async.h"

namespace orvanta::core {
namespace {

// Main thread only, as every Clipboard.
std::uint64_t writeCount = 0;
Clipboard* installed = nullptr;

}  // namespace

void Clipboard::clear() {
  // A clear counts as a write, so a private copy's pending clearing sees that its text is gone.
  ++writeCount;
  clearContents();
}

void Clipboard::writeText(const QString& text) {
  write(ClipboardContent{.text = text});
}

void Clipboard::writeImage(QByteArray encoded, std::optional<QUrl> file) {
  write(ClipboardContent{.image = std::move(encoded),
                         .imageFile = std::move(file)});
}

void Clipboard::writeSecret(const QString& text) {
  write(ClipboardContent{.text = text,
                         .extra = {{QString::fromLatin1(kPasswordHintType),
                                    QByteArray(kPasswordHintValue)}}});
}

void Clipboard::write(const ClipboardContent& content) {
  ++writeCount;
  put(content);
}

std::uint64_t Clipboard::writes() { return writeCount; }

Clipboard* Clipboard::shared() { return installed; }

void Clipboard::install(Clipboard* clipboard) { installed = clipboard; }

void copyPrivately(Clipboard& clipboard, Clock& clock, const QString& text) {
  clipboard.writeSecret(text);
  // Read after the write so that it includes it: if the write moves the counter from 4 to 5,
  // clearing requires it still to be 5.
  const std::uint64_t written = Clipboard::writes();
  spawn(&clipboard,
        [&clipboard, &clock, written](CancelToken token) -> QCoro::Task<> {
          // Cancelled only when the clipboard goes, so nothing is left to
          // clear.
          if (!co_await clock.sleep(kPrivateCopyLifetime, token)) co_return;
          // The counter catches writes by this process, and ownership catches other programs.
          if (Clipboard::writes() == written && clipboard.ownsClipboard()) {
            clipboard.clear();
          }
        });
}

}  // namespace orvanta::core
