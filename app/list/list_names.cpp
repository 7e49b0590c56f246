/*
 * Maps sort names to Ordering values in one map, built on the first call and not freed, so its
 * reference stays valid until exit.
 */
#include "list/list_names.h"

namespace orvanta::list {

const std::map<std::string, Ordering, std::less<>>& orderingsByName() {
  static const auto* names = new std::map<std::string, Ordering, std::less<>>{
      {"natural", Ordering::kNatural}, {"deadlines", Ordering::kDeadlines},
      {"oldest", Ordering::kOldest},   {"priority", Ordering::kPriority},
      {"title", Ordering::kTitle},
  };
  return *names;
}

}  // namespace orvanta::list
