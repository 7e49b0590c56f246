#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"

// One HTTP exchange of the app's web clients (the sync service, the weather
// service): a network manager of its own for the request alone, no cookies,
// no cache, no stored credentials, redirects never followed, the whole
// exchange limited on a clock and the body counted as it arrives. What the
// answer means is the caller's. Call and resume on the main thread.
namespace orvanta::sync {

using HeaderFields = QList<std::pair<QByteArray, QByteArray>>;

struct WebRequest {
  QByteArray method = "GET";
  QUrl url;
  HeaderFields headers{};
  // Sent with every method but GET and DELETE.
  QByteArray body{};
  // The longest the whole exchange may take on the caller's clock.
  absl::Duration timeLimit = absl::Seconds(30);
  // The largest body kept: an announced or counted body over it is cut off.
  qsizetype bodyLimit = 0;
  // The longest wait for further data, Qt's transfer timeout; 0 is none.
  std::chrono::milliseconds dataWait{0};
};

struct WebAnswer {
  enum class Ending {
    complete,    // the answer arrived whole (whatever its status)
    unanswered,  // no HTTP answer: no connection, name lookup, TLS...
    timedOut,    // the time limit ended the exchange
    tooLarge,    // the body, announced or counted, went over the limit
    broken,      // the answer began, then its body failed (`errorText`)
  };

  Ending ending = Ending::unanswered;
  int status = 0;  // 0 when no answer began
  HeaderFields headers{};
  QByteArray body{};  // whole only when complete
  QString errorText{};

  // The value of header `name` (any case), or none.
  [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// Sends `request` and answers how it ended. Throws core::Cancelled once
// `token` is cancelled (before sending, or aborting the request). `clock`
// must outlive the call.
[[nodiscard]] QCoro::Task<WebAnswer> exchange(core::Clock& clock,
                                              WebRequest request,
                                              core::CancelToken token = {});

}  // namespace orvanta::sync
