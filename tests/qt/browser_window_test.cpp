// The browser window in the test process: clipboard data read back by Qt's
// own clipboard client, the view types, column clicks, file operations
// through the commands, and the Browse and Close commands of a real frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "browser/browser_window_model.h"
#include "frame_harness.h"
#include "qt/qt_browser.h"
#include "qt/qt_browser_window.h"

namespace lmx {
namespace {

using test::TempDir;
using test::WaitFor;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(BrowserClipboard, PayloadsAreReadByAQtClient) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.file("a b.png"), dir.file("naïve #1.jpg")};
  for (bool cut : {true, false}) {
    QApplication::clipboard()->setMimeData(MakeFileMimeData(paths, cut));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Qt parses text/uri-list itself.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(urls[i].isLocalFile());
      EXPECT_EQ(urls[i].toLocalFile().toStdString(), paths[size_t(i)]);
    }
    const QString gnome = QString::fromUtf8(data->data("x-special/gnome-copied-files"));
    const QStringList lines = gnome.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], cut ? "cut" : "copy");
    EXPECT_EQ(QUrl(lines[2]).toLocalFile().toStdString(), paths[1]);
    EXPECT_EQ(data->data("application/x-kde-cutselection"), QByteArray(cut ? "1" : "0"));
    EXPECT_EQ(data->text().toStdString(), paths[0] + "\r\n" + paths[1]);
    const ClipboardFiles back = ReadFileMimeData(data);
    EXPECT_EQ(back.paths, paths);
    EXPECT_EQ(back.move, cut);
  }
  // What another program puts there: Qt's own URL list with only the KDE mark.
  auto* foreign = new QMimeData;
  foreign->setUrls({QUrl::fromLocalFile(QString::fromStdString(paths[0]))});
  foreign->setData("application/x-kde-cutselection", "1");
  QApplication::clipboard()->setMimeData(foreign);
  const ClipboardFiles f = ReadFileMimeData(QApplication::clipboard()->mimeData());
  EXPECT_EQ(f.paths, std::vector<std::string>{paths[0]});
  EXPECT_TRUE(f.move);
  QApplication::clipboard()->clear();
}

// A browser on a folder of three pictures and a sub-folder.
class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
      ASSERT_TRUE(test::WriteQuadrantBmp(dir.file(name), 16 + int(name[0] - 'a') * 8, 12));
    std::filesystem::create_directory(dir.file("sub"));
    auto& b = Settings().browser;
    saved = b;
    b.sortFileListMethod = 1;
    b.sortFileListReverse = 0;
    b.showFolders = 1;
    b.supportedFilesOnly = 1;
    b.preview = 1;
    b.confirmToDeletion = 1;
    BrowserStartOptions o;
    o.flags = kBrowserStartFolder;
    o.folder = dir.path();
    window = static_cast<BrowserWindow*>(OpenQtBrowser({}, o));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([&] { return window->model()->count() == 5; }));  // "..", sub, three files
    window->showError = [this](const std::string& m) { errors.push_back(m); };
    QApplication::setActiveWindow(window);
    window->currentView()->setFocus();
  }
  void TearDown() override {
    EXPECT_TRUE(errors.empty()) << errors.front();
    QPointer<BrowserWindow> w(window);
    if (w) w->close();
    WaitFor([&] { return w.isNull(); });
    Settings().browser = saved;
  }
  int rowOf(const std::string& name) {
    for (int r = 0; r < window->model()->count(); ++r)
      if (window->model()->row(r)->name == name) return r;
    return -1;
  }
  void select(const std::string& name) {
    const int r = rowOf(name);
    ASSERT_GE(r, 0) << name;
    window->selectRow(r);
  }
  std::string status() { return window->findChild<QLabel*>("StatusText")->text().toStdString(); }

  TempDir dir;
  BrowserWindow* window = nullptr;
  SettingsRecord::Browser saved;
  std::vector<std::string> errors;
};

