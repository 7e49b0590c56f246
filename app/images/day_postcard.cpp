/*
 * Counts the completions of one day and derives that day's sky from the date, the count and a
 * progress value. The date's hash seeds the random draws and offsets the star grid, so equal
 * arguments give an equal sky with nothing stored between calls. The order of the draws is part of
 * the picture: an added or moved draw shifts what is drawn after it.
 */
#include "images/day_postcard.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orvanta::images {

DayPostcard DayPostcard::of(const std::string& date,
                            const engine::LibrarySnapshot& snapshot) {
  const std::string marker = "- Did [" + date + "].";
  std::unordered_set<std::string_view> seen;
  seen.reserve(snapshot.items().size() + snapshot.archive().size());
  std::int64_t total = 0;
  for (const auto* list : {&snapshot.items(), &snapshot.archive()}) {
    for (const engine::Item& item : *list) {
      // A task in both lists counts once, as its live copy.
      if (!seen.insert(item.id).second) continue;
      // A DONE task closed that day with one marker line adds 2: 1 here and 1 from its body.
      if (item.state == "DONE" && item.closed == date) ++total;
      total += std::count(item.body.begin(), item.body.end(), marker);
    }
  }
  return DayPostcard{date, total};
}

nlohmann::ordered_json DayPostcard::toJson() const {
  return core::encodeFields(*this);
}

DayPostcard DayPostcard::fromJson(const nlohmann::json& value) {
  return core::decodeFields<DayPostcard>(value);
}

QString completedText(std::int64_t count) {
  if (count == 1) return QStringLiteral("1 task completed");
  return QString::number(count) + QStringLiteral(" tasks completed");
}

std::int64_t dayHash(std::string_view dayKey) {
  std::int64_t h = 37;
  for (const char c : dayKey) {
    // The unsigned cast keeps bytes above 127 from turning h negative, which would push slots and
    // tints out of range.
    h = (h * 31 + static_cast<unsigned char>(c)) % 65521;
  }
  return h;
}

int postcardTint(std::string_view dayKey) {
  return static_cast<int>(dayHash(dayKey) % 32) - 16;
}

std::int64_t ParkMiller::draw() {
  state_ = state_ * 16807 % 2147483647;
  return state_;
}

StarField starField(const std::string& date, std::int64_t completed,
                    double progress) {
  const std::int64_t hash = dayHash(date);
  ParkMiller random(hash);
  const auto u = [](std::int64_t x) { return ParkMiller::unit(x); };
  StarField field;
  field.dust.reserve(64);
  for (int i = 0; i < 64; ++i) {
    const std::int64_t a = random.draw();
    const std::int64_t b = random.draw();
    const std::int64_t c = random.draw();
    const std::int64_t d = random.draw();
    field.dust.push_back({.x = u(a),
                          .y = u(b),
                          .radius = u(c) * 0.8 + 0.25,
                          .opacity = u(d) * 0.32 + 0.12});
  }
  // Clamped in 64 bits before the cast, so a huge count cannot wrap. With n at 0 the loop never
  // runs and nothing divides by it.
  const int n = static_cast<int>(std::min<std::int64_t>(
      std::max<std::int64_t>(completed, 0), kMaxRisingStars));
  if (std::isnan(progress)) progress = 0;
  for (int i = 0; i < n; ++i) {
    // 17 and 42 share no factor, so 42 stars take 42 different slots; hash 64097 gives 5, 22, 39,
    // 14 and so on.
    const int slot = static_cast<int>((hash + 17 * i) % kMaxRisingStars);
    const double appearance =
        std::clamp(4 * (progress - 0.75 * i / n), 0.0, 1.0);
    // Drawn also for a star that does not show, so the later ones stay put.
    const std::int64_t c = random.draw();
    const std::int64_t d = random.draw();
    // Star i starts at progress 0.75 * i / n, so no star after a hidden one shows, and leaving out
    // its radius draw moves nothing visible.
    if (appearance == 0) continue;
    const std::int64_t e = random.draw();
    field.rising.push_back({.index = i,
                            .slot = slot,
                            .appearance = appearance,
                            .x = (slot % 7) * 47 + 36 + u(c) * 16,
                            .above = (slot / 7) * 16 + 22 + u(d) * 6,
                            .radius = u(e) * 1.85 + 1.5,
                            .cross = i % 4 == 0});
  }
  return field;
}

double smoothStep(double x) {
  // std::clamp would pass a NaN through, as its comparisons are false.
  if (std::isnan(x)) return 0;
  const double c = std::clamp(x, 0.0, 1.0);
  return c * c * (3 - 2 * c);
}

double risingOver(double t, double a, double b) {
  return smoothStep((t - a) / (b - a));
}

double dawnPulse(double t) {
  return smoothStep(t / 0.68) - smoothStep((t - 1.52) / 0.68);
}

}  // namespace orvanta::images
