// The engine's handle passing library sync to the store.
#include "application/store.h"
#include "store/sync.h"

namespace zorvil::application {

store::SyncResult StoreHandle::SyncLibrary(
    const std::optional<store::SyncMerge>& request) {
  return store::SyncLibrary(store_, request);
}

}  // namespace zorvil::application
