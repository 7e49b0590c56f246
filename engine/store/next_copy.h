// A copy of the records a write left, made for the next write of this
// process while that one still waits for the lock. A write changes a copy
// of the records it starts from; when writers queue, copying a large
// library under the lock is a good part of each one's turn, and the writer
// ahead can have it made while it does its own file work.
#ifndef ZORVIL_STORE_NEXT_COPY_H_
#define ZORVIL_STORE_NEXT_COPY_H_

#include <memory>
#include <optional>
#include <vector>

#include "record/record.h"

namespace zorvil::store::internal {

// Starts copying the records of `parse` on the pool, in place of a copy
// made before.
void PrepareNextCopy(std::shared_ptr<const record::Result> parse);

// The copy of `records` when it was prepared of exactly them and is ready;
// none otherwise. A copy is taken once; taking drops any other.
[[nodiscard]] std::optional<std::vector<record::Record>> TakeNextCopy(
    const std::vector<record::Record>& records);

// Lets go of a prepared copy; whether there was one.
bool DropNextCopy();

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_NEXT_COPY_H_
