#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/clock.h"

// The one way the application writes the clipboard: each write clears it,
// then puts one plain text or one image (with its file when it has one), and
// typed entries beside it. Main thread only.
namespace orvanta::core {

// What one write leaves on the clipboard.
struct ClipboardContent {
  std::optional<QString> text{};  // text/plain
  // An encoded image file (PNG, JPEG...); empty when none.
  QByteArray image{};
  std::optional<QUrl> imageFile{};
  // MIME type -> bytes, written as they are.
  std::vector<std::pair<QString, QByteArray>> extra{};

  friend bool operator==(const ClipboardContent&,
                         const ClipboardContent&) = default;
};

class Clipboard : public QObject {
  Q_OBJECT

 public:
  // The entry that asks clipboard managers to neither record nor show a
  // text, and its value.
  static constexpr char kPasswordHintType[] = "x-kde-passwordManagerHint";
  static constexpr char kPasswordHintValue[] = "secret";

  using QObject::QObject;

  void clear();
  void writeText(const QString& text);
  void writeImage(QByteArray encoded, std::optional<QUrl> file = {});
  // The text with the password managers' hint.
  void writeSecret(const QString& text);

  // Whether this process still holds what it last wrote.
  [[nodiscard]] virtual bool ownsClipboard() const = 0;

  // Writes (clears included) through every Clipboard of this process so
  // far; a later value means someone here wrote since.
  [[nodiscard]] static std::uint64_t writes();

  // The process's clipboard, once installed (else null). The installer keeps
  // it alive for as long as it is installed.
  [[nodiscard]] static Clipboard* shared();
  static void install(Clipboard* clipboard);

 protected:
  virtual void clearContents() = 0;
  // Replaces whatever the clipboard holds.
  virtual void put(const ClipboardContent& content) = 0;

 private:
  void write(const ClipboardContent& content);
};

// Copies a secret (a pairing or recovery code): written with the password
// hint, and cleared `kPrivateCopyLifetime` later on `clock`'s continuous
// time unless someone has written the clipboard since (this process through
// a Clipboard, or another program taking it). Returns at once; the clearing
// ends with `clipboard`, and `clock` must outlive it.
inline constexpr absl::Duration kPrivateCopyLifetime = absl::Seconds(120);
void copyPrivately(Clipboard& clipboard, Clock& clock, const QString& text);

}  // namespace orvanta::core
