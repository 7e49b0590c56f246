#pragma once

#include <QByteArray>
#include <random>

// Byte-level damage for the randomised tests of readers of outside text.
namespace orvanta::testing {

// Up to `maxEdits` (at least one) random edits of `bytes`: a byte replaced
// by any byte, a byte removed or any byte inserted.
inline void damageBytes(QByteArray& bytes, std::mt19937& random, int maxEdits) {
  const int edits = 1 + static_cast<int>(random() % maxEdits);
  for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
    const auto at = static_cast<qsizetype>(random() % bytes.size());
    switch (random() % 3) {
      case 0:
        bytes[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        bytes.remove(at, 1);
        break;
      default:
        bytes.insert(at, static_cast<char>(random() % 256));
    }
  }
}

}  // namespace orvanta::testing
