/*
 * Gives every failure case its stable code and its message from one table, indexed by the enum's
 * integer value. The constructor hands the message to core::Error as the description, and code()
 * looks up the code from the stored case. The table must therefore keep the order of
 * LinkFailure::Case: a new case needs its row at the same position and a higher kCaseCount. A row
 * too few would still compile and leave null texts at the end.
 */
#include "sync/link_failure.h"

#include <array>

namespace orvanta::sync {
namespace {

struct CaseTexts {
  const char* code;
  const char* message;
};

// By case index.
constexpr std::array<CaseTexts, LinkFailure::kCaseCount> kTexts = {{
    {"interrupted",
     "This connection is incomplete. Disconnect, then join again using a code "
     "from another device."},
    {"archive_missing",
     "A local list file is missing. Sync has stopped to protect the other "
     "copies."},
    {"invalid",
     "The library couldn\u2019t be verified. Sync stopped to protect your "
     "tasks."},
    {"invalid_code", "Paste the full pairing code from the other device."},
    {"missing",
     "No library was found. Check the pairing code or start a new "
     "connection."},
    {"sync_conflict",
     "Sync paused because the lists disagree. Check recent changes on both "
     "devices, make the conflicting edits match, then choose Sync Now."},
    {"too_large",
     "This library is too large to sync. The encrypted limit is 8 MB."},
    {"stale_revision", "The list changed during sync. Try again."},
    {"keychain", "Unlock this device to use its pairing key."},
    {"network",
     "Can\u2019t reach Orvanta right now. Your tasks are saved on this "
     "device."},
    {"auth",
     "The encrypted copy couldn\u2019t be opened with this key. No changes "
     "were applied."},
    {"unavailable", "Orvanta couldn\u2019t save a new copy. Please try later."},
    {"concurrent", "Sync is already in progress."},
    {"not_connected", "Connect a library first."},
    {"already_connected",
     "This device is already connected. Disconnect before changing "
     "libraries."},
    {"review_stale",
     "Tasks changed here or in the library since this review. Review the "
     "connection again."},
    {"rejoin_blocked",
     "These choices can\u2019t be combined. Change the rows marked below, "
     "then try again."},
    {"undo_unavailable",
     "Undo is no longer available because tasks on this device changed after "
     "reconnecting."},
}};

// There is no range check, so only declared cases may be passed. For example, limit has index 6
// and yields "too_large".
const CaseTexts& texts(LinkFailure::Case failure) {
  return kTexts[static_cast<std::size_t>(failure)];
}

}  // namespace

// The base is built before case_ is set, so the text is looked up from the parameter.
LinkFailure::LinkFailure(Case failure)
    : Error(QString::fromUtf8(texts(failure).message)), case_(failure) {}

QString LinkFailure::code() const {
  return QString::fromUtf8(texts(case_).code);
}

}  // namespace orvanta::sync
