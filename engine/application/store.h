// The store as the command layer sees it: the operations every handle
// offers. Optional capabilities are further interfaces a handle may also
// implement; a command asks for the one it needs when it needs it.
#ifndef ZORVIL_APPLICATION_STORE_H_
#define ZORVIL_APPLICATION_STORE_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::application {

class Store {
 public:
  virtual ~Store() = default;
  virtual const std::string& Org() const = 0;
  virtual const std::string& Archive() const = 0;
  // Unchecked read of the live file, and of the archive when asked.
  virtual absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool include_archive) const = 0;
  // Both files read and validated under the shared lock.
  virtual absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const = 0;
};

// The engine's handle: a library store seen through the command layer.
class StoreHandle final : public Store {
 public:
  explicit StoreHandle(store::Store store) : store_(std::move(store)) {}

  const std::string& Org() const override { return store_.Org(); }
  const std::string& Archive() const override { return store_.Archive(); }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool include_archive) const override {
    return store_.ReadSnapshot(include_archive);
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return store_.CheckedReadSnapshot();
  }

 private:
  store::Store store_;
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_STORE_H_
