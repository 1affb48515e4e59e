/*
 * Builds a fixed-size window from a control template and runs image decodes for it on a detached
 * thread. Extract leads through startExtraction() to extractionWorker(), which queues showAnswer()
 * back to the GUI thread; that splits the answer into the result text and barsPattern, which the
 * bars view paints. extractionRunning_ and the disabled button keep decodes from overlapping,
 * while liveWorkerCount tells closeEvent() whether a worker is still busy. runExtractionDialog()
 * has to create the application before the dialog, because fonts and widgets depend on it.
 */
#include "extraction_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decoder.h"

namespace tarnwick {

std::string barsPattern;

namespace {

// Debian's fonts-wine puts its fonts outside fontconfig's directories.
constexpr const char* kWineSansSerifFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";
constexpr const char* kWineSansSerifFamily = "MS Sans Serif";
constexpr const char* kLiberationSansFamily = "Liberation Sans";

// Raised on the GUI thread and lowered on the worker, hence atomic.
std::atomic<int> liveWorkerCount{0};

QString dialogFontFamily() {
  if (QFile::exists(QString::fromLatin1(kWineSansSerifFontFile))) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kWineSansSerifFontFile));
    // addApplicationFont() gives -1 on failure. The family name is checked too, since a file that
    // loads need not hold the family asked for.
    if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(
                       QString::fromLatin1(kWineSansSerifFamily))) {
      return QString::fromLatin1(kWineSansSerifFamily);
    }
  }
  if (QFontDatabase::families().contains(QString::fromLatin1(kLiberationSansFamily))) {
    return QString::fromLatin1(kLiberationSansFamily);
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// showAnswer() shows these texts whole, without looking for a line feed, and leaves barsPattern
// alone.
bool isFixedMessage(const std::string& answer) {
  return answer == kFileNotFound || answer == kNotSupportedImageFormat || answer == kTimeout;
}

// The bars view is drawn in pixels from its top-left corner, not scaled to
// its template size, so it must be large enough for a whole module line.
constexpr int kModuleLineCharacters = 96;  // 95 modules and the line feed

}  // namespace

// ---------------------------------------------------------------------------
// Dialog units

int mulDivRounded(int a, int b, int c) {
  if (c == 0) return -1;
  // The product is taken in 64 bits so that two large ints cannot overflow it. Rounding works on
  // magnitudes and the sign is put back last: 7 * 6 / 4 gives (84 + 4) / 8 = 11 for 10.5, and -7 *
  // 6 / 4 gives -11.
  const long long product = static_cast<long long>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const long long magnitude = product < 0 ? -product : product;
  const long long divisor = c < 0 ? -static_cast<long long>(c) : c;
  const long long rounded = (2 * magnitude + divisor) / (2 * divisor);
  return static_cast<int>(negative ? -rounded : rounded);
}

