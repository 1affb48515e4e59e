// The steps of the thorough engine on hand-made profiles: edge location,
// digits from edge distances and from blurred templates, the choice of the
// number, the whole-symbol fit and the acceptance of reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "all_symbols.h"
#include "bar_tiles.h"
#include "edge_reading.h"
#include "evidence.h"
#include "grey_plane.h"
#include "linear_light.h"
#include "normal_cdf.h"
#include "processor_features.h"
#include "number_choice.h"
#include "profile_edges.h"
#include "search_plan.h"
#include "symbol_codes.h"
#include "symbol_extents.h"
#include "symbol_fit.h"
#include "luma_source_of.h"
#include "photo_conditions.h"
#include "symbol_renderer.h"
#include "template_reading.h"
#include "thorough_context.h"
#include "thorough_engine.h"

namespace tarnwick::thorough {
namespace {

namespace support = tarnwick::testing;

// The engine's vector forms switched off while it lives: the plain forms run.
struct LoweredFeatures {
  ProcessorFeatures own = processorFeatures();
  LoweredFeatures() { processorFeatures() = ProcessorFeatures{}; }
  ~LoweredFeatures() { processorFeatures() = own; }
  LoweredFeatures(const LoweredFeatures&) = delete;
  LoweredFeatures& operator=(const LoweredFeatures&) = delete;
};

constexpr float kBright = 220.0f;
constexpr float kDark = 30.0f;

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// A profile of `modules` ('*' bar, '_' space) starting at sample `origin`,
// `module` samples a module, blurred by a Gaussian of `sigma` samples, with
// `quiet` bright samples on both sides.
LineProfile renderProfile(const std::string& modules, double origin, double module, double sigma, int length) {
  LineProfile profile;
  profile.values.assign(static_cast<std::size_t>(length), kBright);
  profile.count = length;
  profile.stepX = 1.0f;
  for (int i = 0; i < length; ++i) {
    double dark = 0.0;
    for (std::size_t m = 0; m < modules.size(); ++m) {
      if (modules[m] != '*') continue;
      const double from = origin + m * module;
      const double to = from + module;
      dark += sigma > 0.0 ? normalCdf((i - from) / sigma) - normalCdf((i - to) / sigma)
                          : std::max(0.0, std::min(i + 0.5, to) - std::max(i - 0.5, from));
    }
    profile.values[static_cast<std::size_t>(i)] = static_cast<float>(kBright - (kBright - kDark) * dark);
  }
  return profile;
}

EdgeList edgesOf(const LineProfile& profile) {
  EdgeScratch scratch;
  scratch.smoothed.resize(profile.values.size());
  scratch.derivative.resize(profile.values.size());
  scratch.localPeak.resize(profile.values.size());
  EdgeList list;
  list.edges.resize(profile.values.size());
  findEdges(profile, EdgeOptions{}, scratch, list);
  return list;
}

// The dynamic programme's tables, too large for the stack.
NumberChoiceScratch numbers;

std::string modulesOf(const std::string& digits) { return support::eanModules(digits); }

std::array<std::uint8_t, 13> digitsOf(const std::string& thirteen) {
  std::array<std::uint8_t, 13> digits{};
  for (int i = 0; i < 13; ++i) digits[i] = static_cast<std::uint8_t>(thirteen[i] - '0');
  return digits;
}

// Digit costs that read `thirteen` exactly: 0 for its codes, 4 elsewhere.
DigitCosts costsReading(const std::string& thirteen) {
  const std::string modules = modulesOf(thirteen);
  DigitCosts costs;
  for (int p = 0; p < 12; ++p) {
    costs.cost[p].fill(4.0f);
    const int digit = thirteen[p + 1] - '0';
    int code = digit;
    if (p < 6 && kParityTable[thirteen[0] - '0'][p] == 0) code += 10;  // G
    costs.cost[p][code] = 0.0f;
  }
  return costs;
}

// Each digit at its nominal place in a symbol starting at `origin`,
// `module` samples a module.
DigitPlaces nominalPlaces(double origin, double module) {
  DigitPlaces places;
  for (int p = 0; p < 12; ++p) {
    const auto a = static_cast<float>(origin + digitStartModule(p) * module);
    places.bounds[p] = {a, a + static_cast<float>(7.0 * module)};
  }
  return places;
}

TEST(ProfileEdges, LocatesBlurredEdgesToAFractionOfASample) {
  // One wide bar from 20.3 to 31.7, blurred by 1.2 samples.
  const LineProfile profile = renderProfile("*", 20.3, 11.4, 1.2, 60);
  const EdgeList edges = edgesOf(profile);
  ASSERT_EQ(edges.count, 2);
  EXPECT_TRUE(edges.edges[0].falling);
  EXPECT_FALSE(edges.edges[1].falling);
  EXPECT_NEAR(edges.edges[0].position, 20.3f, 0.1f);
  EXPECT_NEAR(edges.edges[1].position, 31.7f, 0.1f);
}

TEST(ProfileEdges, AlternateAndMirrorWhenReversed) {
  const LineProfile profile = renderProfile(modulesOf("5901234123457"), 30.0, 3.0, 0.8, 360);
  const EdgeList edges = edgesOf(profile);
  ASSERT_EQ(edges.count, kSymbolEdges);
  for (int i = 0; i < edges.count; ++i) EXPECT_EQ(edges.edges[i].falling, i % 2 == 0) << i;
  EdgeList reversed;
  reversed.edges.resize(edges.edges.size());
  reverseEdges(edges, profile.count, reversed);
  ASSERT_EQ(reversed.count, edges.count);
  EXPECT_TRUE(reversed.edges[0].falling);
  EXPECT_FLOAT_EQ(reversed.edges[0].position, profile.count - 1 - edges.edges[edges.count - 1].position);
}

// The templates and the fits take a profile into linear light a run at a
// time, eight samples at once where the processor allows: each must be
// linearLight of its sample, read forwards or backwards, the clamped ends,
// whole and fractional steps and a run not a whole number of eights included.
TEST(LinearLight, ARunGivesWhatOneAtATimeGives) {
  std::vector<float> profile = {-3.0f, -0.0f, 0.0f, 0.25f, 1.0f, 10.5f, 99.999f, 127.0f, 128.5f,
                                200.0f, 254.75f, 255.0f, 255.5f, 300.0f, 17.125f, 64.0f, 3.5f, 250.0f, 0.5f};
  for (int i = 0; i < 64; ++i) {
    profile.push_back(static_cast<float>((i * 53) % 256) + 0.0625f * static_cast<float>(i % 16));
  }
  const auto count = static_cast<std::int32_t>(profile.size());
  std::vector<float> run(profile.size());
  for (const bool backwards : {false, true}) {
    const float* start = backwards ? profile.data() + count - 1 : profile.data();
    linearLightRun(start, count, backwards, run.data());
    for (std::int32_t k = 0; k < count; ++k) {
      const auto at = static_cast<std::size_t>(backwards ? count - 1 - k : k);
      const float sample = profile[at];
      EXPECT_EQ(run[static_cast<std::size_t>(k)], linearLight(sample)) << backwards << " " << k;
    }
  }
}

// The quiet zones' test takes the range of a symbol's whole span four
// samples at a time: every range, at every offset and length (those not a
// whole number of fours included), must give the least and greatest value.
TEST(LineProfile, RangeOfSamplesIsTheLeastAndGreatestOfEveryRange) {
  std::vector<float> values(48);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 37 + 11) % 53) - 20.5f;
  for (std::int32_t first = 0; first < 8; ++first) {
    for (std::int32_t last = first - 1; last < static_cast<std::int32_t>(values.size()); ++last) {
      float low = 0.0f;
      float high = 0.0f;
      rangeOfSamples(values.data(), first, last, low, high);
      float expectedLow = 1e30f;
      float expectedHigh = -1e30f;
      for (std::int32_t i = first; i <= last; ++i) {
        expectedLow = std::min(expectedLow, values[static_cast<std::size_t>(i)]);
        expectedHigh = std::max(expectedHigh, values[static_cast<std::size_t>(i)]);
      }
      EXPECT_EQ(low, expectedLow) << first << ".." << last;
      EXPECT_EQ(high, expectedHigh) << first << ".." << last;
    }
  }
}

