// The number of a symbol from its digit costs.
#include "number_choice.h"

#include <algorithm>

namespace tarnwick::thorough {
namespace {

constexpr float kNone = 1e30f;
constexpr int kMaxAlternatives = 4;
constexpr float kBeam = 2.5f;
// State of the left half: the weighted sum mod 10 so far and the parity bits.

using Path = NumberChoiceScratch::Path;

void offer(std::array<Path, 2>& slot, const Path& path) {
  if (path.cost < slot[0].cost) {
    slot[1] = slot[0];
    slot[0] = path;
  } else if (path.cost < slot[1].cost) {
    slot[1] = path;
  }
}

// Weights of the 13 digits for the check sum: 1, 3, 1, 3, ...
constexpr int weightOf(int digitIndex) { return digitIndex % 2 == 0 ? 1 : 3; }

// Whether the parities of the first p left-half digits (bit i set: digit i
// has odd parity) begin one of the ten patterns that name a leading digit:
// a path that cannot end in one is not followed.
constexpr std::array<std::array<bool, 64>, 7> makeViableParity() {
  std::array<std::array<bool, 64>, 7> viable{};
  for (int p = 0; p <= 6; ++p) {
    const int mask = (1 << p) - 1;
    for (int pattern = 0; pattern < 64; ++pattern) {
      if (kLeadingDigitOfParity[pattern] >= 0) viable[p][pattern & mask] = true;
    }
  }
  return viable;
}
constexpr std::array<std::array<bool, 64>, 7> kViableParity = makeViableParity();

}  // namespace

bool everyPositionClear(const DigitCosts& costs, float margin) {
  for (int position = 0; position < 12; ++position) {
    const auto& row = costs.cost[position];
    float first = kNone;
    float second = kNone;
    for (int c = 0; c < codesAt(position); ++c) {
      if (row[c] < first) {
        second = first;
        first = row[c];
      } else if (row[c] < second) {
        second = row[c];
      }
    }
    if (second - first < margin) return false;
  }
  return true;
}

namespace {

// The choice when the cheapest code of every position forms a valid number
// and its runner-up cannot be close: any other valid sequence differs from
// it in at least two positions (one changed digit breaks the check digit,
// one changed parity the leading digit), so it costs at least the two
// smallest margins more. Below `exactGapBelow` the dynamic programme finds
// the runner-up itself.
bool chooseCheapestCodes(const DigitCosts& costs, float exactGapBelow, NumberChoice& choice) {
  float smallest = kNone;
  float secondSmallest = kNone;
  int parity = 0;
  int sum = 0;
  float total = 0.0f;
  float worst = 0.0f;
  for (int position = 0; position < 12; ++position) {
    const auto& row = costs.cost[position];
    int first = 0;
    for (int c = 1; c < codesAt(position); ++c) {
      if (row[c] < row[first]) first = c;
    }
    float other = kNone;
    for (int c = 0; c < codesAt(position); ++c) {
      if (c != first) other = std::min(other, row[c]);
    }
    const float margin = other - row[first];
    if (margin < smallest) {
      secondSmallest = smallest;
      smallest = margin;
    } else if (margin < secondSmallest) {
      secondSmallest = margin;
    }
    if (position < 6 && first < 10) parity |= 1 << position;
    sum += weightOf(position + 1) * (first % 10);
    total += row[first];
    worst = std::max(worst, row[first]);
    choice.codes[position] = static_cast<std::int8_t>(first);
    choice.digits[position + 1] = static_cast<std::uint8_t>(first % 10);
  }
  const int lead = kLeadingDigitOfParity[parity];
  if (lead < 0 || (sum + lead) % 10 != 0 || smallest + secondSmallest < exactGapBelow) return false;
  choice.valid = true;
  choice.digits[0] = static_cast<std::uint8_t>(lead);
  choice.cost = total;
  choice.runnerUpCost = total + smallest + secondSmallest;  // a lower bound
  choice.worstCost = worst;
  choice.worstMargin = smallest;
  return true;
}

}  // namespace

NumberChoice chooseNumber(const DigitCosts& costs, NumberChoiceScratch& scratch, float exactGapBelow) {
  {
    NumberChoice quick;
    if (chooseCheapestCodes(costs, exactGapBelow, quick)) return quick;
  }
  // Layers 0..12: layer p holds the states after p positions. Only the
  // states reached are listed and later cleared, since few are.
  auto& layers = scratch.layers;
  auto& reached = scratch.reached;
  auto& reachedCount = scratch.reachedCount;
  for (int p = 0; p < 13; ++p) {
    for (int i = 0; i < reachedCount[p]; ++i) layers[p].best[reached[p][i]] = {Path{}, Path{}};
    reachedCount[p] = 0;
  }
  layers[0].best[0][0] = Path{0.0f, -1, 0, -1};
  float minimaSum = 0.0f;
  reached[0][0] = 0;
  reachedCount[0] = 1;
  for (int position = 0; position < 12; ++position) {
    const int codes = codesAt(position);
    const auto& row = costs.cost[position];
    // The few cheapest codes within the spread: a real alternative is among them.
    std::array<std::int8_t, kMaxAlternatives> candidates{};
    int candidateCount = 0;
    {
      float cheapest = kNone;
      for (int c = 0; c < codes; ++c) cheapest = std::min(cheapest, row[c]);
      minimaSum += cheapest;
      for (int c = 0; c < codes; ++c) {
        if (row[c] > cheapest + kCostSpread) continue;
        int at = candidateCount < kMaxAlternatives ? candidateCount++ : kMaxAlternatives;
        if (at == kMaxAlternatives) {
          if (row[c] >= row[candidates[kMaxAlternatives - 1]]) continue;
          at = kMaxAlternatives - 1;
        }
        while (at > 0 && row[candidates[at - 1]] > row[c]) {
          candidates[at] = candidates[at - 1];
          --at;
        }
        candidates[at] = static_cast<std::int8_t>(c);
      }
    }
    const int weight = weightOf(position + 1);
    const auto& from = layers[position];
    auto& to = layers[position + 1];
    // A beam: paths further than kBeam above the cheapest of their layer are
    // dropped. The cheapest valid sequence exceeds the sum of the positions'
    // minima by at least what its prefix exceeds the layer's cheapest, so a
    // sequence within kBeam of that sum is never lost; the runner-up is
    // reported no further behind than kBeam allows.
    float layerCheapest = kNone;
    for (int r = 0; r < reachedCount[position]; ++r) {
      layerCheapest = std::min(layerCheapest, from.best[reached[position][r]][0].cost);
    }
    for (int r = 0; r < reachedCount[position]; ++r) {
      const int state = reached[position][r];
      for (int rank = 0; rank < 2; ++rank) {
        const Path& path = from.best[state][rank];
        if (path.cost >= kNone) continue;
        if (path.cost > layerCheapest + kBeam) continue;
        // Left half: the state is the sum and the parity. Entering the right
        // half, the parity has done its work: it names the leading digit
        // (weight 1), which joins the sum, and the state is the sum alone.
        int sum = state % 10;
        const int parity = state / 10;
        if (position == 6) {
          const int lead = kLeadingDigitOfParity[parity];
          if (lead < 0) continue;
          sum = (sum + lead) % 10;
        }
        for (int k = 0; k < candidateCount; ++k) {
          const int c = candidates[k];
          const int digit = c % 10;
          int nextParity = position < 6 ? parity : 0;
          if (position < 6 && c < 10) nextParity |= 1 << position;  // L: odd parity
          if (position < 6 && !kViableParity[position + 1][nextParity]) continue;
          const int nextState = (sum + weight * digit) % 10 + 10 * nextParity;
          auto& slot = to.best[nextState];
          if (slot[0].cost >= kNone) reached[position + 1][reachedCount[position + 1]++] = static_cast<std::int16_t>(nextState);
          offer(slot, Path{path.cost + row[c], static_cast<std::int16_t>(state), static_cast<std::int8_t>(rank),
                           static_cast<std::int8_t>(c)});
        }
      }
    }
  }
  // Valid sequences end with the sum, leading digit included, at 0.
  struct End {
    float cost;
    int state;
    int rank;
  };
  End first{kNone, -1, 0};
  End second{kNone, -1, 0};
  for (int rank = 0; rank < 2; ++rank) {
    const float cost = layers[12].best[0][rank].cost;
    if (cost >= kNone) continue;
    const End end{cost, 0, rank};
    if (cost < first.cost) {
      second = first;
      first = end;
    } else if (cost < second.cost) {
      second = end;
    }
  }
  NumberChoice choice;
  if (first.state < 0) return choice;
  choice.valid = true;
  choice.cost = first.cost;
  // Codes beyond the spread and paths beyond the beam were never followed;
  // a runner-up among them costs at least this much.
  choice.runnerUpCost = std::min(second.cost, minimaSum + std::min(kBeam, kCostSpread));
  int state = first.state;
  int rank = first.rank;
  std::array<int, 12> chosen{};
  for (int position = 12; position > 0; --position) {
    const Path& path = layers[position].best[state][rank];
    chosen[position - 1] = path.code;
    state = path.previousState;
    rank = path.previousRank;
    if (position == 7) choice.digits[0] = static_cast<std::uint8_t>(kLeadingDigitOfParity[state / 10]);
  }
  choice.worstMargin = kNone;
  for (int position = 0; position < 12; ++position) {
    const int code = chosen[position];
    choice.digits[position + 1] = static_cast<std::uint8_t>(code % 10);
    choice.codes[position] = static_cast<std::int8_t>(code);
    const auto& row = costs.cost[position];
    float other = kNone;
    for (int c = 0; c < codesAt(position); ++c) {
      if (c != code) other = std::min(other, row[c]);
    }
    choice.worstCost = std::max(choice.worstCost, row[code]);
    choice.worstMargin = std::min(choice.worstMargin, other - row[code]);
  }
  return choice;
}

}  // namespace tarnwick::thorough
