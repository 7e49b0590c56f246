// Imports over the API: a preview that plans a file against the library
// and answers its proposal, and an apply that writes it as previewed. Their
// bodies are the largest the API takes, so a few slots bound how many are
// read at once.
#ifndef ZORVIL_API_IMPORT_H_
#define ZORVIL_API_IMPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "importer/importer.h"

namespace zorvil::api::internal {

// 16 MiB of file and 64 KiB for the rest of the body.
inline constexpr size_t kImportBodyLimit = 16 * 1024 * 1024 + 64 * 1024;

// Counts the imports between taking a slot and answering.
class importSlots {
 public:
  explicit importSlots(int64_t limit);
  importSlots(const importSlots&) = delete;
  importSlots& operator=(const importSlots&) = delete;

  // Frees the slot the first time it runs; later calls do nothing.
  using release = std::function<void()>;
  // A slot, or 503 with Retry-After when all are taken.
  [[nodiscard]] checked<release> acquire();

  int64_t limit() const { return limit_; }
  // The slots taken now.
  int64_t open();

 private:
  const int64_t limit_;
  std::mutex mu_;  // guards open_ only
  int64_t open_ = 0;
};

// Runs its release when the handler returns, by whatever path.
class slotHold {
 public:
  explicit slotHold(importSlots::release release)
      : release_(std::move(release)) {}
  slotHold(const slotHold&) = delete;
  slotHold& operator=(const slotHold&) = delete;
  ~slotHold() {
    if (release_) release_();
  }

 private:
  importSlots::release release_;
};

// The answer to an importer's refusal of the file or the plan.
[[nodiscard]] httpError importRefusal(const Server& server,
                                      const importer::Refusal& refusal);

// POST /api/v1/imports/preview (apply false) and POST /api/v1/imports.
[[nodiscard]] routeResult importTasks(const Server& server,
                                      const Request& request, bool apply);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_IMPORT_H_