DialogBaseUnits dialogBaseUnits(const QFont& font) {
  // averageCharWidth is not used: for bitmap fonts such as MS Sans Serif Qt
  // reports a value far from the glyphs' widths.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // letters / 26 is twice the average width, so adding 1 and halving rounds to the nearest pixel.
  // A total of 312 gives 12, then 6; a total of 338 gives 13, then 7.
  return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QRect dialogUnitsToPixels(const DialogUnitRect& rect, DialogBaseUnits base) {
  // With base units 6 x 13 the 287 x 71 client area becomes 431 x 115 pixels, from 430.5 and
  // 115.375.
  return QRect(mulDivRounded(rect.x, base.x, 4), mulDivRounded(rect.y, base.y, 8),
               mulDivRounded(rect.width, base.x, 4), mulDivRounded(rect.height, base.y, 8));
}

QFont dialogFont() {
  // The family is looked up once, on the first call, so the font file is registered only once.
  // That call needs a running application object.
  static const QString family = dialogFontFamily();
  QFont font(family);
  font.setPointSize(kExtractionDialogTemplate.fontPointSize);
  font.setWeight(QFont::Weight(kExtractionDialogTemplate.fontWeight));  // 400 is QFont::Normal
  font.setItalic(kExtractionDialogTemplate.fontItalic);
  return font;
}

QString browseNameFilter() {
  QString patterns = QString::fromLatin1(kBrowseFilterPatterns);
  // "*.bmp;*.ico" becomes "*.bmp *.ico", and the list goes into a last pair of parentheses after
  // the description, which has a pair of its own.
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  return QString::fromLatin1(kBrowseFilterDescription) + QStringLiteral(" (") + patterns +
         QLatin1Char(')');
}

// ---------------------------------------------------------------------------
// Bars view

BarsView::BarsView(QWidget* parent) : QWidget(parent) {}

void BarsView::paintEvent(QPaintEvent*) {
  if (barsPattern.empty()) return;
  QPainter painter(this);
  for (std::size_t i = 0; i < barsPattern.size(); ++i) {
    // Character i covers pixel columns 2i and 2i + 1. Whatever is not kBarModule, the closing line
    // feed included, is painted white.
    const QColor colour = barsPattern[i] == kBarModule ? Qt::black : Qt::white;
    painter.fillRect(static_cast<int>(i) * kBarsColumnsPerCharacter, 0, kBarsColumnsPerCharacter,
                     kBarsRowCount, colour);
  }
}

// ---------------------------------------------------------------------------
// The dialog

ExtractionDialog::ExtractionDialog(DecodeFunction decode, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      decode_(decode ? std::move(decode) : DecodeFunction(decodeImageFile)) {
  const DialogTemplate& layout = kExtractionDialogTemplate;
  const QFont font = dialogFont();
  setFont(font);
  setWindowTitle(QString::fromLatin1(layout.caption));
  baseUnits_ = dialogBaseUnits(font);

  QWidget* previousTabStop = nullptr;
  // Starts as the template's client area and grows in the loop below, so that no control is cut
  // off at the right or bottom.
  QSize clientSize = dialogUnitsToPixels(layout.rect, baseUnits_).size();
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    const ControlTemplate& item = layout.controls[i];
    const QString text = QString::fromLatin1(item.text);
    QRect geometry = dialogUnitsToPixels(item.rect, baseUnits_);
    QWidget* widget = nullptr;
    switch (item.kind) {
      case ControlKind::StaticText: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly(true);
        edit->setAlignment(item.alignment == TextAlignment::Centre ? Qt::AlignCenter
                                                                   : Qt::AlignLeft | Qt::AlignVCenter);
        widget = edit;
        break;
      }
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Buttons in a QDialog are auto-default on their own, which lets Enter click one. Both
        // settings are off so that no button takes that role.
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        break;
      }
      case ControlKind::BarsView: {
        widget = new BarsView(this);
        // At base units 6 x 13 the template gives 188 x 21 pixels, less than the 192 x 30 that 96
        // characters need, so the larger figures are taken.
        geometry.setWidth(std::max(geometry.width(), kModuleLineCharacters * kBarsColumnsPerCharacter));
        geometry.setHeight(std::max(geometry.height(), kBarsRowCount));
        break;
      }
    }
    widget->setFont(font);
    widget->setGeometry(geometry);
    // control() finds a widget by this property.
    widget->setProperty("controlId", item.id);
    if (item.tabStop) {
      widget->setFocusPolicy(Qt::StrongFocus);
      // Links each tab stop to the one before it, which gives the order Browse, Extract, result
      // field.
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      // A field without a tab stop still takes focus when clicked.
      widget->setFocusPolicy(item.kind == ControlKind::Edit ? Qt::ClickFocus : Qt::NoFocus);
    }
    // QRect's right() and bottom() are the last pixels inside the rectangle, so 1 is added to get
    // an extent.
    clientSize = clientSize.expandedTo(QSize(geometry.right() + 1, geometry.bottom() + 1));
    controls_[i] = widget;
    // The casts hold only while the template pairs each id with the matching control kind. Both
    // buttons must have been met by the end of the loop, because connect() uses their pointers.
    switch (item.id) {
      case kIdPathEdit: pathEdit_ = static_cast<QLineEdit*>(widget); break;
      case kIdResultEdit: resultEdit_ = static_cast<QLineEdit*>(widget); break;
      case kIdBrowse: browseButton_ = static_cast<QPushButton*>(widget); break;
      case kIdExtract: extractButton_ = static_cast<QPushButton*>(widget); break;
      case kIdBarsView: barsView_ = static_cast<BarsView*>(widget); break;
      default: break;
    }
  }
  setFixedSize(clientSize);
  move(mulDivRounded(layout.rect.x, baseUnits_.x, 4), mulDivRounded(layout.rect.y, baseUnits_.y, 8));

  connect(browseButton_, &QPushButton::clicked, this, [this] { browse(); });
  connect(extractButton_, &QPushButton::clicked, this, [this] { extract(); });
  browseButton_->setFocus();
}

