#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/json.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "synclink/library_link.h"
#include "synclink/rejoin_review.h"
#include "synclink/sync_background.h"
#include "system/background_agent.h"

// The command line's `sync`: every link operation of one library, the
// pairing code copied to the clipboard, and sync after quitting. Every
// answer is one JSON document; pairing codes are read only from standard
// input.
//
// The command's own refusals are engine::BackendError (status 0); the
// link's failures (sync::LinkFailure) and the engine's pass on unchanged.
// Main thread only.
namespace orvanta::synclink {

// The first argument that makes the program the clipboard's holder: it
// reads one secret line on standard input, writes "1" on standard output
// once it owns the clipboard, and keeps it for kPrivateCopyLifetime or
// until another program takes it.
inline constexpr char kHoldClipboardArgument[] = "--hold-clipboard";

// Hands `code` to a detached holder (this program with
// kHoldClipboardArgument, in `environment`) and answers once it owns the
// clipboard. No DISPLAY, or a holder that cannot take the clipboard:
// engine::BackendError "No clipboard is available in this session.".
[[nodiscard]] QCoro::Task<> copyToClipboardHolder(
    QString code, QProcessEnvironment environment);

class SyncCommand {
 public:
  using Options = std::map<QString, QString>;

  // {"recovery": record or null}.
  struct RecoveryAnswer {
    std::optional<RejoinRecovery> recovery;
    [[nodiscard]] nlohmann::ordered_json toJson() const;
  };

  // What the command reaches outside the link: the process's own, or a
  // test's.
  struct Services {
    // The first line of standard input without its line end; none at the
    // end of input.
    std::function<QCoro::Task<std::optional<QByteArray>>()> readLine;
    // The sync agent, for switching it off after a link ends.
    std::function<std::unique_ptr<system::BackgroundAgentService>()> agent;
    system::InstalledTest installed;
    // Puts the pairing code on the clipboard, privately.
    std::function<QCoro::Task<>(QString code, QProcessEnvironment environment)>
        copyCode;
    // The sync after quitting of the library `backend` serves.
    std::function<SyncBackground(engine::PairTransport& backend)> background;

    [[nodiscard]] static Services ofProcess();
  };

  // Runs `arguments` (the words after "sync") for the library at
  // `location`, served by `backend`; over `link` when given, else over a
  // link of its own that may let the keyring ask. Answers the reply without
  // a line end.
  [[nodiscard]] static QCoro::Task<QByteArray> run(
      QStringList arguments, engine::PairTransport& backend,
      const engine::LibraryLocation& location, LibraryLink* link = nullptr,
      Services services = Services::ofProcess());

  // Option words and their values, two words at a time. An option not in
  // `allowed`, one given twice or one without value: the usage error.
  [[nodiscard]] static Options readOptions(const QStringList& words,
                                           const QStringList& allowed);

  // The replies' form: sorted keys, "/" unescaped, compact.
  [[nodiscard]] static core::JsonWriteOptions replyEncoder();

  // {"usage": [the sub-commands]}.
  [[nodiscard]] static QByteArray helpReply();

  // The choices file's decisions, from its bytes. Anything but a choices
  // document: the choices error.
  [[nodiscard]] static RejoinChoices choicesOf(const QByteArray& bytes);
};

}  // namespace orvanta::synclink
