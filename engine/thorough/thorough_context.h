// thorough_context.h - the state of one thorough decode, kept between decodes
// so that its buffers grow once to the largest image seen.
#pragma once

#include <array>
#include <vector>

#include "bar_tiles.h"
#include "edge_reading.h"
#include "evidence.h"
#include "grey_plane.h"
#include "line_profile.h"
#include "number_choice.h"
#include "profile_edges.h"
#include "search_plan.h"
#include "symbol_extents.h"
#include "symbol_fit.h"
#include "template_reading.h"
#include "thorough_engine.h"

namespace tarnwick::thorough {

struct SymbolCollector;

// A read counted on one line, waiting for the lines beside it: its symbol's
// span in image pixels and the line that read it.
struct PendingConfirmation {
  bool wanted = false;
  bool fitted = false;  // counted from a whole-symbol fit, not from templates at its edges
  float blur = 0.0f;    // the templates' blur on the counting line (not fitted)
  ScanSegment span;
  PlannedLine line;
};

// The spans (first and last sample) whose digits a line read by template,
// for the lines through the same pixels after it.
struct LineSpans {
  std::array<std::array<float, 2>, 4> spans{};
  int count = 0;
};

// A span whose first reading was not clear enough to fit it at once, with
// all that fitting it after the sweep takes: the line is sampled again.
struct DeferredSpan {
  float cost = 0.0f;        // of the first reading
  std::int32_t order = 0;   // of deferral, between spans of equal cost
  std::int32_t level = -1;  // -1: the image's pixels; otherwise planes[level]
  PlannedLine line;
  bool reversed = false;
  bool roughGuess = false;
  SymbolGeometry guess;
  LineRead read;            // all but the number
  DigitCosts costs;         // the first reading
};

// A symbol whose edges read a number, not clearly and without the frame
// that lets one line accept it, on the first line to count anything: its
// reading by templates, which could only count it and ask for the lines
// beside it, is put off until those lines need it. Most often one of them
// reads the symbol clearly on its own, and the templates are never needed.
struct PutOffTemplateRead {
  bool pending = false;
  // The confirming lines read for it stop where its templates, once read,
  // count nothing: without it they would not have been read.
  bool countedNothing = false;
  PlannedLine line;
  bool reversed = false;
  DigitPlaces places;
  LineRead read;        // all but the templates' number
  LineProfile profile;  // of its line, sized with the context's
  float blur = 0.0f;    // its templates' blur, once read
};

// The profiles of the lines of a level's plan that later lines pass through
// again (see PlannedLine::sameAs), kept as sampled, for those lines to copy
// instead of sampling the same pixels again.
struct SharedProfiles {
  struct Line {
    // Of its samples in `samples` (PlannedLine::sharedSamples of them); -1:
    // no later line shares them.
    std::int32_t offset = -1;
    std::int32_t count = -1;   // samples kept; -1: not yet sampled
    float originX = 0.0f;
    float originY = 0.0f;
    float stepX = 0.0f;
    float stepY = 0.0f;
  };
  std::vector<Line> lines;  // one a line of the plan
  std::vector<float> samples;
};

// A line of the sweep's profile and edges, kept between its two passes.
struct KeptLine {
  std::int32_t planIndex = -1;
  bool spansUnseen = false;  // no symbol by its edges, not yet looked for spans to fit
  LineProfile profile;
  EdgeList edges;
};

struct ThoroughContext {
  LineProfile profile;
  EdgeScratch edgeScratch;
  EdgeList edges;
  EdgeList reversedEdges;
  EdgeSymbols symbols;
  DigitCosts templateCosts;
  // A span read from its other end, while it is read forward first.
  DigitCosts reversedCosts;
  SymbolExtents extents;
  // The spans (first and last sample) of the symbols fitted from their
  // edges on the current line, which its spans need not fit again.
  std::array<std::array<float, 2>, 2 * kMaxEdgeSymbolsPerLine> fittedSpans{};
  int fittedSpanCount = 0;
  // The symbols among them whose fit counted a number, read the right way
  // round: they are not fitted again from their other end.
  std::array<std::array<float, 2>, 2 * kMaxEdgeSymbolsPerLine> countedSpans{};
  int countedSpanCount = 0;
  TemplateScratch templateScratch;
  SymbolFitScratch symbolFitScratch;
  NumberChoiceScratch numberScratch;
  Evidence evidence;
  // The levels of the sweep: planes[0] at the image's size (small images) or
  // half of it, each next one half the one before.
  std::array<GreyPlane, 16> planes;
  // Which tiles of each plane hold anything like bars, measured as lines ask.
  std::array<BarTiles, 16> barTiles;
  std::vector<float> lumaRows;  // two rows of the image, for building planes
  // The image the planes are built from, row by row, while it is read;
  // otherwise null.
  const LumaSource* planeSource = nullptr;
  float levelScale = 1.0f;  // image pixels per pixel of the level being read
  std::vector<PlannedLine> plan;
  PlanScratch planScratch;
  std::vector<std::int32_t> promisingLines;  // of the plan, for the fitting pass
  // The promising lines' profiles and edges as the cheap pass found them,
  // for the fitting pass to read again without sampling the image again.
  std::vector<KeptLine> keptLines;  // one a line of a chunk, sized with the profile
  int keptLineCount = 0;
  std::vector<LineSpans> planSpans;          // read on each line of the plan
  SharedProfiles sharedProfiles;             // of the level's plan
  std::int32_t planIndex = -1;               // of the line being read; -1 off the plan
  std::int32_t linesRead = 0;
  PlannedLine currentLine;            // the line being read
  PendingConfirmation confirmation;   // of the line just read
  PutOffTemplateRead putOff;
  // While a confirming line is read: where the counted symbol lies, in
  // pixels of the level, which is then read as a span whatever its edges.
  bool confirmingSpan = false;
  ScanSegment confirmedSpan;
  // While a confirming line is read by templates at its edges: the blur
  // they found on the line that counted the number (0: choose one).
  float confirmingBlur = 0.0f;
  std::int32_t confirmationLines = 0; // read this decode, for their numbers
  std::int32_t fitsLeft = 0;  // whole-symbol fits this decode may still make
  std::int32_t levelIndex = -1;  // of the level being read, as in DeferredSpan
  // The cheapest spans left for after the sweep, a heap with the dearest on
  // top, and how many were ever left (their order).
  std::vector<DeferredSpan> deferredSpans;
  std::int32_t spansDeferred = 0;
  bool fitEverySpan = false;  // on a confirming line and after the sweep: nothing is left for later
  // Every symbol wanted (readSymbols): where accepted ones go and which
  // areas are set aside; null for readSymbol.
  SymbolCollector* collector = nullptr;
  int symbolsSetAside = 0;  // of the line's edge symbols in the direction read
};

// Sizes the buffers for an image of this size; keeps larger ones.
void sizeThoroughContext(ThoroughContext& context, std::int32_t width, std::int32_t height);

// The reading of an accepted hypothesis.
SymbolReading readingOf(const Hypothesis& accepted, std::int32_t linesRead);

// The search behind readSymbol and readSymbols: true when it ended on an
// accepted read (in `accepted`), or, with a collector, when the collector
// wanted no more symbols.
bool searchImage(ThoroughContext& context, const LumaSource& source, const Budget& budget, Hypothesis& accepted);

}  // namespace tarnwick::thorough
