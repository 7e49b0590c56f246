// Per-view manual positions: base-62 fraction texts whose byte order is their
// numeric order, so a task can always be placed between two others.
#ifndef ZORVIL_RANKS_RANKS_H_
#define ZORVIL_RANKS_RANKS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvil::ranks {

inline constexpr int kMaxRankDigits = 64;

// View key to rank, in byte order of the view keys. Empty means no map.
using Map = std::map<std::string, std::string>;

struct Parsed {
  Map Ranks;  // the good entries
  std::vector<std::string> Problems;
};

// 1 to 64 base-62 digits, the last not `0`.
bool ValidRank(std::string_view text);
// ^[a-z0-9][a-z0-9:-]{0,99}$
bool ValidView(std::string_view text);

// Reads a stored `ranks` value; never fails, problems are reported as texts.
Parsed Parse(std::string_view raw);
// Canonical JSON object; "" for an empty map.
std::string Encode(const Map& ranks);
// Whether `raw` is a non-empty ranks object exactly as Encode writes what
// Parse reads from it, with no problems: its own canonical text. False
// means only that Parse must decide.
bool Canonical(std::string_view raw);

// A rank strictly between a and b ("" = unbounded), or "" when the bounds
// are unusable.
std::string Between(std::string_view a, std::string_view b);
// n increasing ranks strictly between a and b, the middle one made first.
std::vector<std::string> Spread(std::string_view a, std::string_view b, int n);
// New ranks for tasks listed in their wanted order ("" for no current
// rank): the longest increasing run keeps its ranks, the rest are spread
// between their kept neighbours.
std::vector<std::string> Assign(const std::vector<std::string>& current);

}  // namespace zorvil::ranks

#endif  // ZORVIL_RANKS_RANKS_H_