#if defined(TARNWICK_AVX2_FORMS)
// gaussianCdfInStepsEight of the eight arguments from `in`.
__attribute__((target("avx2"))) void cdfEight(const float* in, float* out) {
  _mm256_storeu_ps(out, gaussianCdfInStepsEight(_mm256_loadu_ps(in)));
}
#endif

#if defined(__SSE2__)
// The fits evaluate the normal table four, or with AVX2 eight, arguments at
// a time; each lane must give what one evaluation gives, saturated ends and
// table steps included.
TEST(NormalTable, FourOrEightAtATimeGiveWhatOneAtATimeGives) {
  std::vector<float> arguments = {-1e30f, -3.0f, -0.0f, 0.0f, 1e-7f, 0.5f, 1.0f, 255.999f, 256.0f,
                                  511.0f, 511.9999f, 512.0f, 512.0001f, 600.0f, 1e30f};
  for (int k = 0; k < 4000; ++k) arguments.push_back(-20.0f + 0.1377f * static_cast<float>(k));
  while (arguments.size() % 8 != 0) arguments.push_back(7.0f);
  for (std::size_t i = 0; i < arguments.size(); i += 4) {
    alignas(16) float four[4];
    _mm_store_ps(four, gaussianCdfInStepsFour(_mm_loadu_ps(arguments.data() + i)));
    for (int lane = 0; lane < 4; ++lane) {
      ASSERT_EQ(four[lane], gaussianCdfInSteps(arguments[i + static_cast<std::size_t>(lane)]))
          << "at " << arguments[i + static_cast<std::size_t>(lane)];
    }
  }
#if defined(TARNWICK_AVX2_FORMS)
  if (!hasAvx2()) GTEST_SKIP() << "no AVX2 here: the four lanes alone are used";
  for (std::size_t i = 0; i < arguments.size(); i += 8) {
    float eight[8];
    cdfEight(arguments.data() + i, eight);
    for (int lane = 0; lane < 8; ++lane) {
      ASSERT_EQ(eight[lane], gaussianCdfInSteps(arguments[i + static_cast<std::size_t>(lane)]))
          << "at " << arguments[i + static_cast<std::size_t>(lane)];
    }
  }
#endif
}
#endif

TEST(DigitScores, EveryCodeIsCheapestAtItsOwnDistances) {
  for (int half = 0; half < 2; ++half) {
    const bool left = half == 0;
    const int codes = left ? kLeftCodes : kRightCodes;
    for (int c = 0; c < codes; ++c) {
      const DigitCode& code = left ? kLeftDigitCodes[c] : kRightDigitCodes[c];
      std::array<float, kLeftCodes> cost{};
      scoreDigit(code.t1, code.t2, code.bars, left, cost);
      for (int other = 0; other < codes; ++other) {
        if (other != c) EXPECT_GT(cost[other], cost[c] + 0.2f) << "half " << half << " code " << c << " vs " << other;
      }
    }
  }
}

TEST(DigitScores, BarWidthTellsOneFromSeven) {
  // L1 (2221) and L7 (1312) share t1 = t2 = 4; their bars are 3 and 5 modules.
  std::array<float, kLeftCodes> cost{};
  scoreDigit(4.1f, 3.9f, 3.4f, true, cost);
  EXPECT_LT(cost[1], cost[7]);
  scoreDigit(4.1f, 3.9f, 4.6f, true, cost);
  EXPECT_LT(cost[7], cost[1]);
}

// The spans of a sharp profile of `modules` (3 samples a module, `quiet`
// modules of bright space either side); the first lies from `origin` on.
SymbolExtents extentsOf(const std::string& modules, double quiet, double& origin) {
  constexpr double kModule = 3.0;
  origin = quiet * kModule;
  const LineProfile profile =
      renderProfile(modules, origin, kModule, 0.0, static_cast<int>((2.0 * quiet + 95.0) * kModule));
  SymbolExtents extents;
  findSymbolExtents(profile, edgesOf(profile), extents);
  return extents;
}

// Blur at a pixel or so a module loses thin bars between spaces: a span
// whose centre guard and the bar before it have gone is still a span from
// its first bar to its last, while a space within it wider than any such
// loss could leave, however wide its quiet zones, makes it none.
TEST(SymbolExtents, AllowForThinBarsLostBetweenSpaces) {
  const std::string symbol = modulesOf("5901234123457");
  auto withSpaces = [&](int from, int to) {
    std::string modules = symbol;
    for (int m = from; m <= to; ++m) modules[static_cast<std::size_t>(m)] = '_';
    return modules;
  };
  // The widest space within a span, in modules.
  auto widestSpace = [](const std::string& modules) {
    std::size_t widest = 0;
    for (std::size_t m = modules.find('*'); m < modules.rfind('*');) {
      const std::size_t next = modules.find('*', modules.find('_', m));
      widest = std::max(widest, next - modules.find('_', m));
      m = next;
    }
    return widest;
  };
  // The last bar of the sixth digit (module 44) and the centre guard's two.
  const std::string lost = withSpaces(44, 48);
  ASSERT_EQ(widestSpace(lost), 7u);
  double origin = 0.0;
  const SymbolExtents found = extentsOf(lost, 15.0, origin);
  ASSERT_EQ(found.count, 1);
  EXPECT_NEAR(found.extents[0].start, origin, 1.0);
  EXPECT_NEAR(found.extents[0].end, origin + 95.0 * 3.0, 1.0);
  const std::string split = withSpaces(40, 54);
  ASSERT_GT(widestSpace(split), 10u);
  EXPECT_EQ(extentsOf(split, 25.0, origin).count, 0);
}

TEST(EdgeReading, ReadsASharpSymbolInEitherDirection) {
  const std::string number = "9780201379624";
  const LineProfile profile = renderProfile(modulesOf(number), 40.0, 2.5, 0.6, 330);
  EdgeList edges = edgesOf(profile);
  EdgeSymbols found;
  readEdgeSymbols(edges, profile.count - 1.0f, found);
  ASSERT_EQ(found.count, 1);
  EXPECT_EQ(chooseNumber(found.symbols[0].costs, numbers).digits, digitsOf(number));
  EXPECT_GT(found.symbols[0].quietBefore, 10.0f);
  // Read from the other end the halves swap places: no valid symbol.
  EdgeList reversed;
  reversed.edges.resize(edges.edges.size());
  reverseEdges(edges, profile.count, reversed);
  EdgeSymbols backwards;
  readEdgeSymbols(reversed, profile.count - 1.0f, backwards);
  for (int i = 0; i < backwards.count; ++i) {
    const NumberChoice choice = chooseNumber(backwards.symbols[i].costs, numbers);
    EXPECT_FALSE(choice.valid && choice.digits == digitsOf(number));
  }
}

TEST(EdgeReading, TakesOneOuterGuardBlurredIntoOneBar) {
  // Where a label turns away round a can, the far guard's two thin bars
  // and the space between them blur into one bar three modules wide.
  struct Case {
    const char* name;
    bool startMerged;
    bool endMerged;
    bool found;
  };
  const Case cases[] = {
      {"both guards seen", false, false, true},
      {"start guard one bar", true, false, true},
      {"end guard one bar", false, true, true},
      {"both guards one bar", true, true, false},  // 56 edges: too little is seen
  };
  const std::string number = "5589937525213";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string modules = modulesOf(number);
    if (c.startMerged) modules.replace(0, 3, "***");
    if (c.endMerged) modules.replace(92, 3, "***");
    const LineProfile profile = renderProfile(modules, 40.0, 2.5, 0.6, 330);
    EdgeSymbols found;
    readEdgeSymbols(edgesOf(profile), profile.count - 1.0f, found);
    if (!c.found) {
      EXPECT_EQ(found.count, 0);
      continue;
    }
    ASSERT_EQ(found.count, 1);
    const EdgeSymbol& symbol = found.symbols[0];
    EXPECT_EQ(symbol.outerGuardMerged, c.startMerged || c.endMerged);
    EXPECT_EQ(chooseNumber(symbol.costs, numbers).digits, digitsOf(number));
    // The outer bars' edges are found; the merged guard's inner ones put
    // at its thirds.
    EXPECT_NEAR(symbol.start, 40.0f, 0.5f);
    EXPECT_NEAR(symbol.end, 40.0f + 95.0f * 2.5f, 0.5f);
    EXPECT_NEAR(symbol.edges[2], 40.0f + 2.0f * 2.5f, 0.6f);
    EXPECT_NEAR(symbol.edges[57], 40.0f + 93.0f * 2.5f, 0.6f);
  }
}

