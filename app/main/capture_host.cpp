/*
 * Connects a capture service to the window's transport through two callbacks, one that sends a
 * request and one that runs after a write, and offers it on the session bus when asked.
 */
#include "main/capture_host.h"

#include <QDBusConnection>
#include <optional>
#include <utility>

#include "cli/capture.h"

namespace orvanta::main {

CaptureHost::CaptureHost(engine::PairTransport& transport,
                         engine::LibraryLocation location) {
  // The transport is captured by reference in both callbacks, while the location is moved into the
  // second, which keeps its own.
  service_ = std::make_unique<platform::CaptureService>(system::TaskCaptureHost{
      .capture =
          [&transport](QString method, QString path,
                       std::optional<QByteArray> body) {
            return cli::captureSend(std::move(method), std::move(path),
                                    std::move(body), transport);
          },
      .afterWrite =
          [&transport, location = std::move(location)] {
            return cli::captureAfterWrite(transport, location);
          }});
}

CaptureHost::~CaptureHost() = default;

bool CaptureHost::registerOnSessionBus() {
  return service_->registerOn(QDBusConnection::sessionBus());
}

}  // namespace orvanta::main