QWidget* ExtractionDialog::control(int id) const {
  for (QWidget* widget : controls_) {
    // The static texts share kIdNone, so asking for that id gives nullptr, as an unknown id does.
    if (widget->property("controlId").toInt() == id && id != kIdNone) return widget;
  }
  return nullptr;
}

void ExtractionDialog::reject() {}

void ExtractionDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Swallowed here so that QDialog neither clicks a default button nor calls reject().
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void ExtractionDialog::closeEvent(QCloseEvent* event) {
  // _exit() runs no destructors or exit handlers, so stdio is flushed by hand first. Once the
  // count is back to 0, the ordinary close below is used.
  if (liveWorkerCount.load() > 0) {
    // Closing ends the program at once: the running decode is not waited for,
    // and its thread must not outlive the objects it would report to.
    std::fflush(nullptr);
    ::_exit(0);
  }
  // reject() does nothing in this class, so the modal loop is ended here directly; exec() then
  // returns 1.
  done(1);
  event->accept();
}

void ExtractionDialog::browse() {
  QFileDialog fileDialog(this, QString::fromLatin1(kBrowseTitle));
  // Qt's own dialog matches the patterns without regard to case, so photo.JPG
  // is offered; native dialogs may not.
  fileDialog.setOption(QFileDialog::DontUseNativeDialog, true);
  fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
  fileDialog.setFileMode(QFileDialog::ExistingFile);
  fileDialog.setNameFilter(browseNameFilter());
  if (fileDialog.exec() != QDialog::Accepted) return;
  const QStringList chosen = fileDialog.selectedFiles();
  if (chosen.isEmpty()) return;
  const QString path = QFileInfo(chosen.first()).absoluteFilePath();
  // The capacity counts the terminator, so 259 units is the longest path accepted. A longer one
  // returns before the fields or the bars change.
  if (path.size() >= kFileNameCapacity) return;

  pathEdit_->setText(path);
  pathEdit_->setCursorPosition(0);  // show the start of a long path
  // The old number and bars belong to the previous image, so both are cleared along with the
  // change of path.
  resultEdit_->setText(QString());
  barsPattern.clear();
  repaint();
}

void ExtractionDialog::extract() {
  // The disabled button already refuses a second Extract; this keeps a
  // command that reaches us some other way from starting a second decode.
  if (extractionRunning_) return;
  // Passes on at most 519 units. Paths set by browse() are shorter than that and arrive uncut.
  startExtraction(*this, pathEdit_->text().left(kPathCapacity - 1));
}

void ExtractionDialog::showAnswer(ExtractionRequest& request, const std::string& answer) {
  std::string shown = answer;
  if (!isFixedMessage(answer)) {
    // Only the first line feed splits the answer: "D\nM\n" shows "D" and stores "M\n" for the
    // bars. An answer without one is shown whole and leaves the pattern unchanged.
    const std::size_t lineEnd = answer.find('\n');
    if (lineEnd != std::string::npos) {
      *request.patternBuffer = answer.substr(lineEnd + 1);
      shown = answer.substr(0, lineEnd);
    }
  }
  resultEdit_->setText(QString::fromStdString(shown));
  extractButton_->setEnabled(true);
  extractionRunning_ = false;
  // Paints at once, so it has to come after the new pattern is stored.
  repaint();
}

// ---------------------------------------------------------------------------
// Extraction