TEST(NumberChoice, TakesTheCheapestValidSequence) {
  struct Case {
    const char* name;
    const char* number;
    int position;        // a position given a close second code, -1: none
    int secondCode;
    float secondCost;
    bool valid;
  };
  const Case cases[] = {
      {"exact", "4006381333931", -1, 0, 0.0f, true},
      {"upc", "0036000291452", -1, 0, 0.0f, true},
      // A cheaper wrong digit breaks the check digit, so the right one is kept.
      {"check digit decides", "4006381333931", 8, 5, -0.3f, true},
      // A second code far behind leaves the number and a clear runner-up gap.
      {"distant second", "5901234123457", 3, 11, 3.0f, true},
  };
  for (const Case& c : cases) {
    DigitCosts costs = costsReading(c.number);
    if (c.position >= 0) {
      const int chosen = static_cast<int>(std::min_element(costs.cost[c.position].begin(),
                                                           costs.cost[c.position].begin() + codesAt(c.position)) -
                                          costs.cost[c.position].begin());
      costs.cost[c.position][c.secondCode] = costs.cost[c.position][chosen] + c.secondCost;
    }
    const NumberChoice choice = chooseNumber(costs, numbers);
    EXPECT_EQ(choice.valid, c.valid) << c.name;
    EXPECT_EQ(choice.digits, digitsOf(c.number)) << c.name;
    // Any other valid sequence changes two positions at 4 each: the
    // runner-up gap reported may be less than 8, never more.
    EXPECT_LE(choice.runnerUpCost - choice.cost, 8.0f + 1e-3f) << c.name;
    EXPECT_GT(choice.runnerUpCost - choice.cost, 0.0f) << c.name;
  }
}

TEST(NumberChoice, RejectsParityThatNamesNoLeadingDigit) {
  DigitCosts costs = costsReading("4006381333931");
  // The first left digit in G: no leading digit has that parity.
  for (int p = 0; p < 6; ++p) {
    std::rotate(costs.cost[p].begin(), costs.cost[p].begin() + 10, costs.cost[p].end());
  }
  for (int p = 0; p < 12; ++p) {
    for (int c = 0; c < codesAt(p); ++c) costs.cost[p][c] = std::min(costs.cost[p][c], 4.0f);
  }
  // Every left code now costs 0 only in G, except none in L: all-G is no parity.
  EXPECT_FALSE(everyPositionClear(costs, 0.2f) && chooseNumber(costs, numbers).valid &&
               chooseNumber(costs, numbers).worstMargin >= 0.2f);
}

TEST(NumberChoice, RunnerUpIsNeverOverstated) {
  // Two positions each with a close second whose change together keeps the
  // check digit: the runner-up must be found, not bounded past it.
  const std::string number = "4006381333931";
  DigitCosts costs = costsReading(number);
  // Digits 1 and 3 (weights 3 and 3 in the sum) +1 and -1 keep the sum.
  costs.cost[0][(number[1] - '0' + 1) % 10] = 0.4f;  // position 0 is L here
  costs.cost[2][(number[3] - '0' + 9) % 10 + (kParityTable[4][2] == 0 ? 10 : 0)] = 0.4f;
  const NumberChoice choice = chooseNumber(costs, numbers);
  ASSERT_TRUE(choice.valid);
  EXPECT_EQ(choice.digits, digitsOf(number));
  EXPECT_NEAR(choice.runnerUpCost - choice.cost, 0.8f, 1e-4f);
}

TEST(TemplateReading, ReadsDigitsTooBlurredForTheirEdges) {
  // 1.6 samples a module, blurred by 0.8 of a module: the narrow elements
  // barely show, but each code's blurred template still fits best.
  const std::string number = "5012345678900";
  const double module = 1.6;
  const double origin = 30.0;
  const LineProfile profile = renderProfile(modulesOf(number), origin, module, 0.8 * module, 220);
  const DigitPlaces places = nominalPlaces(origin, module);
  TemplateScratch scratch;
  DigitCosts costs;
  const TemplateFit fit = scoreDigitsByTemplate(profile, false, places, 0.0f, scratch, costs);
  EXPECT_GE(fit.blur, 0.7f);
  const NumberChoice choice = chooseNumber(costs, numbers);
  ASSERT_TRUE(choice.valid);
  EXPECT_EQ(choice.digits, digitsOf(number));
  // Told the symbol is sharp, the reading chooses among the sharp blurs
  // only, and always tries the sharpest.
  for (const auto [atMost, chosen] : {std::pair{0.4f, 0.4f}, std::pair{0.1f, 0.25f}}) {
    DigitCosts limited;
    EXPECT_EQ(scoreDigitsByTemplate(profile, false, places, 0.0f, scratch, limited, 0.0f, kNoCostLimit, atMost).blur,
              chosen);
  }
  // Read from its far end, its left half is six G codes: a reading told to
  // drop such a symbol stops there, and reads it the right way round.
  const double farEnd = static_cast<double>(profile.count - 1) - origin - kSymbolModules * module;
  DigitCosts backwards;
  EXPECT_EQ(scoreDigitsByTemplate(profile, true, nominalPlaces(farEnd, module), 0.0f, scratch, backwards, 0.0f,
                                  kNoCostLimit, kNoCostLimit, true)
                .totalCost,
            kNoCostLimit);
  EXPECT_TRUE(allLeftCodesEven(backwards));
  DigitCosts forwards;
  EXPECT_EQ(scoreDigitsByTemplate(profile, false, places, 0.0f, scratch, forwards, 0.0f, kNoCostLimit, kNoCostLimit, true)
                .totalCost,
            fit.totalCost);
  // Told to stop where its four probe digits cost more than a limit, it
  // stops below their cost and reads on at the most they can cost.
  for (const auto [probesAtMost, total] : {std::pair{0.0f, kNoCostLimit}, std::pair{4 * 10.0f, fit.totalCost}}) {
    DigitCosts limited;
    EXPECT_EQ(scoreDigitsByTemplate(profile, false, places, 0.0f, scratch, limited, 0.0f, kNoCostLimit, kNoCostLimit,
                                    false, probesAtMost)
                  .totalCost,
              total);
  }
}

