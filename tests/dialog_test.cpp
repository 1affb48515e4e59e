// The extraction dialog on Qt's offscreen platform: its layout, Browse through
// Qt's file-open dialog, Extract on the worker thread, the bars view, the keys
// that must do nothing, and how the program starts and ends with it.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "command_line.h"
#include "decoder.h"
#include "extraction_dialog.h"
#include "symbol_renderer.h"

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tarnwick {
namespace {

constexpr const char* kCloseChildArgument = "--close-during-extraction-child";

// Where Qt's settings would go in the user's own configuration home, found
// before main moves HOME and XDG_CONFIG_HOME into a directory of the test's.
std::string usersQtProjectConf;
constexpr const char* kChildReadyText = "extraction running";

QLineEdit* lineEdit(const ExtractionDialog& dialog, int id) {
  return qobject_cast<QLineEdit*>(dialog.control(id));
}
QPushButton* pushButton(const ExtractionDialog& dialog, int id) {
  return qobject_cast<QPushButton*>(dialog.control(id));
}

std::string resultText(const std::string& digits) {
  return digits + "\n" + testing::eanModules(digits) + "\n";
}

// A decoder the test controls: each call records its path and blocks until
// the test releases it with an answer. Shared with the worker, so it stays
// alive as long as a worker might use it.
class ScriptedDecoder {
 public:
  DecodeFunction function(std::shared_ptr<ScriptedDecoder> self) {
    return [self](const std::string& path, std::int32_t timeoutMs) {
      return self->decode(path, timeoutMs);
    };
  }

  void release(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
    changed_.notify_all();
  }

  int calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(paths_.size());
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  std::vector<std::int32_t> timeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
  }

 private:
  std::string decode(const std::string& path, std::int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    paths_.push_back(path);
    timeouts_.push_back(timeoutMs);
    const std::size_t mine = paths_.size() - 1;
    changed_.wait(lock, [&] { return answers_.size() > mine; });
    return answers_[mine];
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
  std::vector<std::int32_t> timeouts_;
  std::vector<std::string> answers_;
};

// Runs `drive` on the file-open dialog that `open` makes appear; false if none
// appeared. The dialog must be closed by `drive`.
bool driveFileDialog(const std::function<void()>& open,
                     const std::function<void(QFileDialog&)>& drive) {
  bool driven = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* fileDialog = qobject_cast<QFileDialog*>(widget);
      if (fileDialog != nullptr && fileDialog->isVisible() && !driven) {
        driven = true;
        poll.stop();
        drive(*fileDialog);
        return;
      }
    }
  });
  poll.start();
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] {
    poll.stop();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* fileDialog = qobject_cast<QFileDialog*>(widget)) fileDialog->reject();
    }
  });
  giveUp.start(10000);
  open();
  return driven;
}

// Opens the folder of `path` and types the file's name into the file-name
// field, then presses Return, as a user would.
void chooseFile(QFileDialog& fileDialog, const QString& path) {
  const QFileInfo file(path);
  fileDialog.setDirectory(file.absolutePath());
  auto* nameEdit = fileDialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameEdit, nullptr);
  nameEdit->setFocus();
  QTest::keyClicks(nameEdit, file.fileName());
  QTest::keyClick(nameEdit, Qt::Key_Return);
}

// Names the file-open dialog lists as selectable in its current directory.
QStringList offeredNames(QFileDialog& fileDialog) {
  auto* view = fileDialog.findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr) return {};
  QStringList names;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    const QModelIndex index = view->model()->index(row, 0, root);
    if (view->model()->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
  }
  names.sort();
  return names;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    barsPattern.clear();
    decoder_ = std::make_shared<ScriptedDecoder>();
    dialog_ = std::make_unique<ExtractionDialog>(decoder_->function(decoder_));
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  }

  void TearDown() override {
    // No worker may outlive the dialog it reports to.
    for (int i = 0; i < 8; ++i) decoder_->release(kTimeout);
    waitUntilIdle();
    dialog_.reset();
  }

  QLineEdit* pathEdit() const { return lineEdit(*dialog_, kIdPathEdit); }
  QLineEdit* resultEdit() const { return lineEdit(*dialog_, kIdResultEdit); }
  QPushButton* browseButton() const { return pushButton(*dialog_, kIdBrowse); }
  QPushButton* extractButton() const { return pushButton(*dialog_, kIdExtract); }

  void clickExtract() { QTest::mouseClick(extractButton(), Qt::LeftButton); }

  // Until the shown answer has arrived and every worker has ended.
  bool waitUntilIdle() {
    return QTest::qWaitFor(
        [&] { return !dialog_->extractionRunning() && liveExtractionWorkers() == 0; }, 10000);
  }

  bool waitForDecodeCalls(int count) {
    return QTest::qWaitFor([&] { return decoder_->calls() >= count; }, 5000);
  }

  // A completed extraction whose decode answers `answer`.
  void extractWith(const std::string& answer) {
    const int before = decoder_->calls();
    clickExtract();
    ASSERT_TRUE(waitForDecodeCalls(before + 1));
    decoder_->release(answer);
    ASSERT_TRUE(waitUntilIdle());
  }

  std::shared_ptr<ScriptedDecoder> decoder_;
  std::unique_ptr<ExtractionDialog> dialog_;
};

