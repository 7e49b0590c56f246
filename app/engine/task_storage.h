#pragma once

#include <cstddef>
#include <vector>

#include "engine/item.h"

namespace orvanta::engine {

// Keeps the tasks of a snapshot that is being dropped for the next read,
// which reads its tasks over them; `items` is left empty. Any thread.
void keepTaskStorage(std::vector<Item>& items);

// A list with room for `count` tasks: the kept one when it has that room
// and not much more, holding the tasks of a dropped snapshot to be read
// over, else a new, empty list. Any thread.
[[nodiscard]] std::vector<Item> takeTaskStorage(std::size_t count);

}  // namespace orvanta::engine