// A span read both ways from one set of windows reads as each direction
// reads it alone: the blur chosen on the probes, every code's cost at every
// position (each digit shifting a quarter module) and the total, exactly
// forward and to rounding from the other end (mirrored templates on the
// same samples), whatever the symbol's blur and size and whichever way
// round it lies; the direction that sees it from its far end is dropped.
TEST(TemplateReading, ReadsASpanBothWaysAsEachDirectionAlone) {
  struct Case {
    const char* number;
    double module;
    double blur;  // in modules
    bool mirrored;  // the symbol lies right to left
  };
  int readBothWays = 0;
  for (const Case& c : {Case{"5012345678900", 1.6, 0.8, false}, Case{"4006381333931", 3.0, 0.3, true},
                        Case{"9780201310054", 2.2, 0.55, false}, Case{"0036000291452", 2.6, 1.05, true}}) {
    std::string modules = modulesOf(c.number);
    if (c.mirrored) std::reverse(modules.begin(), modules.end());
    const double origin = 30.3;
    const LineProfile profile = renderProfile(modules, origin, c.module, c.blur * c.module,
                                              static_cast<int>(2 * origin + kSymbolModules * c.module));
    const double farEnd = static_cast<double>(profile.count - 1) - origin - kSymbolModules * c.module;
    const DigitPlaces forwardPlaces = nominalPlaces(origin, c.module);
    const DigitPlaces reversedPlaces = nominalPlaces(farEnd, c.module);
    const float shift = 0.25f;
    TemplateScratch scratch;
    std::array<DigitCosts, 2> alone;
    const std::array<TemplateFit, 2> fitsAlone = {
        scoreDigitsByTemplate(profile, false, forwardPlaces, shift, scratch, alone[0], 0.0f, kNoCostLimit,
                              kNoCostLimit, true),
        scoreDigitsByTemplate(profile, true, reversedPlaces, shift, scratch, alone[1], 0.0f, kNoCostLimit,
                              kNoCostLimit, true)};
    const std::size_t reading = c.mirrored ? 1 : 0;
    ASSERT_LT(fitsAlone[reading].totalCost, kNoCostLimit) << c.number;
    const NumberChoice choice = chooseNumber(alone[reading], numbers);
    EXPECT_TRUE(choice.valid && choice.digits == digitsOf(c.number)) << c.number;

    std::array<DigitCosts, 2> both;
    const ProbeBlurs blurs = chooseBlursBothWays(profile, forwardPlaces, kNoCostLimit, scratch, both[0], both[1]);
    EXPECT_EQ(blurs.forward.blur, fitsAlone[0].blur) << c.number;
    EXPECT_EQ(blurs.reversed.blur, fitsAlone[1].blur) << c.number;
    // Blurred this far, the two directions may choose neighbouring blurs,
    // and are then read each on its own.
    if (blurs.forward.blur != blurs.reversed.blur) continue;
    ++readBothWays;
    const std::array<TemplateFit, 2> fits =
        scoreDigitsBothWays(profile, forwardPlaces, blurs.forward.blur, shift, kNoCostLimit, scratch, both[0], both[1]);
    EXPECT_EQ(fits[0].totalCost, fitsAlone[0].totalCost) << c.number;
    EXPECT_EQ(fits[1].totalCost == kNoCostLimit, fitsAlone[1].totalCost == kNoCostLimit) << c.number;
    EXPECT_NEAR(fits[reading].totalCost, fitsAlone[reading].totalCost, 1e-2) << c.number;
    for (int p = 0; p < 12; ++p) {
      for (int code = 0; code < codesAt(p); ++code) {
        if (reading == 0) EXPECT_EQ(both[0].cost[p][code], alone[0].cost[p][code]) << c.number << " position " << p;
        if (reading == 1) EXPECT_NEAR(both[1].cost[p][code], alone[1].cost[p][code], 1e-3) << c.number << " position " << p;
      }
    }
    // Probes dearer than the limit both ways: neither direction reads on.
    const ProbeBlurs limited = chooseBlursBothWays(profile, forwardPlaces, 0.0f, scratch, both[0], both[1]);
    EXPECT_EQ(limited.forward.probesCost, kNoCostLimit);
    EXPECT_EQ(limited.reversed.probesCost, kNoCostLimit);
  }
  EXPECT_GE(readBothWays, 3);
}

// A sharp symbol's templates confirm its own codes by the margin asked,
// and not a reading with one digit wrong, nor any reading by a margin no
// cost difference reaches.
TEST(TemplateReading, ConfirmsTheCodesOfASharpSymbolAndNoOther) {
  const std::string number = "4006381333931";
  const double module = 3.0;
  const double origin = 30.0;
  const LineProfile profile = renderProfile(modulesOf(number), origin, module, 0.3 * module, 360);
  const DigitPlaces places = nominalPlaces(origin, module);
  const std::array<std::int8_t, 12> codes = chooseNumber(costsReading(number), numbers).codes;
  std::array<std::int8_t, 12> oneWrong = codes;
  oneWrong[8] = static_cast<std::int8_t>((oneWrong[8] + 1) % kRightCodes);
  const struct {
    const char* name;
    std::array<std::int8_t, 12> codes;
    float margin;
    bool confirmed;
  } cases[] = {
      {"its own codes", codes, 0.5f, true},
      {"one digit wrong", oneWrong, 0.5f, false},
      {"a margin beyond any cost", codes, 11.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateScratch scratch;
    DigitCosts costs;
    EXPECT_EQ(templatesConfirm(profile, false, places, 0.4f, c.codes, c.margin, scratch, costs), c.confirmed);
  }
}

// The cost of `code` at position p by the definition: its window's bars
// (with the module either side that every code shares) blurred by `blur`
// modules, fitted by least squares to the window's samples in linear light.
double directTemplateCost(const LineProfile& profile, bool reversed, float a, float module, float blur, int p,
                          int code) {
  const bool left = p < 6;
  const DigitCode& digit = left ? kLeftDigitCodes[code] : kRightDigitCodes[code];
  std::string window = left ? "*" : "_";
  bool bar = !left;
  for (const int width : digit.widths) {
    window += std::string(width, bar ? '*' : '_');
    bar = !bar;
  }
  window += left ? "_" : "*";
  // The window's ends as the engine computes them, in float: a sample on
  // an end is in or out alike.
  const auto last = static_cast<float>(profile.count - 1);
  const float from = std::max(0.0f, a - module);
  const float to = std::min(last, a + 8.0f * module);
  const double stride = std::max(1.0, std::floor(module / 3.0));
  std::vector<double> values;
  std::vector<double> model;
  for (double t = std::ceil(from); t <= static_cast<double>(to); t += stride) {
    values.push_back(linearLight(profile.values[static_cast<std::size_t>(reversed ? last - t : t)]));
    double m = 0.0;
    for (std::size_t k = 0; k < window.size(); ++k) {
      if (window[k] != '*') continue;
      const double start = a + (static_cast<double>(k) - 1.0) * module;
      m += normalCdf((t - start) / (blur * module)) - normalCdf((t - start - module) / (blur * module));
    }
    model.push_back(m);
  }
  const double n = static_cast<double>(values.size());
  double sv = 0, sm = 0, svv = 0, smm = 0, svm = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    sv += values[i];
    sm += model[i];
    svv += values[i] * values[i];
    smm += model[i] * model[i];
    svm += values[i] * model[i];
  }
  const double varV = svv - sv * sv / n;
  const double varM = smm - sm * sm / n;
  const double cov = svm - sv * sm / n;
  if (cov >= 0.0) return 10.0;  // bars must be dark
  return 10.0 * std::max(0.0, 1.0 - cov * cov / (varV * varM));
}

TEST(TemplateReading, EveryCostIsTheLeastSquaresFitOfItsBlurredCode) {
  // The scores are built from sums shared by all codes over the blurred
  // steps' zones; each must still equal the plain fit of its own template,
  // on a noisy profile, for narrow and wide modules (a wide one thinned to
  // three samples a module), sharp and soft blur, read either way.
  struct Case {
    double module;  // samples
    double sigma;   // of the printed blur, in modules
    float blur;     // fitted, in modules
    bool reversed;
  };
  const Case cases[] = {{1.6, 0.8, 0.55f, false}, {3.2, 0.3, 0.25f, true}, {7.0, 0.5, 1.1f, false},
                        {2.4, 0.6, 0.7f, true}};
  const std::string number = "4006381333931";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "module " << c.module << " blur " << c.blur << (c.reversed ? " reversed" : ""));
    const double origin = 12.0 * c.module;
    const int length = static_cast<int>(origin * 2.0 + 95.0 * c.module);
    LineProfile profile = renderProfile(modulesOf(number), origin, c.module, c.sigma * c.module, length);
    std::uint32_t state = 7;
    for (float& v : profile.values) {
      state = state * 1664525u + 1013904223u;
      v += static_cast<float>(static_cast<int>(state >> 27) - 16);  // about +-16 grey levels
    }
    if (c.reversed) std::reverse(profile.values.begin(), profile.values.end());
    const DigitPlaces places = nominalPlaces(origin, c.module);
    TemplateScratch scratch;
    DigitCosts costs;
    scoreDigitsByTemplate(profile, c.reversed, places, 0.0f, scratch, costs, c.blur);
    // The plain form, for processors without the vector instructions, gives
    // the very same costs.
    {
      const LoweredFeatures plain;
      DigitCosts plainCosts;
      scoreDigitsByTemplate(profile, c.reversed, places, 0.0f, scratch, plainCosts, c.blur);
      for (int p = 0; p < 12; ++p) {
        for (int code = 0; code < codesAt(p); ++code) ASSERT_EQ(plainCosts.cost[p][code], costs.cost[p][code]);
      }
    }
    for (int p = 0; p < 12; ++p) {
      const float a = places.bounds[p][0];
      const float module = (places.bounds[p][1] - a) / 7.0f;
      for (int code = 0; code < codesAt(p); ++code) {
        EXPECT_NEAR(costs.cost[p][code], directTemplateCost(profile, c.reversed, a, module, c.blur, p, code), 2e-3)
            << "position " << p << " code " << code;
      }
    }
  }
}