// ---------------------------------------------------------------------------
// Layout

TEST(DialogUnits, ConvertWithRoundingPerField) {
  struct Case {
    DialogUnitRect units;
    DialogBaseUnits base;
    QRect pixels;
  };
  const Case cases[] = {
      // The whole dialog with Windows' 6 x 13 base: 430.5 and 115.375 round.
      {{0, 0, 287, 71}, {6, 13}, QRect(0, 0, 431, 115)},
      {{89, 13, 146, 14}, {6, 13}, QRect(134, 21, 219, 23)},
      {{97, 51, 125, 13}, {6, 13}, QRect(146, 83, 188, 21)},
      {{0, 0, 287, 71}, {7, 16}, QRect(0, 0, 502, 142)},
      {{7, 37, 79, 8}, {6, 12}, QRect(11, 56, 119, 12)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogUnitsToPixels(c.units, c.base), c.pixels)
        << c.units.x << "," << c.units.y << " " << c.units.width << "x" << c.units.height
        << " base " << c.base.x << "x" << c.base.y;
  }
  EXPECT_EQ(mulDivRounded(-7, 6, 4), -11);
}

TEST_F(DialogTest, HasTheTemplateControlsInTabOrder) {
  EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Ostrabel"));
  EXPECT_EQ(dialog_->font().pointSize(), 8);

  struct Expected {
    int id;
    const char* className;
    const char* text;
  };
  const Expected expected[] = {
      {kIdNone, "QLabel", "Select barcode image: "},
      {kIdPathEdit, "QLineEdit", ""},
      {kIdBrowse, "QPushButton", "Browse"},
      {kIdExtract, "QPushButton", "Extract"},
      {kIdNone, "QLabel", "Extracted barcode:"},
      {kIdResultEdit, "QLineEdit", ""},
      {kIdBarsView, "tarnwick::BarsView", ""},
      {kIdNone, "QLabel", "(jpeg, gif, tiff, etc)"},
  };
  ASSERT_EQ(dialog_->controls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    QWidget* widget = dialog_->controls()[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(widget->isVisible());
    if (expected[i].id != kIdNone) EXPECT_EQ(dialog_->control(expected[i].id), widget);
    if (std::strcmp(expected[i].className, "tarnwick::BarsView") == 0) {
      EXPECT_NE(dynamic_cast<BarsView*>(widget), nullptr);
      continue;
    }
    EXPECT_STREQ(widget->metaObject()->className(), expected[i].className);
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    EXPECT_EQ(text, QString::fromLatin1(expected[i].text));
  }

  // Both fields are read-only; only the result field is a tab stop.
  EXPECT_TRUE(pathEdit()->isReadOnly());
  EXPECT_TRUE(resultEdit()->isReadOnly());
  EXPECT_EQ(resultEdit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_FALSE(pathEdit()->focusPolicy() & Qt::TabFocus);

  // No button is the default, nor becomes it when focused.
  for (QPushButton* button : {browseButton(), extractButton()}) {
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
  }

  // Tab cycles Browse, Extract, result field.
  std::vector<QWidget*> tabStops;
  QWidget* widget = browseButton();
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(dialog_.get()) &&
        widget != dialog_.get()) {
      tabStops.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != browseButton() && tabStops.size() < 20);
  const std::vector<QWidget*> expectedStops = {browseButton(), extractButton(), resultEdit()};
  EXPECT_EQ(tabStops, expectedStops);
}

TEST_F(DialogTest, GeometryFollowsTheDialogFontsBaseUnits) {
  if (dialog_->font().family() != QStringLiteral("MS Sans Serif")) {
    GTEST_SKIP() << "Wine's MS Sans Serif (fonts-wine) is not installed";
  }
  // Windows' own base units for this font; Qt's averageCharWidth would be far off.
  EXPECT_EQ(dialog_->baseUnits().x, 6);
  EXPECT_EQ(dialog_->baseUnits().y, 13);
  EXPECT_EQ(dialog_->size(), QSize(431, 115));

  const QRect expected[] = {
      QRect(11, 26, 111, 13),   // "Select barcode image: "
      QRect(134, 21, 219, 23),  // path field
      QRect(357, 21, 63, 21),   // Browse
      QRect(357, 55, 63, 21),   // Extract
      QRect(11, 60, 119, 13),   // "Extracted barcode:"
      QRect(134, 55, 219, 23),  // result field
      QRect(146, 83, 192, 30),  // bars view, grown to a whole module line
      QRect(24, 39, 95, 13),    // "(jpeg, gif, tiff, etc)"
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(dialog_->controls()[i]->geometry(), expected[i]) << "control " << i;
  }
}

TEST_F(DialogTest, BarsViewFitsInsideTheDialog) {
  QWidget* bars = dialog_->control(kIdBarsView);
  EXPECT_GE(bars->width(), 192);
  EXPECT_GE(bars->height(), kBarsRowCount);
  EXPECT_TRUE(dialog_->rect().contains(bars->geometry())) << "the dialog would clip the bars";
}

// ---------------------------------------------------------------------------
// Browse

TEST_F(DialogTest, BrowseFillsThePathAndEmptiesResultAndBars) {
  testing::TempDir dir;
  const std::string image = testing::writeSymbolFile(dir.path(), "photo.JPG", "5901234123457",
                                                     testing::SymbolStyle(), "jpeg");
  ASSERT_FALSE(image.empty());
  std::ofstream(dir.filePath("notes.txt")) << "not an image";
  std::ofstream(dir.filePath("scan.Png")) << "x";
  resultEdit()->setText(QStringLiteral("5901234123457"));
  barsPattern = testing::eanModules("5901234123457") + "\n";

  QString title;
  QStringList filters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QStringList offered;
  const bool opened = driveFileDialog([&] { QTest::mouseClick(browseButton(), Qt::LeftButton); },
                                      [&](QFileDialog& fileDialog) {
                                        title = fileDialog.windowTitle();
                                        filters = fileDialog.nameFilters();
                                        mode = fileDialog.fileMode();
                                        fileDialog.setDirectory(QString::fromStdString(dir.path()));
                                        // Listed once the directory has been read.
                                        EXPECT_TRUE(QTest::qWaitFor(
                                            [&] { return offeredNames(fileDialog).size() >= 2; },
                                            5000));
                                        offered = offeredNames(fileDialog);
                                        chooseFile(fileDialog, QString::fromStdString(image));
                                      });
  ASSERT_TRUE(opened);
  EXPECT_EQ(title, QStringLiteral("Select RAW UPC image"));
  EXPECT_EQ(filters, QStringList{QStringLiteral(
                         "Image files (*.bmp,*.ico,*.gif,*.jpeg,*.png,*.tiff,*.wmf,*.emf) "
                         "(*.bmp *.ico *.gif *.jpeg *.png *.tiff *.wmf *.emf *.jpg)")});
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  // The patterns match whatever the case of the extension.
  EXPECT_EQ(offered, (QStringList{QStringLiteral("photo.JPG"), QStringLiteral("scan.Png")}));

  EXPECT_EQ(pathEdit()->text().toStdString(), image);
  EXPECT_EQ(resultEdit()->text(), QString());
  EXPECT_EQ(barsPattern, "");
  EXPECT_TRUE(dialog_->isVisible());
}

// Qt's file dialog keeps its last folder in QtProject.conf under the
// configuration home. The test runs with a home of its own, so browsing writes
// there and leaves the user's file as it was.
TEST_F(DialogTest, BrowsingKeepsItsSettingsOutOfTheUsersHome) {
  struct stat before {};
  const bool existed = ::stat(usersQtProjectConf.c_str(), &before) == 0;
  const bool opened =
      driveFileDialog([&] { QTest::mouseClick(browseButton(), Qt::LeftButton); },
                      [](QFileDialog& fileDialog) { QTest::keyClick(&fileDialog, Qt::Key_Escape); });
  ASSERT_TRUE(opened);
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(configHome, nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::string(configHome) + "/QtProject.conf"));
  struct stat after {};
  const bool exists = ::stat(usersQtProjectConf.c_str(), &after) == 0;
  EXPECT_EQ(exists, existed) << usersQtProjectConf;
  if (existed && exists) {
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

TEST_F(DialogTest, BrowseCancelledChangesNothing) {
  pathEdit()->setText(QStringLiteral("/earlier/choice.png"));
  resultEdit()->setText(QStringLiteral("5901234123457"));
  const std::string bars = testing::eanModules("5901234123457") + "\n";
  barsPattern = bars;

  const bool opened =
      driveFileDialog([&] { QTest::mouseClick(browseButton(), Qt::LeftButton); },
                      [](QFileDialog& fileDialog) { QTest::keyClick(&fileDialog, Qt::Key_Escape); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(pathEdit()->text(), QStringLiteral("/earlier/choice.png"));
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("5901234123457"));
  EXPECT_EQ(barsPattern, bars);
  EXPECT_TRUE(dialog_->isVisible());
}

// ---------------------------------------------------------------------------
// Extract

TEST_F(DialogTest, ExtractShowsTheFixedMessagesWholeAndKeepsTheBars) {
  const std::string bars = testing::eanModules("5901234123457") + "\n";
  for (const char* message : {kFileNotFound, kNotSupportedImageFormat, kTimeout}) {
    SCOPED_TRACE(message);
    barsPattern = bars;
    extractWith(message);
    EXPECT_EQ(resultEdit()->text().toStdString(), message);
    EXPECT_EQ(barsPattern, bars);
    EXPECT_TRUE(extractButton()->isEnabled());
  }
  // The decode gets the path field as it stands (empty here) and the default budget.
  for (const std::string& path : decoder_->paths()) EXPECT_EQ(path, "");
  for (std::int32_t timeout : decoder_->timeouts()) EXPECT_EQ(timeout, -1);
}

TEST_F(DialogTest, RunningExtractionRefusesASecondAndKeepsEarlierBars) {
  pathEdit()->setText(QStringLiteral("/images/first.png"));
  extractWith(resultText("5901234123457"));
  const std::string firstBars = testing::eanModules("5901234123457") + "\n";
  ASSERT_EQ(barsPattern, firstBars);

  clickExtract();
  // Disabled before the worker runs, not by it.
  EXPECT_FALSE(extractButton()->isEnabled());
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("please wait"));
  ASSERT_TRUE(waitForDecodeCalls(2));

  clickExtract();
  extractButton()->click();
  QTest::qWait(100);
  EXPECT_EQ(decoder_->calls(), 2) << "a second decode started while one runs";
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("please wait"));
  EXPECT_EQ(barsPattern, firstBars);

  decoder_->release(resultText("0012345678905"));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("0012345678905"));
  EXPECT_EQ(barsPattern, testing::eanModules("0012345678905") + "\n");
  EXPECT_TRUE(extractButton()->isEnabled());
}

