/*
 * Adapts a store factory to the Changesets interface: the returned function owns the factory, and
 * the object it makes owns its store and hands changesets straight to store::ApplyChangeset,
 * returning its result unchanged.
 */
#include "api/store_changesets.h"

#include <utility>

#include "store/changeset.h"

namespace zorvil::api {
namespace {

class storeChangesets final : public Changesets {
 public:
  explicit storeChangesets(store::Store s) : store_(std::move(s)) {}
  store::MutationResult ApplyChangeset(
      const store::Changeset& changeset) override {
    return store::ApplyChangeset(store_, changeset);
  }

 private:
  store::Store store_;
};

}  // namespace

std::function<std::unique_ptr<Changesets>()> StoreChangesets(
    StoreFactory factory) {
  return [factory = std::move(factory)]() -> std::unique_ptr<Changesets> {
    return std::make_unique<storeChangesets>(factory());
  };
}

}  // namespace zorvil::api