TEST(SymbolFit, RecoversFromAStartAModuleOffAndReadsInContext) {
  const std::string number = support::eanWithCheckDigit("731104104911");
  const double module = 2.2;
  const double origin = 40.0;
  // Heavy blur (a module) and a brightness that falls by a third across.
  LineProfile profile = renderProfile(modulesOf(number), origin, module, 0.6 * module, 300);
  for (int i = 0; i < profile.count; ++i) profile.values[static_cast<std::size_t>(i)] *= 1.0f - 0.33f * i / profile.count;
  SymbolGeometry geometry;
  geometry.start = static_cast<float>(origin + 1.0 * module);
  geometry.length = static_cast<float>(95 * module * 0.98);
  geometry.blur = 0.5f;
  DigitPlaces places;
  const float first = geometry.start;
  const float step = geometry.length / 95.0f;
  for (int p = 0; p < 12; ++p) places.bounds[p] = {first + digitStartModule(p) * step, first + (digitStartModule(p) + 7) * step};
  TemplateScratch templateScratch;
  DigitCosts costs;
  scoreDigitsByTemplate(profile, false, places, 0.5f, templateScratch, costs);
  // The plain forms, for processors without the vector instructions, fit
  // the same geometry and costs.
  SymbolGeometry plainGeometry = geometry;
  DigitCosts plainCosts = costs;
  {
    const LoweredFeatures plain;
    SymbolFitScratch plainScratch;
    ASSERT_TRUE(fitSymbol(profile, false, true, plainGeometry, plainScratch, plainCosts));
  }
  SymbolFitScratch scratch;
  ASSERT_TRUE(fitSymbol(profile, false, true, geometry, scratch, costs));
  EXPECT_EQ(plainGeometry.start, geometry.start);
  EXPECT_EQ(plainGeometry.length, geometry.length);
  EXPECT_EQ(plainGeometry.warp, geometry.warp);
  EXPECT_EQ(plainGeometry.blur, geometry.blur);
  EXPECT_EQ(plainGeometry.spread, geometry.spread);
  for (int p = 0; p < 12; ++p) {
    for (int code = 0; code < codesAt(p); ++code) ASSERT_EQ(plainCosts.cost[p][code], costs.cost[p][code]);
  }
  EXPECT_NEAR(geometry.start, origin, 0.5 * module);
  EXPECT_NEAR(geometry.length, 95 * module, 1.0 * module);
  const NumberChoice choice = chooseNumber(costs, numbers);
  ASSERT_TRUE(choice.valid);
  EXPECT_EQ(choice.digits, digitsOf(number));
  EXPECT_GT(choice.worstMargin, kLeastAcceptedMargin);
}

// A symbol seen in perspective (its modules a sixth narrower at one end
// than at the other) and blurred by 0.8 of a module, guessed with half its
// warp and half its blur: the fit finds the warp and the blur the symbol
// was drawn with, not merely a place where the digits read.
TEST(SymbolFit, FindsTheWarpAndBlurOfTheSymbol) {
  const std::string number = support::eanWithCheckDigit("731104104911");
  const std::string modules = modulesOf(number);
  const double origin = 50.0;
  const double length = 95 * 2.4;
  const double warp = 0.08;
  const double blurModules = 0.8;
  auto sampleAt = [&](double u) {
    const double x = u / 95.0;
    return origin + length * (x + warp * x * (1.0 - x));
  };
  LineProfile profile;
  profile.count = 360;
  profile.values.assign(360, kBright);
  profile.stepX = 1.0f;
  for (int i = 0; i < profile.count; ++i) {
    double dark = 0.0;
    for (std::size_t m = 0; m < modules.size(); ++m) {
      if (modules[m] != '*') continue;
      // The blur in modules where the bar lies.
      const double a = sampleAt(static_cast<double>(m));
      const double b = sampleAt(static_cast<double>(m) + 1.0);
      const double sigma = blurModules * (b - a);
      dark += normalCdf((i - a) / sigma) - normalCdf((i - b) / sigma);
    }
    profile.values[static_cast<std::size_t>(i)] = static_cast<float>(kBright - (kBright - kDark) * dark);
  }
  SymbolGeometry geometry;
  geometry.start = static_cast<float>(origin);
  geometry.length = static_cast<float>(length);
  geometry.warp = static_cast<float>(warp / 2);
  geometry.blur = static_cast<float>(blurModules / 2);
  DigitPlaces places;
  for (int p = 0; p < 12; ++p) {
    places.bounds[p] = {static_cast<float>(sampleAt(digitStartModule(p))),
                        static_cast<float>(sampleAt(digitStartModule(p) + 7))};
  }
  TemplateScratch templateScratch;
  DigitCosts costs;
  scoreDigitsByTemplate(profile, false, places, 0.25f, templateScratch, costs, 0.8f);
  SymbolFitScratch scratch;
  ASSERT_TRUE(fitSymbol(profile, false, false, geometry, scratch, costs));
  EXPECT_NEAR(geometry.warp, warp, 0.01);
  EXPECT_NEAR(geometry.blur, blurModules, 0.05);
  EXPECT_NEAR(geometry.start, origin, 0.25 * length / 95);
  EXPECT_NEAR(geometry.length, length, 0.5 * length / 95);
  const NumberChoice choice = chooseNumber(costs, numbers);
  ASSERT_TRUE(choice.valid);
  EXPECT_EQ(choice.digits, digitsOf(number));
  EXPECT_LT(choice.worstCost, 0.5f);
}

// A line read by templates at the places its edges gave, its edges reading
// the same number unless `edgesAgree` is false.
// A stretch of noise between quiet zones a little brighter, as clutter
// shows one: its guards fit nowhere, so the whole fit is not made, and the
// guess and the first reading are left as they were.
TEST(SymbolFit, RefusesASpanWhoseGuardsFitNowhere) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    LineProfile profile;
    profile.values.assign(300, 200.0f);
    profile.count = 300;
    profile.stepX = 1.0f;
    std::uint32_t state = seed * 7919u;
    for (int i = 40; i < 40 + 209; ++i) {
      state = state * 1664525u + 1013904223u;
      profile.values[static_cast<std::size_t>(i)] = 60.0f + 0.6f * static_cast<float>(state >> 24);
    }
    SymbolGeometry geometry;
    geometry.start = 42.0f;
    geometry.length = 205.0f;
    geometry.blur = 0.5f;
    DigitPlaces places;
    const float step = geometry.length / 95.0f;
    for (int p = 0; p < 12; ++p) {
      places.bounds[p] = {geometry.start + digitStartModule(p) * step, geometry.start + (digitStartModule(p) + 7) * step};
    }
    TemplateScratch templateScratch;
    DigitCosts costs;
    scoreDigitsByTemplate(profile, false, places, 0.25f, templateScratch, costs);
    const DigitCosts firstReading = costs;
    SymbolFitScratch scratch;
    for (const bool rough : {true, false}) {
      SymbolGeometry fitted = geometry;
      EXPECT_FALSE(fitSymbol(profile, false, rough, fitted, scratch, costs)) << "seed " << seed << " rough " << rough;
      EXPECT_EQ(fitted.start, geometry.start);
      EXPECT_EQ(fitted.length, geometry.length);
      EXPECT_EQ(costs.cost, firstReading.cost);
    }
  }
}

LineRead templateRead(const std::string& number, std::int32_t lineId, float margin, bool edgesAgree = true) {
  LineRead read;
  read.lineId = lineId;
  read.byTemplate.valid = true;
  read.byTemplate.digits = digitsOf(number);
  read.byTemplate.worstCost = 2.0f;
  read.byTemplate.worstMargin = margin;
  read.byTemplate.runnerUpCost = 3.0f;
  read.byEdges.valid = edgesAgree;
  read.byEdges.digits = digitsOf(number);
  read.byEdges.worstCost = 0.5f;
  read.byEdges.worstMargin = 0.3f;
  read.byEdges.runnerUpCost = 0.8f;
  read.guardError = 0.2f;
  read.quietBefore = 10.0f;
  read.quietAfter = 10.0f;
  return read;
}

