#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

#include "core/async.h"
#include "core/paths.h"
#include "engine/location.h"
#include "engine/pair_transport.h"

namespace orvanta::engine {

// The app's one link to the engine: it owns the engine child process
// (`executable --stdio` with the location's environment), starts it on the
// first exchange and again on the first one after it exited, and serves
// exchanges one at a time. Lives on the main thread; nothing blocks it.
class ZorvilBackend final : public PairTransport {
 public:
  explicit ZorvilBackend(LibraryLocation location,
                         QString executable = core::engineExecutable());
  // Lets the engine go without a signal: it ends when its input closes.
  ~ZorvilBackend() override;

  ZorvilBackend(const ZorvilBackend&) = delete;
  ZorvilBackend& operator=(const ZorvilBackend&) = delete;

  [[nodiscard]] const LibraryLocation& location() const { return location_; }
  [[nodiscard]] const QString& executable() const { return executable_; }

  // Makes sure a running engine is attached, preparing the library before a
  // start. Throws what prepareLibrary throws, or the launch error.
  [[nodiscard]] QCoro::Task<> startHelper();
  // Detaches the engine: closes its pipes, never kills it. Never fails.
  [[nodiscard]] QCoro::Task<> stopHelper();

  [[nodiscard]] QCoro::Task<QByteArray> exchangeLine(
      QByteArray request) override;
  [[nodiscard]] QCoro::Task<> exclusive(HeldWork work) override;

 private:
  struct Helper;

  QCoro::Task<> attach();
  void detach();
  QCoro::Task<QByteArray> exchangeHeld(QByteArray request);

  LibraryLocation location_;
  QString executable_;
  std::unique_ptr<Helper> helper_;
  core::AsyncMutex mutex_;
  QObject anchor_;  // resumptions and process connections die with it
};

// Waits until every engine that a backend let go of has exited. It never
// signals them: each ends once its input is closed.
[[nodiscard]] QCoro::Task<> waitForReleasedEngines();

}  // namespace orvanta::engine
