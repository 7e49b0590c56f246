// Small readers of a parse result that the importer tests share.
#ifndef ZORVIL_IMPORTER_TESTING_UTIL_H_
#define ZORVIL_IMPORTER_TESTING_UTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "importer/internal.h"

namespace zorvil::importer::internal {

// The titles of the nodes, in order.
inline std::vector<std::string> Titles(const std::vector<node*>& v) {
  std::vector<std::string> out;
  for (const auto& n : v) out.push_back(n->Title);
  return out;
}

// The codes of losses or warnings, in order.
template <typename T>
std::vector<std::string> Codes(const std::vector<T>& v) {
  std::vector<std::string> out;
  for (const T& x : v) out.push_back(x.Code);
  return out;
}

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_TESTING_UTIL_H_
