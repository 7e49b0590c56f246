#pragma once

#include <QByteArray>
#include <QStringList>

#include "core/defaults.h"
#include "system/login_item.h"

// The settings command: shows the stored settings with their choices, or
// changes one. Talks to no engine. Main thread of its own process.
namespace orvanta::system {

// `arguments` are the words after "settings": none, or "set" KEY VALUE.
// Answers the report, compact JSON with sorted keys: {"choices",
// "loginApprovalNeeded", "settings"}. Throws engine::BackendError (status
// 0) "Use settings or settings set KEY VALUE." for other arguments and
// "Unsupported preference or value. Use settings for names and choices."
// for a key or value outside the catalogue (nothing stored); a failed
// login change throws the service's error.
[[nodiscard]] QByteArray runSettingsCommand(const QStringList& arguments,
                                            core::Defaults& defaults,
                                            LoginItemService& loginItem);

}  // namespace orvanta::system
