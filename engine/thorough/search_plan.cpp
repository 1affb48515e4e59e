// The order of the thorough engine's lines.
#include "search_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tarnwick::thorough {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A family of parallel lines already in the plan.
struct Family {
  double degrees;
  double spacing;
  int steps;
  int skipEvery;
  std::int8_t across;
  std::size_t first;  // its first line's place in the plan
};

struct Families {
  std::array<Family, 128> family;
  int count = 0;
};

// The place in the plan of the line at offset `o` of an earlier family at
// the same angle and width, or -1.
std::int32_t earlierLineAt(const Families& families, double degrees, double o, std::int8_t across,
                           const std::vector<PlannedLine>& plan) {
  for (int f = 0; f < families.count; ++f) {
    const Family& family = families.family[f];
    if (family.degrees != degrees || family.across != across) continue;
    const long index = std::lround(o / family.spacing);
    if (std::fabs(static_cast<double>(index) * family.spacing - o) > 1e-3 || std::labs(index) > family.steps) continue;
    if (family.skipEvery > 0 && index % family.skipEvery == 0) continue;
    // Its place in the family's order 0, +1, -1, +2, -2, ...: +i is the
    // (2i - 1)-th, -i the 2i-th. Before either come 0 and +-1 .. +-(i - 1),
    // of which 0 and the multiples of skipEvery were skipped.
    const long magnitude = std::labs(index);
    long k = index > 0 ? 2 * index - 1 : 2 * magnitude;
    if (family.skipEvery > 0) k -= 1 + 2 * ((magnitude - 1) / family.skipEvery);
    const auto line = static_cast<std::int32_t>(family.first + static_cast<std::size_t>(k));
    const std::int32_t original = plan[static_cast<std::size_t>(line)].sameAs;
    return original >= 0 ? original : line;
  }
  return -1;
}

// Lines at angle `degrees` (0: rows, left to right; 90: columns, top to
// bottom), `spacing` pixels apart, from the middle of the image outwards.
// Offsets already taken by a coarser spacing of the same family are skipped
// when `skipEvery` > 0 (every skipEvery-th offset). A line through the same
// pixels as one of an earlier family is marked as the same line.
void addFamily(std::int32_t width, std::int32_t height, double degrees, double spacing, int skipEvery,
               PlannedLine style, Families& families, std::vector<PlannedLine>& plan) {
  const double theta = degrees * kPi / 180.0;
  const double ux = std::cos(theta);
  const double uy = std::sin(theta);
  const double nx = -uy;
  const double ny = ux;
  const double cx = 0.5 * width;
  const double cy = 0.5 * height;
  const double extent = 0.5 * (std::fabs(width * nx) + std::fabs(height * ny));
  const int steps = static_cast<int>(extent / spacing);
  const std::size_t first = plan.size();
  // The earlier families this one's lines may coincide with.
  Families earlier;
  for (int f = 0; f < families.count; ++f) {
    const Family& family = families.family[static_cast<std::size_t>(f)];
    if (family.degrees == degrees && family.across == style.across) {
      earlier.family[static_cast<std::size_t>(earlier.count++)] = family;
    }
  }
  for (int k = 0; k <= 2 * steps; ++k) {
    // 0, +1, -1, +2, -2, ...
    const int index = (k + 1) / 2 * (k % 2 == 1 ? 1 : -1);
    if (skipEvery > 0 && index % skipEvery == 0) continue;
    const double o = index * spacing;
    PlannedLine line = style;
    line.through = ScanSegment{static_cast<float>(cx + nx * o - ux), static_cast<float>(cy + ny * o - uy),
                               static_cast<float>(cx + nx * o + ux), static_cast<float>(cy + ny * o + uy)};
    line.sameAs = earlierLineAt(earlier, degrees, o, style.across, plan);
    if (line.sameAs >= 0) line.through = plan[static_cast<std::size_t>(line.sameAs)].through;
    plan.push_back(line);
  }
  if (families.count < static_cast<int>(families.family.size())) {
    families.family[static_cast<std::size_t>(families.count++)] = Family{degrees, spacing, steps, skipEvery, style.across, first};
  }
}

}  // namespace

void planFirstLines(std::int32_t width, std::int32_t height, std::vector<PlannedLine>& plan) {
  plan.clear();
  PlannedLine style;
  style.across = 1;
  const double rowFractions[] = {0.5, 0.375, 0.625, 0.25, 0.75};
  for (const double f : rowFractions) {
    PlannedLine line = style;
    const auto y = static_cast<float>(std::floor(f * height) + 0.5);
    line.through = ScanSegment{0.0f, y, 1.0f, y};
    plan.push_back(line);
  }
  const double columnFractions[] = {0.5, 0.375, 0.625};
  for (const double f : columnFractions) {
    PlannedLine line = style;
    const auto x = static_cast<float>(std::floor(f * width) + 0.5);
    line.through = ScanSegment{x, 0.0f, x, 1.0f};
    plan.push_back(line);
  }
}