TEST_F(BrowserWindowTest, StatusViewTypesAndColumnClicks) {
  EXPECT_TRUE(WaitFor([&] { return status() == "4 Objects"; })) << status();
  select("b.bmp");
  EXPECT_TRUE(WaitFor([&] { return status() == "4 Objects / 1 Object"; })) << status();
  // The focused item's header was read: its dimensions show.
  EXPECT_EQ(window->model()->row(rowOf("b.bmp"))->cells[1].toStdString(), "24 x 12 x 24 BPP");
  EXPECT_TRUE(WaitFor([&] { return !window->preview()->image().isNull(); }));

  for (int view : {kViewIcons, kViewSmallIcons, kViewList, kViewDetails, kViewThumbnails}) {
    ASSERT_TRUE(window->execute(CommandOfViewType(view)));
    EXPECT_EQ(window->viewType(), view);
    EXPECT_EQ(Settings().browser.viewType, view);
    EXPECT_TRUE(window->menuStates().checked(CommandOfViewType(view)));
    EXPECT_EQ(window->findChild<QTreeView*>("FileDetails")->isVisibleTo(window), view == kViewDetails);
    ASSERT_TRUE(WaitFor([&] { return window->model()->count() == 5; }));
  }

  ASSERT_TRUE(window->execute(kCmdDetails));
  auto* header = window->findChild<QHeaderView*>("DetailsHeader");
  ASSERT_NE(header, nullptr);
  auto& b = Settings().browser;
  header->sectionClicked(1);
  EXPECT_EQ(b.sortFileListMethod, 5);
  EXPECT_EQ(b.sortFileListReverse, 0);
  header->sectionClicked(1);
  EXPECT_EQ(b.sortFileListReverse, 1);
  ASSERT_TRUE(WaitFor([&] { return window->model()->count() == 5; }));
  // Descending by dimensions: the folders stay in front, c (32 wide) first.
  EXPECT_EQ(window->model()->row(2)->name, "c.bmp");
  header->sectionClicked(0);
  EXPECT_EQ(b.sortFileListMethod, 1);
  EXPECT_EQ(b.sortFileListReverse, 0);
  // Column widths are kept in the settings.
  header->resizeSection(2, 99);
  EXPECT_EQ(DetailsLayoutFrom(b.columnIndexes, b.columnWidths).widths[2], 99);
}

TEST_F(BrowserWindowTest, CutAndCopyThenPasteInAnotherFolder) {
  const std::string sub = dir.file("sub");
  EXPECT_FALSE(window->menuStates().enabled(kCmdCopy));  // nothing selected
  select("a.bmp");
  EXPECT_TRUE(window->menuStates().enabled(kCmdCopy));
  EXPECT_TRUE(window->menuStates().enabled(kCmdCut));
  ASSERT_TRUE(window->execute(kCmdCut));
  EXPECT_TRUE(window->menuStates().enabled(kCmdPaste));
  window->navigate(sub);
  ASSERT_TRUE(window->execute(kCmdPaste));
  EXPECT_TRUE(Exists(sub + "/a.bmp"));
  EXPECT_FALSE(Exists(dir.file("a.bmp")));  // moved

  window->navigate(dir.path());
  select("b.bmp");
  ASSERT_TRUE(window->execute(kCmdCopy));
  window->navigate(sub);
  ASSERT_TRUE(window->execute(kCmdPaste));
  EXPECT_TRUE(Exists(sub + "/b.bmp"));
  EXPECT_TRUE(Exists(dir.file("b.bmp")));  // copied

  // Pasting again asks; "skip" leaves the file alone.
  std::vector<std::string> asked;
  window->askReplace = [&](const std::string&, const std::string& target) {
    asked.push_back(target);
    return ConflictAnswer::Skip;
  };
  ASSERT_TRUE(window->execute(kCmdPaste));
  EXPECT_EQ(asked, std::vector<std::string>{sub + "/b.bmp"});
  EXPECT_TRUE(WaitFor([&] { return window->model()->count() == 3; }));  // "..", a and b
}