TEST_F(DialogTest, BrowseDuringExtractionIsTakenAndTheEarlierAnswerArrivesLater) {
  testing::TempDir dir;
  std::ofstream(dir.filePath("second.png")) << "x";
  pathEdit()->setText(QStringLiteral("/images/first.png"));
  barsPattern = testing::eanModules("4006381333931") + "\n";
  clickExtract();
  ASSERT_TRUE(waitForDecodeCalls(1));

  const bool opened = driveFileDialog(
      [&] { QTest::mouseClick(browseButton(), Qt::LeftButton); },
      [&](QFileDialog& fileDialog) {
        chooseFile(fileDialog, QString::fromStdString(dir.filePath("second.png")));
      });
  ASSERT_TRUE(opened);
  EXPECT_EQ(pathEdit()->text().toStdString(), dir.filePath("second.png"));
  EXPECT_EQ(resultEdit()->text(), QString());
  EXPECT_EQ(barsPattern, "");
  EXPECT_FALSE(extractButton()->isEnabled());

  decoder_->release(resultText("5901234123457"));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(decoder_->paths(), std::vector<std::string>{"/images/first.png"});
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("5901234123457"));
  EXPECT_EQ(barsPattern, testing::eanModules("5901234123457") + "\n");
  EXPECT_EQ(pathEdit()->text().toStdString(), dir.filePath("second.png"));
}

