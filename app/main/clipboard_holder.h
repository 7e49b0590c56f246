#pragma once

#include <QCoroTask>

#include "core/clipboard.h"
#include "core/clock.h"

// The clipboard's holder: a process of its own that keeps a copied secret
// on the clipboard after the command that copied it has ended (an X11
// clipboard lives only as long as its owner).
namespace orvanta::main {

// Keeps what `clipboard` holds until kPrivateCopyLifetime has passed on
// `clock`'s continuous time, then clears it if it still owns it; ends
// early, clearing nothing, once another owner has taken the clipboard.
// Both must outlive the task. Main thread only.
[[nodiscard]] QCoro::Task<> keepClipboard(core::Clipboard& clipboard,
                                          core::Clock& clock);

// The holder's whole run: the secret from the first line of standard input
// put on the X11 clipboard with the password managers' hint, "1" written on
// standard output once it is there, then keepClipboard. Answers the exit
// status: 1 when there was no secret or the clipboard could not be taken.
// Called by main before any Qt object exists.
int runClipboardHolder(char* program);

}  // namespace orvanta::main