// Takes families [from, to) of the plan in turns, a line of each at a time,
// each still from the middle outwards: a symbol near the middle at any of
// their angles is then met by the nearest within the first round, not after
// every family before it. Later lines through the same pixels as a line
// moved follow it.
void interleaveFamilies(const Families& families, int from, int to, std::vector<PlannedLine>& plan,
                        PlanScratch& scratch) {
  if (to - from < 2) return;
  auto familyStart = [&](int f) {
    return f < families.count ? families.family[static_cast<std::size_t>(f)].first : plan.size();
  };
  const std::size_t begin = familyStart(from);
  const std::size_t end = familyStart(to);
  std::vector<PlannedLine>& interleaved = scratch.lines;
  interleaved.clear();
  std::vector<std::int32_t>& movedTo = scratch.movedTo;
  movedTo.assign(end - begin, -1);
  for (std::size_t round = 0; interleaved.size() < end - begin; ++round) {
    for (int f = from; f < to; ++f) {
      const std::size_t line = familyStart(f) + round;
      if (line >= familyStart(f + 1)) continue;
      movedTo[line - begin] = static_cast<std::int32_t>(begin + interleaved.size());
      interleaved.push_back(plan[line]);
    }
  }
  std::copy(interleaved.begin(), interleaved.end(), plan.begin() + static_cast<std::ptrdiff_t>(begin));
  for (PlannedLine& line : plan) {
    const auto same = static_cast<std::size_t>(line.sameAs);
    if (line.sameAs >= 0 && same >= begin && same < end) line.sameAs = movedTo[same - begin];
  }
}

namespace {

// planSweep without its kept plans.
void makeSweepPlan(std::int32_t width, std::int32_t height, SweepDensity density, std::vector<PlannedLine>& plan,
                   PlanScratch& scratch) {
  plan.clear();
  Families families;
  PlannedLine style;
  style.across = density == SweepDensity::Minimal ? 1 : 3;
  const double shorter = std::max(8, std::min(width, height));
  // Rows and columns 1/16 of the side apart; the fan every 15 degrees, which
  // crosses every bar of a symbol at most 7.5 degrees away whose bars are at
  // least an eighth of its width high, its angles read in turns.
  addFamily(width, height, 0.0, height / 16.0, 0, style, families, plan);
  addFamily(width, height, 90.0, width / 16.0, 0, style, families, plan);
  if (density != SweepDensity::Minimal) {
    for (int a = 15; a < 180; a += 15) {
      if (a == 90) continue;
      addFamily(width, height, a, shorter / 16.0, 0, style, families, plan);
    }
  }
  const int fanEnd = families.count;
  if (density == SweepDensity::Full) {
    // Smaller symbols: rows and columns 1/48 apart.
    addFamily(width, height, 0.0, height / 48.0, 3, style, families, plan);
    addFamily(width, height, 90.0, width / 48.0, 3, style, families, plan);
    // Flat symbols: the fan between, every 5 degrees.
    for (int a = 5; a < 180; a += 5) {
      if (a % 15 == 0) continue;
      addFamily(width, height, a, shorter / 8.0, 0, style, families, plan);
    }
    // Blurred and large symbols: smoothed rows, columns and a fan every 10 degrees.
    style.smoothing = 1.5f;
    addFamily(width, height, 0.0, height / 24.0, 0, style, families, plan);
    addFamily(width, height, 90.0, width / 24.0, 0, style, families, plan);
    for (int a = 10; a < 180; a += 10) {
      if (a == 90) continue;
      addFamily(width, height, a, shorter / 8.0, 0, style, families, plan);
    }
  }
  interleaveFamilies(families, 2, fanEnd, plan, scratch);
  for (const PlannedLine& line : plan) {
    if (line.sameAs >= 0) plan[static_cast<std::size_t>(line.sameAs)].sharedSamples = 1;
  }
  for (PlannedLine& line : plan) {
    if (line.sharedSamples == 0) continue;
    ScanSegment segment = line.through;
    const bool inside = clipToImage(segment, width, height, 0.5f * static_cast<float>(line.across - 1));
    line.sharedSamples = inside ? samplesAlong(segment, line.step) : 0;
  }
}

}  // namespace

void planSweep(std::int32_t width, std::int32_t height, SweepDensity density, std::vector<PlannedLine>& plan,
               PlanScratch& scratch) {
  for (const KeptSweepPlan& kept : scratch.kept) {
    if (kept.width == width && kept.height == height && kept.density == density) {
      plan.assign(kept.lines.begin(), kept.lines.end());
      return;
    }
  }
  makeSweepPlan(width, height, density, plan, scratch);
  KeptSweepPlan& kept = scratch.kept[scratch.nextKept];
  scratch.nextKept = (scratch.nextKept + 1) % scratch.kept.size();
  kept.width = width;
  kept.height = height;
  kept.density = density;
  kept.lines.assign(plan.begin(), plan.end());
}

}  // namespace tarnwick::thorough
