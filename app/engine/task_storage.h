#pragma once

#include <cstddef>
#include <vector>

#include "engine/item.h"

namespace orvanta::engine {

// From this size on, the allocator maps a list of tasks afresh for every
// read and the kernel zeroes each of its pages again; smaller lists reuse
// freed memory of their own accord.
inline constexpr std::size_t kKeptTaskStorageFrom = std::size_t{32} << 20;

// Keeps the storage of the tasks of a snapshot that is being dropped for
// the next read, if it is that large; `items` is left empty either way.
// The pages are the kernel's to take back until a read writes them again.
// Any thread.
void keepTaskStorage(std::vector<Item>& items);

// An empty list with room for `count` tasks: the kept storage when it has
// that room and not much more, else a new list. Any thread.
[[nodiscard]] std::vector<Item> takeTaskStorage(std::size_t count);

}  // namespace orvanta::engine