TEST(Evidence, AcceptsClearLinesAloneAndOthersOnlyOnAgreement) {
  Evidence evidence;
  clearEvidence(evidence);
  Hypothesis accepted;
  // A clear line alone, its edges agreeing.
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 1, 2.0f), accepted), ReadVerdict::Accepted);
  clearEvidence(evidence);
  // Weaker reads: the same line twice is not two lines; another line is.
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 1, 0.5f), accepted), ReadVerdict::Recorded);
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 1, 0.5f), accepted), ReadVerdict::Recorded);
  EXPECT_EQ(weighRead(evidence, templateRead("5901234123457", 2, 0.5f), accepted), ReadVerdict::Recorded);
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 3, 0.5f), accepted), ReadVerdict::Accepted);
  EXPECT_EQ(accepted.digits, digitsOf("4006381333931"));
  EXPECT_EQ(accepted.lines, 2);
  // A close choice, or a digit its template barely explains, never counts.
  clearEvidence(evidence);
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 1, 0.1f), accepted), ReadVerdict::Rejected);
  LineRead poor = templateRead("4006381333931", 2, 0.5f);
  poor.byTemplate.worstCost = 6.0f;
  EXPECT_EQ(weighRead(evidence, poor, accepted), ReadVerdict::Rejected);
}

TEST(Evidence, TemplatesAtEdgePlacesNeedTheEdgesToAgree) {
  Evidence evidence;
  clearEvidence(evidence);
  Hypothesis accepted;
  // However clear, a template reading whose edges read otherwise is not
  // enough alone, nor does it count towards agreement.
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 1, 2.0f, false), accepted), ReadVerdict::Rejected);
  EXPECT_EQ(weighRead(evidence, templateRead("4006381333931", 2, 2.0f, false), accepted), ReadVerdict::Rejected);
  // Readings of whole fitted symbols count without the edges, two lines.
  LineRead fitted = templateRead("4006381333931", 3, 1.0f, false);
  fitted.placedByEdges = false;
  fitted.byTemplate.worstCost = 3.0f;
  EXPECT_EQ(weighRead(evidence, fitted, accepted), ReadVerdict::Recorded);
  fitted.lineId = 4;
  EXPECT_EQ(weighRead(evidence, fitted, accepted), ReadVerdict::Accepted);
}

// A whole fitted symbol read clearly between its quiet zones is enough
// alone; short of any one of those, it needs a second line.
TEST(Evidence, AcceptsAClearWholeSymbolFitAlone) {
  struct Case {
    float worstCost, worstMargin, runnerUpCost, quiet;
    bool placedByEdges;
    ReadVerdict verdict;
  };
  const Case cases[] = {
      {2.0f, 1.0f, 2.0f, 5.0f, false, ReadVerdict::Accepted},
      {0.3f, 3.0f, 5.0f, 20.0f, false, ReadVerdict::Accepted},
      {2.1f, 1.0f, 2.0f, 5.0f, false, ReadVerdict::Recorded},  // some digit explained less well
      {2.0f, 0.9f, 2.0f, 5.0f, false, ReadVerdict::Recorded},  // a close code
      {2.0f, 1.0f, 1.9f, 5.0f, false, ReadVerdict::Recorded},  // a close number
      {2.0f, 1.0f, 2.0f, 4.9f, false, ReadVerdict::Recorded},  // a quiet zone short
      {0.3f, 3.0f, 5.0f, 20.0f, true, ReadVerdict::Rejected},  // templates at edges that read otherwise
  };
  for (const Case& c : cases) {
    Evidence evidence;
    clearEvidence(evidence);
    Hypothesis accepted;
    LineRead read = templateRead("4006381333931", 1, c.worstMargin, false);
    read.placedByEdges = c.placedByEdges;
    read.byTemplate.worstCost = c.worstCost;
    read.byTemplate.runnerUpCost = c.runnerUpCost;
    read.quietBefore = c.quiet;
    read.quietAfter = 20.0f;
    read.guardError = 1e30f;
    EXPECT_EQ(weighRead(evidence, read, accepted), c.verdict)
        << c.worstCost << " " << c.worstMargin << " " << c.runnerUpCost << " " << c.quiet;
    if (c.verdict == ReadVerdict::Accepted) EXPECT_EQ(accepted.lines, 1);
  }
}

// Families of the sweep meet: finer rows pass through coarser ones, the
// smoothed fan through the plain one. Such a line samples the pixels of the
// first line it meets, so it must be marked as that line (else one profile
// read twice would count as two agreeing lines) and no other.
TEST(SearchPlan, MarksEveryLineThroughTheSamePixelsAsTheFirstSuchLine) {
  auto sameGeometry = [](const PlannedLine& a, const PlannedLine& b) {
    // Parallel, and the second's point on the first's line.
    const float dx = a.through.x1 - a.through.x0;
    const float dy = a.through.y1 - a.through.y0;
    const float cross = dx * (b.through.y1 - b.through.y0) - dy * (b.through.x1 - b.through.x0);
    const float off = dx * (b.through.y0 - a.through.y0) - dy * (b.through.x0 - a.through.x0);
    return a.across == b.across && a.step == b.step && std::fabs(cross) < 1e-3f && std::fabs(off) < 1e-2f;
  };
  for (const auto [width, height] : {std::pair{480, 480}, std::pair{640, 480}, std::pair{240, 320}}) {
    std::vector<PlannedLine> plan;
    PlanScratch scratch;
    planSweep(width, height, SweepDensity::Full, plan, scratch);
    int marked = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const PlannedLine& line = plan[i];
      std::int32_t first = -1;
      for (std::size_t j = 0; j < i && first < 0; ++j) {
        if (sameGeometry(plan[j], line)) first = static_cast<std::int32_t>(j);
      }
      ASSERT_EQ(line.sameAs, first) << width << "x" << height << " line " << i;
      if (first < 0) continue;
      ++marked;
      EXPECT_EQ(plan[static_cast<std::size_t>(first)].sameAs, -1);
      EXPECT_EQ(line.through.x0, plan[static_cast<std::size_t>(first)].through.x0);
      EXPECT_EQ(line.through.y0, plan[static_cast<std::size_t>(first)].through.y0);
    }
    EXPECT_GT(marked, 0) << width << "x" << height;
  }
}

// After the rows and columns, the fan's angles take turns: the first round
// is a line through the middle at each angle, and each angle's lines still
// run from the middle outwards. Sparse plans (the finer levels of a large
// image) are ordered the same way.
TEST(SearchPlan, TakesTheFansAnglesInTurnsFromTheMiddleOutwards) {
  const int width = 640;
  const int height = 480;
  auto degreesOf = [](const PlannedLine& line) {
    const double d = std::atan2(line.through.y1 - line.through.y0, line.through.x1 - line.through.x0) * 180.0 / 3.14159265358979323846;
    return static_cast<int>(std::lround(d < 0.0 ? d + 180.0 : d)) % 180;
  };
  // How far the line passes from the middle of the image.
  auto offsetOf = [&](const PlannedLine& line) {
    const double dx = line.through.x1 - line.through.x0;
    const double dy = line.through.y1 - line.through.y0;
    return std::fabs(dx * (0.5 * height - line.through.y0) - dy * (0.5 * width - line.through.x0)) /
           std::hypot(dx, dy);
  };
  for (const SweepDensity density : {SweepDensity::Full, SweepDensity::Sparse}) {
    std::vector<PlannedLine> plan;
    PlanScratch scratch;
    planSweep(width, height, density, plan, scratch);
    std::size_t fan = 0;
    while (fan < plan.size() && degreesOf(plan[fan]) % 90 == 0) ++fan;
    ASSERT_GT(fan, 0u);
    const std::vector<int> angles = {15, 30, 45, 60, 75, 105, 120, 135, 150, 165};
    ASSERT_GE(plan.size(), fan + angles.size());
    std::vector<int> firstRound;
    for (std::size_t i = fan; i < fan + angles.size(); ++i) {
      firstRound.push_back(degreesOf(plan[i]));
      EXPECT_LT(offsetOf(plan[i]), 1.0) << "line " << i;
    }
    std::sort(firstRound.begin(), firstRound.end());
    EXPECT_EQ(firstRound, angles);
    // Each angle's lines never come nearer the middle than its line before.
    std::array<double, 180> lastOffset{};
    for (std::size_t i = fan; i < plan.size() && degreesOf(plan[i]) % 15 == 0 && degreesOf(plan[i]) % 90 != 0;
         ++i) {
      const int degrees = degreesOf(plan[i]);
      EXPECT_GE(offsetOf(plan[i]) + 1e-3, lastOffset[static_cast<std::size_t>(degrees)]) << "line " << i;
      lastOffset[static_cast<std::size_t>(degrees)] = offsetOf(plan[i]);
    }
  }
}

