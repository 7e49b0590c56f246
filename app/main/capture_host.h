#pragma once

#include <QObject>
#include <memory>

#include "engine/location.h"
#include "engine/pair_transport.h"
#include "platform/capture_service.h"

namespace orvanta::main {

// The window app's capture service: other programs add tasks through the
// window's own engine connection `transport`, one request at a time with
// the window's, for the library at `location`; after each capture the app
// hears that the library changed. Both must outlive the host. Main thread
// only.
class CaptureHost : public QObject {
 public:
  CaptureHost(engine::PairTransport& transport,
              engine::LibraryLocation location);
  ~CaptureHost() override;

  // Takes the bus name; false (and the app goes on without the service)
  // when there is no session bus or another process holds the name.
  [[nodiscard]] bool registerOnSessionBus();

 private:
  std::unique_ptr<platform::CaptureService> service_;
};

}  // namespace orvanta::main
