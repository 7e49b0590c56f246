// Reconciling three libraries (the pair both sides last agreed on, this
// device's and the shared one) into one, or refusing. A sync installs its
// result without asking anyone, so whatever the three-way merge would settle
// by a judgement call is refused here. The merge sees the shared library as
// ours and this device's as theirs.
#ifndef ZORVIL_STORE_SYNC_MERGE_H_
#define ZORVIL_STORE_SYNC_MERGE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"
#include "store/sync_library.h"

namespace zorvil::store::internal {

// One file's reconciled text and the records the writer made it of.
struct SyncFile {
  std::string Text;
  std::shared_ptr<const SyncRecords> Records;
  // The same records when they were made here rather than taken from a
  // side, for the text's entry to keep in place of a parse.
  std::shared_ptr<SyncRecords> Made;
};

struct ReconciledLibrary {
  SyncFile Live;
  std::optional<SyncFile> Archive;  // none: no archive file
};

// May change the local and remote records (starter headings); never the
// base.
std::optional<ReconciledLibrary> reconcileLibrary(const syncLibrary& base,
                                                  syncLibrary& local,
                                                  syncLibrary& remote);

// One file. A side's text, when given, is what its records were read from.
struct SyncSide {
  std::shared_ptr<const SyncRecords> Records;  // null or empty: meta alone
  KnownText* Text = nullptr;
  bool Checked = false;  // the text passes the check with the default modes
  const SyncIndex* Index = nullptr;  // of Records, when made already
};
std::optional<SyncFile> syncMergeFile(const SyncSide& base,
                                      const SyncSide& local,
                                      const SyncSide& remote);

bool preservesSyncEdits(const SyncRecords& base, const SyncRecords& local,
                        const SyncRecords& remote, const SyncRecords& merged);
// True means refuse: the side reordered an item among its siblings that the
// merged file no longer keeps under that parent.
bool movedMissingSibling(const SyncRecords& base, const SyncRecords& side,
                         const SyncRecords& merged);
std::optional<SyncFile> reconcileOrder(const SyncRecords& base,
                                       const SyncRecords& local,
                                       const SyncRecords& remote,
                                       SyncRecords merged);
std::optional<std::vector<std::string>> weaveSiblings(
    const std::vector<std::string>& base, const std::vector<std::string>& local,
    const std::vector<std::string>& remote);

// Makes the "Inbox" and "Projects" headings of two independently created
// libraries one record; false means refuse.
bool unifyStarterHeadings(const syncLibrary& base, syncLibrary& local,
                          syncLibrary& remote);

// The key's value in its canonical encoding; dropped when it holds nothing,
// left alone when it does not read cleanly.
void canonicalChecklistField(std::map<std::string, std::string>& fields);
void canonicalRanksField(std::map<std::string, std::string>& fields);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SYNC_MERGE_H_