// A scratch that has planned other sizes and densities (more than it keeps)
// plans each as a fresh one does: a kept plan is reused only for its own
// size and density.
TEST(SearchPlan, PlansEverySizeAsAFreshScratchDoes) {
  struct Case {
    std::int32_t width;
    std::int32_t height;
    SweepDensity density;
  };
  const std::vector<Case> cases = {{640, 480, SweepDensity::Full},    {640, 480, SweepDensity::Sparse},
                                   {480, 640, SweepDensity::Full},    {1000, 750, SweepDensity::Sparse},
                                   {4000, 3000, SweepDensity::Minimal}, {240, 240, SweepDensity::Full},
                                   {640, 480, SweepDensity::Full},    {480, 640, SweepDensity::Full},
                                   {4000, 3000, SweepDensity::Minimal}, {640, 480, SweepDensity::Sparse}};
  auto same = [](const std::vector<PlannedLine>& a, const std::vector<PlannedLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].through.x0 != b[i].through.x0 || a[i].through.y0 != b[i].through.y0 ||
          a[i].through.x1 != b[i].through.x1 || a[i].through.y1 != b[i].through.y1 || a[i].step != b[i].step ||
          a[i].across != b[i].across || a[i].smoothing != b[i].smoothing || a[i].sameAs != b[i].sameAs ||
          a[i].sharedSamples != b[i].sharedSamples) {
        return false;
      }
    }
    return true;
  };
  PlanScratch reused;
  std::vector<PlannedLine> plan;
  for (const Case& c : cases) {
    planSweep(c.width, c.height, c.density, plan, reused);
    std::vector<PlannedLine> fresh;
    PlanScratch scratch;
    planSweep(c.width, c.height, c.density, fresh, scratch);
    EXPECT_TRUE(same(plan, fresh)) << c.width << "x" << c.height << " density " << static_cast<int>(c.density);
  }
}

// What a search comes to: its reading, and how many lines and fits it took.
struct SearchOutcome {
  SymbolReading reading;
  std::int32_t linesRead = 0;
  std::int32_t fitsLeft = 0;
};

bool operator==(const SearchOutcome& a, const SearchOutcome& b) {
  return a.reading.found == b.reading.found && a.reading.digits == b.reading.digits &&
         a.reading.startX == b.reading.startX && a.reading.startY == b.reading.startY &&
         a.reading.endX == b.reading.endX && a.reading.endY == b.reading.endY &&
         a.reading.agreeingLines == b.reading.agreeingLines && a.linesRead == b.linesRead && a.fitsLeft == b.fitsLeft;
}

void PrintTo(const SearchOutcome& o, std::ostream* out) {
  *out << (o.reading.found ? "read" : "not read") << ", " << o.linesRead << " lines, " << o.fitsLeft << " fits left";
}

SearchOutcome searchWith(ThoroughContext& context, const QImage& image) {
  const LumaSource source = support::lumaSourceOfImage(image);
  Budget budget;
  budget.deadlineUs = steadyMicroseconds() + std::int64_t{600} * 1000000;
  SearchOutcome outcome;
  outcome.reading = readSymbol(context, source, budget);
  outcome.linesRead = context.linesRead;
  outcome.fitsLeft = context.fitsLeft;
  return outcome;
}

SearchOutcome searchOf(const QImage& image) {
  ThoroughContext context;
  return searchWith(context, image);
}

// The grey plane of an image at its own size, its tiles none measured yet.
struct TiledPlane {
  GreyPlane plane;
  BarTiles tiles;
};

TiledPlane tiledPlaneOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  TiledPlane tiled;
  std::vector<float> rows;
  buildGreyPlane(support::lumaSourceOfImage(rgb), 1, rows, tiled.plane);
  startBarTiles(tiled.plane, tiled.tiles);
  return tiled;
}

// The line through (cx, cy) at `degrees` (counter-clockwise as seen),
// clipped to the plane.
ScanSegment lineThrough(const GreyPlane& plane, double cx, double cy, double degrees) {
  const double theta = degrees * 3.14159265358979323846 / 180.0;
  const auto ux = static_cast<float>(std::cos(theta));
  const auto uy = static_cast<float>(-std::sin(theta));
  const float reach = static_cast<float>(plane.width + plane.height);
  ScanSegment segment{static_cast<float>(cx) - reach * ux, static_cast<float>(cy) - reach * uy,
                      static_cast<float>(cx) + reach * ux, static_cast<float>(cy) + reach * uy};
  EXPECT_TRUE(clipToImage(segment, plane.width, plane.height, 1.0f));
  return segment;
}

// The tiles along a symbol show bars however it is turned, blurred, dimmed
// or drowned in noise; those of plain paper, of the noise beside it and of
// grey noise alone show none, so that the sweep passes them over.
TEST(BarTiles, ShowBarsAlongASymbolAndNoneInPlainLightOrNoise) {
  struct Case {
    double degrees;
    double module;
    int blurRadius;
    int noise;
    int bar;    // grey level
    int space;
  };
  const Case cases[] = {
      {0.0, 1.5, 0, 0, 0, 255},    {33.0, 2.0, 2, 0, 0, 255},   {90.0, 1.5, 0, 80, 0, 255},
      {150.0, 2.0, 1, 40, 0, 255}, {10.0, 2.0, 1, 0, 150, 200}, {-60.0, 1.5, 1, 20, 60, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, " << c.module << " px a module, blur " << c.blurRadius
                                      << ", noise " << c.noise << ", bars " << c.bar << " on " << c.space);
    support::SymbolStyle style = support::greySymbolStyle(c.module, c.degrees, c.blurRadius, c.noise, c.bar, c.space);
    style.imageWidth = 320;
    style.imageHeight = 240;
    TiledPlane tiled = tiledPlaneOf(support::renderSymbol("5901234123457", style));
    EXPECT_TRUE(segmentCrossesBars(tiled.plane, tiled.tiles, lineThrough(tiled.plane, 160.0, 120.0, c.degrees)));
    // A row along the top, well clear of the symbol.
    EXPECT_FALSE(segmentCrossesBars(tiled.plane, tiled.tiles, lineThrough(tiled.plane, 160.0, 6.0, 0.0)));
  }
  std::vector<QImage> plain = {support::renderGreyNoise(320, 240, 1), support::renderGreyNoise(333, 250, 2)};
  QImage white(320, 240, QImage::Format_RGB32);
  white.fill(Qt::white);
  plain.push_back(white);
  for (const QImage& image : plain) {
    TiledPlane tiled = tiledPlaneOf(image);
    for (std::int32_t ty = 0; ty < tiled.tiles.rows; ++ty) {
      for (std::int32_t tx = 0; tx < tiled.tiles.columns; ++tx) {
        EXPECT_FALSE(tileHasBars(tiled.plane, tiled.tiles, tx, ty)) << image.width() << " wide, tile " << tx << ", " << ty;
      }
    }
  }
}

// The scenes of `scenes` (condition, seed), rendered.
std::vector<QImage> renderedScenes(std::initializer_list<std::pair<support::PhotoCondition, std::uint32_t>> scenes) {
  std::vector<QImage> images;
  for (const auto& [condition, seed] : scenes) {
    images.push_back(support::renderPhoto(support::photoScene(condition, seed)).convertToFormat(QImage::Format_RGB32));
  }
  return images;
}

// A processor without the vector instructions reads every image as one
// with them, line for line and fit for fit: the same pixels give the same
// answer on every machine.
TEST(ProcessorFeatures, ThePlainFormsSearchAsTheVectorForms) {
  if (!processorFeatures().avx2 && !processorFeatures().ssse3) GTEST_SKIP() << "no vector forms here";
  std::vector<QImage> images = renderedScenes({{support::PhotoCondition::Blur2, 4170171688u},
                                               {support::PhotoCondition::AllMixed, 1996686334u},
                                               {support::PhotoCondition::Curvature, 281838026u}});
  // No symbol: the whole search, every level and every kept span.
  images.push_back(support::renderGreyNoise(320, 240, 7).convertToFormat(QImage::Format_RGB32));
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "image " << i);
    const SearchOutcome vector = searchOf(images[i]);
    const LoweredFeatures plain;
    EXPECT_EQ(searchOf(images[i]), vector);
  }
}