TEST_F(BrowserWindowTest, NewFolderRenameAndDelete) {
  ASSERT_TRUE(window->execute(kCmdNewFolder));
  ASSERT_TRUE(window->execute(kCmdNewFolder));
  EXPECT_TRUE(Exists(dir.file("New folder")));
  EXPECT_TRUE(Exists(dir.file("New folder (2)")));
  // The folder watch reads the folder again and selects the new folder.
  ASSERT_TRUE(WaitFor([&] { return window->model()->count() == 7; }));

  const int c = rowOf("c.bmp");
  ASSERT_GE(c, 0);
  EXPECT_FALSE(window->model()->setData(window->model()->index(c, 0), "../out", Qt::EditRole));
  EXPECT_TRUE(Exists(dir.file("c.bmp")));
  EXPECT_TRUE(window->model()->setData(window->model()->index(c, 0), "d.bmp", Qt::EditRole));
  EXPECT_TRUE(Exists(dir.file("d.bmp")));
  EXPECT_FALSE(Exists(dir.file("c.bmp")));
  // Renaming onto an existing name never replaces it.
  ASSERT_TRUE(WaitFor([&] { return rowOf("d.bmp") >= 0; }));
  EXPECT_FALSE(window->model()->setData(window->model()->index(rowOf("d.bmp"), 0), "a.bmp", Qt::EditRole));
  EXPECT_TRUE(Exists(dir.file("d.bmp")));
  EXPECT_FALSE(window->canRename(0));  // the parent entry
  // Both refusals were reported.
  EXPECT_TRUE(WaitFor([&] { return errors.size() == 2; }));
  if (errors.size() == 2) {
    EXPECT_NE(errors[0].find("../out"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find(dir.file("d.bmp")), std::string::npos) << errors[1];
  }
  errors.clear();

  // Delete asks first; "no" keeps the file, "yes" puts it in the trash.
  select("b.bmp");
  bool answer = false;
  std::string question;
  window->confirm = [&](const std::string& q) {
    question = q;
    return answer;
  };
  EXPECT_FALSE(window->execute(kCmdDelete));
  EXPECT_TRUE(Exists(dir.file("b.bmp")));
  answer = true;
  EXPECT_TRUE(window->execute(kCmdDelete));
  EXPECT_FALSE(Exists(dir.file("b.bmp")));
  EXPECT_NE(question.find("trash"), std::string::npos) << question;
}

// A real frame: Browse hides it and shows the browser; Close goes back.
TEST(BrowserFromViewer, BrowseAndCloseSwapTheWindows) {
  TempDir dir;
  const std::string image = dir.file("picture.bmp");
  ASSERT_TRUE(test::WriteQuadrantBmp(image, 32, 20));
  test::Frame f(test::FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(32, 20));
  QAction* browse = f.menuAction(kCmdBrowse);
  ASSERT_NE(browse, nullptr);
  ASSERT_TRUE(browse->isEnabled());
  browse->trigger();
  ASSERT_TRUE(WaitFor([] { return QtBrowserWindow() && QtBrowserWindow()->isVisible(); }));
  EXPECT_TRUE(WaitFor([&] { return !f.window()->isVisible(); }));
  QPointer<QWidget> browser(QtBrowserWindow());
  // Opening the picture from the browser shows the frame and hides the browser.
  auto* w = static_cast<BrowserWindow*>(browser.data());
  w->navigate(dir.path());
  ASSERT_TRUE(WaitFor([&] { return w->model()->count() >= 2; }));
  for (int r = 0; r < w->model()->count(); ++r)
    if (w->model()->row(r)->name == "picture.bmp") w->selectRow(r);
  w->openSelection(false);
  EXPECT_TRUE(WaitFor([&] { return f.window()->isVisible() && !browser->isVisible(); }));
  // Close in the viewer goes back to the browser.
  QAction* close = f.menuAction(kCmdClose);
  ASSERT_NE(close, nullptr);
  close->trigger();
  EXPECT_TRUE(WaitFor([&] { return browser && browser->isVisible() && !f.window()->isVisible(); }));
  f.close();
  // The frame gone, the browser stays while it is shown.
  if (browser) browser->close();
  EXPECT_TRUE(WaitFor([&] { return browser.isNull(); }));
}

}  // namespace
}  // namespace lmx
