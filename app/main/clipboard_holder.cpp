#include "main/clipboard_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "core/async.h"
#include "main/qt_clipboard.h"

namespace orvanta::main {
namespace {

// Another owner is noticed within this.
constexpr absl::Duration kOwnerCheck = absl::Seconds(1);
constexpr std::size_t kSecretLimit = 65536;

// The first line of standard input, without its line end.
QByteArray secretLine() {
  QByteArray line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (static_cast<std::size_t>(line.size()) >= kSecretLimit) return {};
    line.append(c);
  }
  return line;
}

}  // namespace

QCoro::Task<> keepClipboard(core::Clipboard& clipboard, core::Clock& clock) {
  const absl::Duration end = clock.uptime() + core::kPrivateCopyLifetime;
  while (clipboard.ownsClipboard()) {
    const absl::Duration left = end - clock.uptime();
    if (left <= absl::ZeroDuration()) {
      clipboard.clear();
      co_return;
    }
    (void)co_await clock.sleep(std::min(left, kOwnerCheck));
  }
}

int runClipboardHolder(char* program) {
  QByteArray secret = secretLine();
  ::close(0);
  if (secret.isEmpty()) return 1;
  // X11 whatever the session: a Wayland client may set the clipboard only
  // while it has a focused window.
  char platformOption[] = "-platform";
  char xcb[] = "xcb";
  char* argv[] = {program, platformOption, xcb, nullptr};
  int argc = 3;
  QGuiApplication app(argc, argv);
  QtClipboard clipboard;
  clipboard.writeSecret(QString::fromUtf8(secret));
  secret.fill('\0');
  if (!clipboard.ownsClipboard()) return 1;
  const char ready = '1';
  const bool told = ::write(1, &ready, 1) == 1;
  // Nothing more is said; the command reading this has moved on.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  if (!told) {
    clipboard.clear();
    return 1;
  }
  core::SystemClock clock;
  QTimer::singleShot(0, &app, [&] {
    core::spawn(
        &app,
        [&]() -> QCoro::Task<> {
          co_await keepClipboard(clipboard, clock);
          QCoreApplication::exit(0);
        },
        [](std::exception_ptr) { QCoreApplication::exit(1); });
  });
  return QCoreApplication::exec();
}

}  // namespace orvanta::main