// A context kept from decode to decode (as a Decoder keeps it) searches
// each image as a fresh one does, line for line and fit for fit, whatever
// the images before it left there: profiles kept for lines that pass
// through the same pixels again, templates put off, lines kept between
// their two passes.
TEST(ThoroughSearch, AContextKeptBetweenDecodesSearchesAsAFreshOne) {
  std::vector<QImage> images = renderedScenes({{support::PhotoCondition::Blur2, 4170171688u},
                                               {support::PhotoCondition::AllMixed, 1996686334u},
                                               {support::PhotoCondition::Rotation, 7u}});
  images.push_back(support::renderGreyNoise(333, 250, 3).convertToFormat(QImage::Format_RGB32));
  // Symbols that no fit can read (their check digits are wrong), blurred:
  // searched to the end of the sweep, with every line through the pixels of
  // an earlier one. The same size, so that nothing but the pixels differs.
  for (const double degrees : {0.0, 20.0}) {
    support::SymbolStyle style;
    style.moduleSize = 2.0;
    style.rotationDegrees = degrees;
    style.blurRadius = 2;
    style.noiseAmplitude = 6;
    style.imageWidth = 320;
    style.imageHeight = 240;
    images.push_back(support::renderSymbol("5901234123458", style).convertToFormat(QImage::Format_RGB32));
  }
  ThoroughContext kept;
  // Each image after every other, the smaller after the larger and back.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", image " << i);
      EXPECT_EQ(searchWith(kept, images[i]), searchOf(images[i]));
    }
  }
}

// 5901234123457 at three pixels a module, its bars 120 pixels high, with a
// dark mark two modules wide three and a half modules past its end guard,
// `markHeight` pixels high about the middle row.
QImage symbolMarkedPastItsEndGuard(int markHeight) {
  support::SymbolStyle style;
  style.moduleSize = 3.0;
  style.barHeight = 120;
  QImage image = support::renderSymbol("5901234123457", style).convertToFormat(QImage::Format_RGB32);
  const double end = style.marginPixels + (style.quietZoneModules + 95) * style.moduleSize;
  {
    QPainter painter(&image);
    painter.fillRect(QRectF(end + 3.5 * style.moduleSize, image.height() / 2.0 - markHeight / 2.0,
                            2.0 * style.moduleSize, markHeight),
                     Qt::black);
  }
  return image;
}

// Until it reads its first symbol, the search for every symbol reads the
// lines the search for one reads, fit for fit and look at the clock for
// look: under any budget its first reading is that search's. Shown where
// lines are kept between their two passes (blurred scenes) and where a
// line's templates are put off (a dark mark along the whole symbol, too
// close to its end guard for one line to read it alone).
TEST(ThoroughSearch, ASearchForEverySymbolFirstReadsAsTheSearchForOne) {
  std::vector<QImage> images = renderedScenes({{support::PhotoCondition::Blur2, 2u},
                                               {support::PhotoCondition::AllMixed, 1996686334u},
                                               {support::PhotoCondition::Blur2, 24u}});
  images.push_back(symbolMarkedPastItsEndGuard(140));
  // A clock that counts its looks: both searches look at it as often.
  static std::int64_t looks = 0;
  Budget budget;
  budget.clock = [] { return ++looks; };
  budget.deadlineUs = std::int64_t{1} << 40;
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "image " << i);
    const LumaSource source = support::lumaSourceOfImage(images[i]);
    ThoroughContext context;
    looks = 0;
    const SearchOutcome one{readSymbol(context, source, budget), context.linesRead, context.fitsLeft};
    const std::int64_t looksForOne = looks;
    looks = 0;
    std::vector<SymbolReading> readings;
    readSymbols(context, source, budget, 1, readings);
    const SearchOutcome all{readings.empty() ? SymbolReading{} : readings.front(), context.linesRead,
                            context.fitsLeft};
    EXPECT_TRUE(one.reading.found);
    EXPECT_EQ(all, one);
    EXPECT_EQ(looks, looksForOne);
  }
}

// A symbol that no fit can read (its check digit is wrong), blurred so that
// its edges do not show: after the sweep its kept spans are fitted only
// until a few have failed, rather than every span kept there.
TEST(ThoroughSearch, StopsFittingKeptSpansOnceAFewHaveFailed) {
  support::SymbolStyle style;
  style.moduleSize = 2.0;
  style.blurRadius = 2;
  style.noiseAmplitude = 6;
  style.marginPixels = 30;
  const QImage image = support::renderSymbol("5901234123458", style).convertToFormat(QImage::Format_RGB32);
  const SearchOutcome outcome = searchOf(image);
  EXPECT_FALSE(outcome.reading.found);
  // Fitting every span kept there takes 100 of the 256 fits; the sweep's
  // 12 and 8 failed after it, 20.
  EXPECT_LT(256 - outcome.fitsLeft, 30);
}

// A label cut short, its bars twelve modules high, blurred so that no line
// reads it alone (the whole-symbol fit reads it, not clearly enough): the
// lines ten modules beside the one that counts its number miss the bars,
// those four modules beside it confirm it, long before the sweep's finer
// rows cross it again. Upside down, the line that counts it reads it from
// its far end, and the confirming lines, read in the symbol's own direction
// only, must still run along it that way.
TEST(ThoroughSearch, ConfirmsANumberOnALabelCutShort) {
  support::SymbolStyle style;
  style.moduleSize = 2.5;
  style.barHeight = 30;
  style.blurRadius = 1;
  style.noiseAmplitude = 10;
  style.imageWidth = 640;
  style.imageHeight = 480;
  const QImage upright = support::renderSymbol("5901234123457", style).convertToFormat(QImage::Format_RGB32);
  const QImage images[] = {upright, upright.transformed(QTransform().rotate(180.0))};
  for (const QImage& image : images) {
    SCOPED_TRACE(&image == &images[0] ? "upright" : "upside down");
    const SearchOutcome outcome = searchOf(image);
    ASSERT_TRUE(outcome.reading.found);
    EXPECT_EQ(outcome.reading.digits, digitsOf("5901234123457"));
    EXPECT_EQ(outcome.reading.agreeingLines, 2);
    EXPECT_LT(outcome.linesRead, 16);
  }
}

// A dark mark three and a half modules past the end guard leaves the symbol
// too little quiet zone to be read on one line, where the mark lies. Only
// across the middle, the first line's row: the line beside it reads the
// symbol clearly and alone. Along the whole symbol: no line reads it alone,
// and the first line's templates (put off while the line beside it might
// read the symbol alone) count it together with that line's.
TEST(ThoroughSearch, ReadsASymbolWithoutItsQuietZoneOnTheFirstLineAndOneBesideIt) {
  struct Case {
    const char* name;
    int markHeight;  // pixels, centred on the middle row
    int agreeingLines;
  };
  const Case cases[] = {{"across the middle", 8, 1}, {"along the whole symbol", 140, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchOutcome outcome = searchOf(symbolMarkedPastItsEndGuard(c.markHeight));
    ASSERT_TRUE(outcome.reading.found);
    EXPECT_EQ(outcome.reading.digits, digitsOf("5901234123457"));
    EXPECT_EQ(outcome.reading.agreeingLines, c.agreeingLines);
    EXPECT_EQ(outcome.linesRead, 2);
  }
}

// Blurred by a module, these symbols are read by a whole-symbol fit on one
// line and confirmed by a fit on a line beside it: two fits. Once the first
// has counted its number, the span is not fitted again from its other end,
// where its digits' parity would make no number.
TEST(ThoroughSearch, FitsACountedSpanInOneDirectionOnly) {
  for (const std::uint32_t seed : {2u, 24u, 72u}) {
    const support::PhotoScene scene = support::photoScene(support::PhotoCondition::Blur2, seed);
    SCOPED_TRACE(support::describeScene(scene));
    const SearchOutcome outcome = searchOf(support::renderPhoto(scene).convertToFormat(QImage::Format_RGB32));
    ASSERT_TRUE(outcome.reading.found);
    EXPECT_EQ(outcome.reading.digits, digitsOf(support::sceneAnswerDigits(scene)));
    EXPECT_EQ(outcome.reading.agreeingLines, 2);
    EXPECT_EQ(256 - outcome.fitsLeft, 2);
  }
}

}  // namespace
}  // namespace tarnwick::thorough
