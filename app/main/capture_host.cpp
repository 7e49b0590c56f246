#include "main/capture_host.h"

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <optional>
#include <utility>

#include "cli/capture.h"
#include "engine/location.h"

namespace orvanta::main {

CaptureHost::CaptureHost(QString engine) : engine_(std::move(engine)) {
  service_ = std::make_unique<platform::CaptureService>(system::TaskCaptureHost{
      .capture =
          [this](QString method, QString path,
                 std::optional<QByteArray> body) -> QCoro::Task<QByteArray> {
        engine::ZorvilBackend* connection = co_await backend();
        co_return co_await cli::captureSend(std::move(method), std::move(path),
                                            std::move(body), *connection);
      },
      .afterWrite = [this]() -> QCoro::Task<std::optional<QString>> {
        engine::ZorvilBackend* connection = co_await backend();
        co_return co_await cli::captureAfterWrite(*connection,
                                                  connection->location());
      }});
}

// The engine child is let go, and ends once its input closes.
CaptureHost::~CaptureHost() = default;

bool CaptureHost::registerOnSessionBus() {
  return service_->registerOn(QDBusConnection::sessionBus());
}

QCoro::Task<engine::ZorvilBackend*> CaptureHost::backend() {
  // Calls that come at once share one lookup.
  const auto guard = co_await resolving_.lock();
  if (!backend_) {
    backend_ = std::make_unique<engine::ZorvilBackend>(
        co_await engine::resolveLibraryLocation(
            QProcessEnvironment::systemEnvironment(), engine_),
        engine_);
  }
  co_return backend_.get();
}

}  // namespace orvanta::main