int liveExtractionWorkers() { return liveWorkerCount.load(); }

void startExtraction(ExtractionDialog& dialog, const QString& path) {
  // Filled on the GUI thread with all the worker needs, so the worker reads no widget and has its
  // own copy of the decode function.
  auto request = std::make_unique<ExtractionRequest>();
  request->dialog = &dialog;
  request->path = QFile::encodeName(path).toStdString();
  request->patternBuffer = &barsPattern;
  request->decode = dialog.decode_;

  // Disabled here, before the worker exists, so that no second Extract can
  // start a decode that overlaps this one.
  const QString previousResult = dialog.resultEdit_->text();
  dialog.resultEdit_->setText(QStringLiteral("please wait"));
  dialog.extractButton_->setEnabled(false);
  dialog.extractionRunning_ = true;

  // Raised before the thread exists. Otherwise closeEvent() could read 0 while a decode is already
  // running.
  ++liveWorkerCount;
  try {
    std::thread(extractionWorker, std::move(request)).detach();
  } catch (const std::system_error&) {
    // std::thread throws when no thread can be started. Each change made above is undone, so the
    // old result is back and Extract can be tried again.
    --liveWorkerCount;
    dialog.resultEdit_->setText(previousResult);
    dialog.extractButton_->setEnabled(true);
    dialog.extractionRunning_ = false;
  }
}

void extractionWorker(std::unique_ptr<ExtractionRequest> request) {
  const std::string answer = request->decode(request->path, -1);
  // Read before the move below, which leaves request null.
  ExtractionDialog* dialog = request->dialog;
  // A shared pointer makes the lambda copyable and keeps the request alive until the queued call
  // is done with it.
  std::shared_ptr<ExtractionRequest> shared(std::move(request));
  // Widgets and barsPattern belong to the GUI thread: the answer is shown there.
  QMetaObject::invokeMethod(
      dialog, [shared, answer] { shared->dialog->showAnswer(*shared, answer); },
      Qt::QueuedConnection);
  // Lowered only after the answer is queued. Doing it earlier would let closeEvent() end the
  // dialog normally while this thread still had to use the dialog pointer.
  --liveWorkerCount;
}

// ---------------------------------------------------------------------------
// Start-up

bool displayConfigured() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    // Being set is enough; an empty value counts too.
    if (value != nullptr) return true;
  }
  return false;
}

namespace {

struct HeldMessage {
  QtMsgType type;
  // A copy, because the context passed to a message handler holds only a pointer to the name.
  std::string category;
  QString text;
};

// A Qt message handler is a plain function without user data, so what startupMessageHandler()
// needs is kept in these variables.
int (*noDisplayHandler)() = nullptr;
QtMessageHandler outerMessageHandler = nullptr;
std::vector<HeldMessage> heldMessages;

// Installed while the application object is made. Qt reports a windowing
// system it cannot open with a fatal message and then aborts; the process
// ends here first. Other messages are held and passed on once Qt is up.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& text) {
  if (type == QtFatalMsg) {
    ::_exit(noDisplayHandler != nullptr ? noDisplayHandler() : 2);
  }
  heldMessages.push_back(
      HeldMessage{type, context.category != nullptr ? context.category : "default", text});
}

}  // namespace

int runExtractionDialog(int& argc, char** argv, int (*noDisplay)()) {
  noDisplayHandler = noDisplay;
  // Must come after noDisplayHandler is set and before the application is constructed, since that
  // constructor is where an unusable display is reported.
  outerMessageHandler = qInstallMessageHandler(startupMessageHandler);
  QApplication application(argc, argv);
  // The earlier handler is back in place before the replay, so messages from the dialog itself go
  // straight to it.
  qInstallMessageHandler(outerMessageHandler);
  for (const HeldMessage& message : heldMessages) {
    // Messages are replayed in their order of arrival, with type, category and text; file, line
    // and function were not kept.
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    outerMessageHandler(message.type, context, message.text);
  }
  heldMessages.clear();

  ExtractionDialog dialog;
  return dialog.exec();
}

}  // namespace tarnwick
