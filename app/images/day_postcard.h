#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json_fields.h"
#include "engine/snapshot.h"

// The postcard of one day: its count of completions and everything of its
// picture that is arithmetic (the day's hash, tint and star layout), and the
// dawn scene's easing. Plain values; any thread.
namespace orvanta::images {

struct DayPostcard {
  std::string date;  // "YYYY-MM-DD", used as given
  std::int64_t completed = 0;

  // The completions of `date` in `snapshot`: each task once (its live copy
  // first, then the archive's), 1 for a DONE task closed on that day, and 1
  // for each body line "- Did [<date>]." whatever its state.
  [[nodiscard]] static DayPostcard of(const std::string& date,
                                      const engine::LibrarySnapshot& snapshot);

  // {"date", "completed"} in that order; reading needs both. fromJson throws
  // core::DecodingError.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  [[nodiscard]] static DayPostcard fromJson(const nlohmann::json& value);

  friend bool operator==(const DayPostcard&, const DayPostcard&) = default;
};

constexpr auto jsonFieldsOf(std::type_identity<DayPostcard> /*type*/) {
  return std::tuple(core::jsonField("date", &DayPostcard::date),
                    core::jsonField("completed", &DayPostcard::completed));
}

// "1 task completed", else "<count> tasks completed".
[[nodiscard]] QString completedText(std::int64_t count);

// 37, then h = (h × 31 + byte) mod 65521 over the key's UTF-8 bytes.
[[nodiscard]] std::int64_t dayHash(std::string_view dayKey);

// The day's hue rotation in degrees, −16 to +15.
[[nodiscard]] int postcardTint(std::string_view dayKey);

// The minimal-standard generator of Park and Miller: state × 16807 mod
// 2^31 − 1; each draw advances once and answers the new state.
class ParkMiller {
 public:
  explicit ParkMiller(std::int64_t seed) : state_(seed) {}
  std::int64_t draw();
  // (x mod 1000) / 1000.
  [[nodiscard]] static double unit(std::int64_t x) {
    return static_cast<double>(x % 1000) / 1000.0;
  }

 private:
  std::int64_t state_;
};

// The most rising stars a postcard draws.
inline constexpr int kMaxRisingStars = 42;

// One dust star: its box's origin as fractions of the canvas width and of
// the horizon's height, its radius in units of s (width / 360), its opacity.
struct DustStar {
  double x = 0;
  double y = 0;
  double radius = 0;
  double opacity = 0;
  friend bool operator==(const DustStar&, const DustStar&) = default;
};

// One rising star that shows (appearance above 0): its slot in the 7 × 6
// grid, its centre in units of s (x from the left, `above` over the
// horizon), its radius in units of s, whether it has a twinkle cross.
struct RisingStar {
  int index = 0;
  int slot = 0;
  double appearance = 0;
  double x = 0;
  double above = 0;
  double radius = 0;
  bool cross = false;
  friend bool operator==(const RisingStar&, const RisingStar&) = default;
};

struct StarField {
  std::vector<DustStar> dust;      // always 64
  std::vector<RisingStar> rising;  // the visible ones, in index order
};

// The day's sky at `progress` (0 to 1): a pure function of its arguments.
[[nodiscard]] StarField starField(const std::string& date,
                                  std::int64_t completed, double progress);

// S(x) = c² × (3 − 2c), c = x clamped to [0, 1]; not a number counts as 0.
[[nodiscard]] double smoothStep(double x);
// S((t − a) / (b − a)): a value rising over [a, b].
[[nodiscard]] double risingOver(double t, double a, double b);
// How far the dawn scene's sun has risen at `t` seconds: up over
// [0, 0.68], down over [1.52, 2.2].
[[nodiscard]] double dawnPulse(double t);

}  // namespace orvanta::images
