#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

#include "core/async.h"
#include "engine/backend.h"
#include "platform/capture_service.h"

namespace orvanta::main {

// The window app's capture service: on the session bus from the start, its
// engine connection made on the first call, for the library the process's
// environment opens (the engine `engine`). Requests go one at a time over
// that connection; after each capture the app hears that the library
// changed. Main thread only.
class CaptureHost : public QObject {
 public:
  explicit CaptureHost(QString engine);
  ~CaptureHost() override;

  // Takes the bus name; false (and the app goes on without the service)
  // when there is no session bus or another process holds the name.
  [[nodiscard]] bool registerOnSessionBus();

 private:
  [[nodiscard]] QCoro::Task<engine::ZorvilBackend*> backend();

  QString engine_;
  core::AsyncMutex resolving_;
  std::unique_ptr<engine::ZorvilBackend> backend_;
  std::unique_ptr<platform::CaptureService> service_;
};

}  // namespace orvanta::main
