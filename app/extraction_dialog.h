// extraction_dialog.h - the extraction dialog: Browse picks an image file,
// Extract decodes it on a worker thread, the result field shows the 13 digits
// and the bars view redraws the symbol's modules.
//
//   tarnwick::ExtractionDialog dialog;
//   dialog.exec();
//
// Only one decode may run at a time (the engine keeps process-wide state):
// the dialog disables Extract before it starts a worker and enables it again
// once the worker's answer is shown.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "resources/dialog_template.h"

class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class QPaintEvent;
class QPushButton;

namespace tarnwick {

// ---------------------------------------------------------------------------
// Dialog units

// Horizontal base unit: the average width of the 52 letters A-Z a-z, rounded
// as the dialog manager does; vertical base unit: the font height.
struct DialogBaseUnits {
  int x;
  int y;
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDivRounded(int a, int b, int c);

// Pixels of a rectangle in dialog units: x and width * base.x / 4, y and
// height * base.y / 8, each rounded on its own.
QRect dialogUnitsToPixels(const DialogUnitRect& rect, DialogBaseUnits base);

// The template's 8-point font: Wine's "MS Sans Serif" when installed (base
// units 6 x 13, as on Windows), else Liberation Sans, else the desktop's
// general font family.
QFont dialogFont();

// ---------------------------------------------------------------------------
// Browse

inline constexpr const char* kBrowseTitle = "Select RAW UPC image";
inline constexpr const char* kBrowseFilterDescription =
    "Image files (*.bmp,*.ico,*.gif,*.jpeg,*.png,*.tiff,*.wmf,*.emf)";
inline constexpr const char* kBrowseFilterPatterns =
    "*.bmp;*.ico;*.gif;*.jpeg;*.png;*.tiff;*.wmf;*.emf;*.jpg";

// Text buffers, terminator included, in UTF-16 units: a chosen file whose
// path does not fit the file-name buffer is refused as by a failed call; the
// path field is read into the path buffer, cutting what does not fit.
inline constexpr int kFileNameCapacity = 260;
inline constexpr int kPathCapacity = 520;

// The file-open dialog's one filter as Qt takes it: the description, then
// the patterns in parentheses, separated by blanks.
QString browseNameFilter();

// ---------------------------------------------------------------------------
// Extraction

// What the bars view paints: the module line and its line feed after a
// successful extraction, empty at start and after Browse. Read and written on
// the GUI thread only.
extern std::string barsPattern;

// The bars view paints 2 pixel columns per character of barsPattern, this
// many rows tall.
inline constexpr int kBarsRowCount = 30;
inline constexpr int kBarsColumnsPerCharacter = 2;

// The decoder a dialog calls; decodeImageFile unless a test supplies its own.
using DecodeFunction = std::function<std::string(const std::string& path, std::int32_t timeoutMs)>;

class ExtractionDialog;

// One per Extract command; owned by the worker, then by the queued call that
// shows its answer.
struct ExtractionRequest {
  ExtractionDialog* dialog = nullptr;
  std::string path;                      // the path field, in the file system's encoding
  std::string* patternBuffer = nullptr;  // always &barsPattern
  DecodeFunction decode;
};

// Shows "please wait", disables Extract and starts extractionWorker on a new
// thread; returns at once. Call on the GUI thread.
void startExtraction(ExtractionDialog& dialog, const QString& path);

// The worker thread: decodes with the default budget and hands the answer to
// the GUI thread.
void extractionWorker(std::unique_ptr<ExtractionRequest> request);

// Worker threads that have been started and have not yet ended.
int liveExtractionWorkers();

class BarsView : public QWidget {
 public:
  explicit BarsView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class ExtractionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ExtractionDialog(DecodeFunction decode = nullptr, QWidget* parent = nullptr);

  // The control with a template id (kIdPathEdit ... kIdBarsView).
  QWidget* control(int id) const;
  // All eight controls in template order.
  const std::array<QWidget*, 8>& controls() const { return controls_; }
  DialogBaseUnits baseUnits() const { return baseUnits_; }
  bool extractionRunning() const { return extractionRunning_; }

  // Escape must not close the dialog: only closing the window does.
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend void startExtraction(ExtractionDialog& dialog, const QString& path);
  friend void extractionWorker(std::unique_ptr<ExtractionRequest> request);

  void browse();
  void extract();
  void showAnswer(ExtractionRequest& request, const std::string& answer);

  DecodeFunction decode_;
  DialogBaseUnits baseUnits_{};
  std::array<QWidget*, 8> controls_{};
  QLineEdit* pathEdit_ = nullptr;
  QLineEdit* resultEdit_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* extractButton_ = nullptr;
  BarsView* barsView_ = nullptr;
  bool extractionRunning_ = false;
};

// ---------------------------------------------------------------------------
// Start-up

// Whether a windowing system is named at all: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set.
bool displayConfigured();

// Creates the application and runs the dialog modally until its window is
// closed; returns the dialog's result, 1. If the windowing system cannot be
// opened, ends the process with the status `noDisplay` returns, without
// letting Qt abort.
int runExtractionDialog(int& argc, char** argv, int (*noDisplay)());

}  // namespace tarnwick
