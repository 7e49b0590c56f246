// Damage for the store's randomised tests: a few cuts, flipped bytes,
// stray JSON punctuation and truncations of a library text.
#ifndef ZORVIL_STORE_DAMAGE_TEST_UTIL_H_
#define ZORVIL_STORE_DAMAGE_TEST_UTIL_H_

#include <random>
#include <string>

namespace zorvil::store::testing {

inline std::string Damage(std::string text, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0:
        text.erase(at, 1 + rng() % 12);
        break;
      case 1:
        text[at] = static_cast<char>(rng() % 256);
        break;
      case 2:
        text.insert(at, std::string(1, "{}[]\",:\n\\"[rng() % 9]));
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_DAMAGE_TEST_UTIL_H_