TEST_F(DialogTest, EnterAndEscapeDoNothing) {
  resultEdit()->setText(QStringLiteral("5901234123457"));
  bool fileDialogOpened = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* fileDialog = qobject_cast<QFileDialog*>(widget); fileDialog && fileDialog->isVisible()) {
        fileDialogOpened = true;
        fileDialog->reject();
      }
    }
  });
  watch.start(10);
  QSignalSpy finished(dialog_.get(), &QDialog::finished);

  for (QWidget* target : {static_cast<QWidget*>(dialog_.get()), static_cast<QWidget*>(browseButton()),
                          static_cast<QWidget*>(extractButton()), static_cast<QWidget*>(resultEdit()),
                          static_cast<QWidget*>(pathEdit())}) {
    target->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QTest::keyClick(target, key);
    }
  }
  QTest::qWait(50);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_FALSE(fileDialogOpened);
  EXPECT_EQ(decoder_->calls(), 0);
  EXPECT_EQ(resultEdit()->text(), QStringLiteral("5901234123457"));
}

TEST_F(DialogTest, ClosingTheWindowEndsTheDialogWithResultOne) {
  QSignalSpy finished(dialog_.get(), &QDialog::finished);
  EXPECT_TRUE(dialog_->close());
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
}

// ---------------------------------------------------------------------------
// Extract with the real decoder

class RealDecoderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    barsPattern.clear();
    dialog_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  }
  void TearDown() override { waitUntilIdle(); }

  bool waitUntilIdle() {
    return QTest::qWaitFor(
        [&] { return !dialog_.extractionRunning() && liveExtractionWorkers() == 0; }, 15000);
  }

  void extract(const std::string& path) {
    lineEdit(dialog_, kIdPathEdit)->setText(QString::fromStdString(path));
    QTest::mouseClick(pushButton(dialog_, kIdExtract), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle());
  }

  ExtractionDialog dialog_;
};

TEST_F(RealDecoderDialogTest, ExtractShowsTheDigitsAndPaintsEveryModule) {
  testing::TempDir dir;
  const std::string digits = "7351280469234";
  const std::string image =
      testing::writeSymbolFile(dir.path(), "label.png", digits, testing::SymbolStyle(), "png");
  ASSERT_FALSE(image.empty());
  extract(image);
  ASSERT_EQ(lineEdit(dialog_, kIdResultEdit)->text().toStdString(), digits);

  // The dialog as it shows the bars view: 2 columns per module, then the white
  // column pair of the line feed; rows 0 to 29. A clipped view or dialog shows
  // the dialog's background instead.
  const std::string modules = testing::eanModules(digits) + "\n";
  QWidget* bars = dialog_.control(kIdBarsView);
  const QImage shown =
      dialog_.grab(QRect(bars->pos(), QSize(2 * static_cast<int>(modules.size()), kBarsRowCount)))
          .toImage();
  ASSERT_EQ(shown.size(), QSize(192, 30));
  int wrong = 0;
  for (int x = 0; x < shown.width(); ++x) {
    const QRgb expected = modules[static_cast<std::size_t>(x / 2)] == '*' ? qRgb(0, 0, 0)
                                                                          : qRgb(255, 255, 255);
    for (int y = 0; y < shown.height(); ++y) {
      if ((shown.pixel(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Vector files are drawn in a child forked from the dialog's process, with its
// application, its worker thread and the toolkit's own threads running.
TEST_F(RealDecoderDialogTest, ExtractReadsVectorFiles) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtime's allocator takes a lock of its own that fork does
  // not take: a child forked while another thread allocates waits on it.
  GTEST_SKIP() << "the sanitizer's allocator cannot be used in a child forked among threads";
#endif
  for (const char* name : {"ean13.svg", "ean13.wmf", "ean13.emf"}) {
    SCOPED_TRACE(name);
    extract(std::string(TARNWICK_SOURCE_DIR) + "/tests/fixtures/vector/" + name);
    EXPECT_EQ(lineEdit(dialog_, kIdResultEdit)->text().toStdString(), "4006381333931");
  }
}

TEST_F(RealDecoderDialogTest, ExtractShowsTheDecodersMessages) {
  testing::TempDir dir;
  std::ofstream(dir.filePath("notes.png")) << "this is no image";
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"", kFileNotFound},
      {dir.filePath("missing.png"), kFileNotFound},
      {dir.filePath("notes.png"), kNotSupportedImageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    extract(c.path);
    EXPECT_EQ(lineEdit(dialog_, kIdResultEdit)->text().toStdString(), c.message);
  }
}

// ---------------------------------------------------------------------------
// The program

// Sets environment variables for the programs a test starts and puts the
// earlier values back afterwards.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DialogProgram, WithoutAUsableDisplayPrintsTheUsage) {
  struct Case {
    const char* what;
    const char* display;
    const char* waylandDisplay;
    const char* platform;
  };
  const Case cases[] = {
      {"X display that cannot be reached", ":4242", nullptr, nullptr},
      {"Wayland socket that does not exist", nullptr, "tarnwick-no-such-socket", nullptr},
      {"platform plugin that does not exist", nullptr, nullptr, "no-such-platform"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnvironment environment;
    environment.set("DISPLAY", c.display);
    environment.set("WAYLAND_DISPLAY", c.waylandDisplay);
    environment.set("QT_QPA_PLATFORM", c.platform);
    const testing::ProcessResult result = testing::runTarnwick({}, 20);
    EXPECT_EQ(result.out, std::string(kUsageText) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, kExitBadInput);
  }
}

TEST(DialogProgram, WithADisplayOpensTheDialogAndPrintsNothing) {
  ScopedEnvironment environment;
  environment.set("QT_QPA_PLATFORM", "offscreen");
  // Still waiting for the user when the runner stops it.
  const testing::ProcessResult result = testing::runTarnwick({}, 1.5);
  EXPECT_EQ(result.exitStatus, -1);
  EXPECT_EQ(result.out, "");
}

std::string ownExecutable() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The child's side: a dialog whose decode never ends, closed while it runs.
int closeDuringExtraction() {
  auto decoder = std::make_shared<ScriptedDecoder>();
  ExtractionDialog dialog(decoder->function(decoder));
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return 3;
  QTest::mouseClick(pushButton(dialog, kIdExtract), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return decoder->calls() == 1; }, 5000)) return 4;
  // Left in stdio's buffer: closing must flush it.
  std::fputs(kChildReadyText, stdout);
  dialog.close();
  return 5;  // the close returned: the process did not end
}

TEST(DialogProgram, ClosingDuringAnExtractionEndsTheProcessAtOnce) {
  const std::string self = ownExecutable();
  ASSERT_FALSE(self.empty());
  ScopedEnvironment environment;
  environment.set("QT_QPA_PLATFORM", "offscreen");
  // The child's decode never returns: ending at all means it was not waited for.
  const testing::ProcessResult result = testing::runProgram(self, {kCloseChildArgument}, 20);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kChildReadyText);
}

}  // namespace
}  // namespace tarnwick

// A home of the test's own, in the temporary directory, for HOME and the XDG
// directories: Qt's file dialog writes its settings under the configuration
// home, and a test must not write into the user's. Empty if none was made.
std::string makeTestHome() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  tarnwick::usersQtProjectConf =
      (configHome != nullptr && *configHome != '\0' ? std::string(configHome)
                                                     : std::string(home != nullptr ? home : "") + "/.config") +
      "/QtProject.conf";
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "tarnwick-dialog-home-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) return std::string();
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
  return pattern;
}

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bool closeChild = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], tarnwick::kCloseChildArgument) == 0) closeChild = true;
  }
  if (closeChild) {
    // Started by a test, in the test's home; the process ends with the dialog.
    QApplication application(argc, argv);
    return tarnwick::closeDuringExtraction();
  }
  const std::string testHome = makeTestHome();
  if (testHome.empty()) {
    std::fprintf(stderr, "no home of the test's own could be made\n");
    return 1;
  }
  int status = 0;
  {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code error;
  std::filesystem::remove_all(testHome, error);
  return status;
}
