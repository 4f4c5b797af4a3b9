#include "platform/qt/qt_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/document.h"
#include "app/settings.h"
#include "app/status_text.h"
#include "app/view_paint.h"
#include "core/globals.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"

namespace lmx {
namespace {

// --- dialogs ---
class QtPrompt : public UserPrompt {
 public:
  explicit QtPrompt(QWidget* parent) : parent_(parent) {}
  int ask(const std::string& text, const std::string& caption, int buttons) override {
    QMessageBox::StandardButtons b = QMessageBox::Ok;
    if (buttons == kYesNoCancel) b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (buttons == kYesNo) b = QMessageBox::Yes | QMessageBox::No;
    const auto answer = QMessageBox::question(parent_, QString::fromStdString(caption), QString::fromStdString(text), b);
    switch (answer) {
      case QMessageBox::Yes: return kYes;
      case QMessageBox::No: return kNo;
      case QMessageBox::Ok: return kOk;
      default: return kCancel;
    }
  }
  void error(const std::string& text) override {
    QMessageBox::critical(parent_, QString(), QString::fromStdString(text));
  }

 private:
  QWidget* parent_;
};

// --- clipboard: BMP file under image/bmp, PNG, and our animation format ---
constexpr const char* kAnimationMime = "application/x-lumorex-sprite-animation";

class QtClipboard : public ClipboardService {
 public:
  bool put(const std::vector<uint8_t>& dib, const std::vector<uint8_t>* png,
           const std::vector<uint8_t>* animation) override {
    auto* data = new QMimeData;
    QByteArray bmp;
    // A BMP file is the packed DIB behind a 14-byte file header.
    const uint32_t size = static_cast<uint32_t>(14 + dib.size());
    uint32_t offset = 14 + 40;
    if (dib.size() >= 40) {
      const uint32_t bits = dib[14] | (dib[15] << 8);
      const uint32_t compression = dib[16] | (dib[17] << 8);
      offset += bits <= 8 ? 4u << bits : (compression == 3 ? 12 : 0);
    }
    const uint8_t header[14] = {'B', 'M', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24),
                                0, 0, 0, 0, uint8_t(offset), uint8_t(offset >> 8), 0, 0};
    bmp.append(reinterpret_cast<const char*>(header), 14);
    bmp.append(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
    data->setData("image/bmp", bmp);
    if (png) data->setData("image/png", QByteArray(reinterpret_cast<const char*>(png->data()), qsizetype(png->size())));
    if (animation)
      data->setData(kAnimationMime,
                    QByteArray(reinterpret_cast<const char*>(animation->data()), qsizetype(animation->size())));
    QGuiApplication::clipboard()->setMimeData(data);
    return true;
  }
  std::vector<uint8_t> getAnimation() override { return bytes(kAnimationMime); }
  std::vector<uint8_t> getDib() override {
    std::vector<uint8_t> bmp = bytes("image/bmp");
    if (bmp.size() > 14 && bmp[0] == 'B' && bmp[1] == 'M') return std::vector<uint8_t>(bmp.begin() + 14, bmp.end());
    // Other programs' images: through Qt into a 32-bit DIB.
    const QImage image = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return {};
    const int w = image.width(), h = image.height();
    std::vector<uint8_t> dib(40 + size_t(w) * h * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) dib[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    dib[12] = 1;
    dib[14] = 32;
    for (int y = 0; y < h; ++y)
      std::memcpy(dib.data() + 40 + size_t(h - 1 - y) * w * 4, image.constScanLine(y), size_t(w) * 4);
    return dib;
  }
  void clear() override { QGuiApplication::clipboard()->clear(); }

 private:
  static std::vector<uint8_t> bytes(const char* mime) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(mime)) return {};
    const QByteArray b = data->data(mime);
    return std::vector<uint8_t>(b.begin(), b.end());
  }
};

// --- the view widget ---
class ViewWidget : public QWidget {
 public:
  ViewWidget(QWidget* parent, Document* doc) : QWidget(parent), doc_(doc) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    QObject::connect(hbar_, &QScrollBar::valueChanged, [this](int v) {
      if (syncing_) return;
      doc_->view().scrollTo(v, doc_->view().vbar.position);
      refresh();
    });
    QObject::connect(vbar_, &QScrollBar::valueChanged, [this](int v) {
      if (syncing_) return;
      doc_->view().scrollTo(doc_->view().hbar.position, v);
      refresh();
    });
    autoScroll_.setInterval(70);
    QObject::connect(&autoScroll_, &QTimer::timeout, [this] {
      if (doc_->view().autoScrollStep()) refresh();
    });
    modes_ = Settings().mouse.modes.empty() ? BuiltinMouseModes() : Settings().mouse.modes;
  }

  // Everything changed: layout, bars, picture.
  void refresh() {
    syncBars();
    dirty_ = true;
    update();
  }

  void drawBand(const ImageRecord* rows, int32_t top) {
    ensureSurface();
    PaintBand(doc_->view(), rows, top, surface_);
    update();
  }

  std::function<void(int)> runCommand;  // command identifiers of the mouse bindings and keys

 protected:
  void resizeEvent(QResizeEvent*) override {
    ViewModel& v = doc_->view();
    v.metrics.scrollBarW = vbar_->sizeHint().width();
    v.metrics.scrollBarH = hbar_->sizeHint().height();
    v.resize(width(), height());
    refresh();
  }

  void paintEvent(QPaintEvent*) override {
    ensureSurface();
    if (dirty_ && !doc_->loading()) {
      PaintOptions o;
      const auto& opt = Settings().option;
      o.backColour = opt.useSystemColors ? colourOf(palette().color(QPalette::Window)) : bgr(opt.backColor);
      o.transBackMethod = opt.transBackMethod;
      o.transBackColour = bgr(opt.transBackColor);
      PaintView(doc_->view(), doc_->currentFrame(), surface_, o);
      dirty_ = false;
    } else if (dirty_) {
      SurfaceFill(surface_, 0xFFFFFF);
      dirty_ = false;
    }
    QPainter p(this);
    const QImage image(surface_.data.data(), surface_.width, surface_.height, surface_.stride, QImage::Format_RGB32);
    p.drawImage(0, 0, image);
  }

  void wheelEvent(QWheelEvent* e) override {
    if (!isEnabled()) return;
    const int input = e->angleDelta().y() > 0 ? kWheelUp : kWheelDown;
    runBinding(input, e->modifiers(), e->position().toPoint(), 1);
  }

  void mousePressEvent(QMouseEvent* e) override {
    const int input = e->button() == Qt::LeftButton ? kLeft : e->button() == Qt::MiddleButton ? kMiddle : kRight;
    held_ = input;
    runBinding(input, e->modifiers(), e->position().toPoint(), 1);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    const int input = e->button() == Qt::LeftButton ? kDoubleLeft : e->button() == Qt::MiddleButton ? kDoubleMiddle : kDoubleRight;
    runBinding(input, e->modifiers(), e->position().toPoint(), 1);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    runBinding(held_ >= 0 ? held_ : kLeft, e->modifiers(), e->position().toPoint(), held_ >= 0 ? 0 : -1);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (held_ >= 0) runBinding(held_, e->modifiers(), e->position().toPoint(), 2);
    held_ = -1;
  }

  void keyPressEvent(QKeyEvent* e) override {
    ViewModel& v = doc_->view();
    bool changed = true;
    switch (e->key()) {
      case Qt::Key_Plus: case Qt::Key_Equal: changed = v.zoomIn(); break;
      case Qt::Key_Minus: changed = v.zoomOut(); break;
      case Qt::Key_0: v.setZoom(Zoom{1, 1}); break;
      case Qt::Key_Left: changed = v.scrollLines(-1, 0); break;
      case Qt::Key_Right: changed = v.scrollLines(1, 0); break;
      case Qt::Key_Up: changed = v.scrollLines(0, -1); break;
      case Qt::Key_Down: changed = v.scrollLines(0, 1); break;
      case Qt::Key_PageUp: changed = v.scrollPages(0, -1); break;
      case Qt::Key_PageDown: changed = v.scrollPages(0, 1); break;
      case Qt::Key_F: v.fitMode = kFitAlways; v.applyFitMode(); break;
      case Qt::Key_R: v.fitMode = kFitReduce; v.applyFitMode(); break;
      default: changed = false; QWidget::keyPressEvent(e); break;
    }
    if (changed) refresh();
  }

 private:
  static uint32_t bgr(int32_t colourRef) {  // 0x00BBGGRR -> 0x00RRGGBB
    const uint32_t c = static_cast<uint32_t>(colourRef);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  }
  static uint32_t colourOf(const QColor& c) { return (uint32_t(c.red()) << 16) | (uint32_t(c.green()) << 8) | c.blue(); }

  void ensureSurface() {
    if (surface_.width != width() || surface_.height != height()) {
      InitSurface(surface_, std::max(1, width()), std::max(1, height()), 32);
      dirty_ = true;
    }
  }

  void syncBars() {
    ViewModel& v = doc_->view();
    syncing_ = true;
    hbar_->setVisible(v.hbar.visible);
    vbar_->setVisible(v.vbar.visible);
    const int bw = vbar_->sizeHint().width(), bh = hbar_->sizeHint().height();
    hbar_->setGeometry(0, height() - bh, width() - (v.vbar.visible ? bw : 0), bh);
    vbar_->setGeometry(width() - bw, 0, bw, height() - (v.hbar.visible ? bh : 0));
    if (v.hbar.visible) {
      hbar_->setRange(0, int(std::max<int64_t>(0, v.hbar.range - v.hbar.page)));
      hbar_->setPageStep(int(v.hbar.page));
      hbar_->setValue(int(v.hbar.position));
    }
    if (v.vbar.visible) {
      vbar_->setRange(0, int(std::max<int64_t>(0, v.vbar.range - v.vbar.page)));
      vbar_->setPageStep(int(v.vbar.page));
      vbar_->setValue(int(v.vbar.position));
    }
    syncing_ = false;
  }

  // phase: -1 hover, 0 move, 1 press, 2 release
  void runBinding(int input, Qt::KeyboardModifiers mods, QPoint at, int phase) {
    if (modes_.empty()) return;
    const MouseMode& mode = modes_[size_t(std::clamp(Settings().mouse.modeNumber, 0, int(modes_.size()) - 1))];
    const MouseBinding b = BindingFor(mode, input, mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
    ViewModel& v = doc_->view();
    switch (b.action) {
      case kActScroll:
        if (phase == 1) v.scrollPress(at.x(), at.y());
        if (phase == 0) {
          v.scrollMove(at.x(), at.y());
          refresh();
        }
        setCursor(Qt::ClosedHandCursor);
        break;
      case kActCrop:
        if (phase == 1) v.selectionPress(at.x(), at.y());
        if (phase == 0) v.selectionMove(at.x(), at.y());
        if (phase == 2) v.selectionRelease();
        if (phase >= 0) {
          if (v.selection.overshootX || v.selection.overshootY) autoScroll_.start(); else autoScroll_.stop();
          if (phase == 2) autoScroll_.stop();
          refresh();
        }
        setCursor(Qt::CrossCursor);
        break;
      case kActCommand:
        if (phase == 1 && runCommand) runCommand(b.parameter);
        break;
      default:
        setCursor(Qt::ArrowCursor);
        break;
    }
  }

  Document* doc_;
  Surface surface_;
  bool dirty_ = true;
  bool syncing_ = false;
  int held_ = -1;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  QTimer autoScroll_;
  std::vector<MouseMode> modes_;
};

// --- the main window ---
class ViewerWindow : public QMainWindow, public DocumentHost {
 public:
  ViewerWindow() : prompt_(this) {
    doc_ = std::make_unique<Document>(MessageQueue::Main(), *this, prompt_);
    view_ = new ViewWidget(this, doc_.get());
    view_->runCommand = [this](int id) { command(id); };
    setCentralWidget(view_);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    message_ = new QLabel(this);
    statusBar()->addPermanentWidget(message_);
    buildMenus();
    setAcceptDrops(true);
    resize(900, 700);
    titleChanged();
  }

  Document& document() { return *doc_; }

  // DocumentHost
  void repaint() override { view_->refresh(); }
  void paintBand(const ImageRecord* rows, int32_t top) override { view_->drawBand(rows, top); }
  void titleChanged() override {
    const std::string name = doc_->displayName().empty() ? "" : doc_->displayName() + " - ";
    setWindowTitle(QString::fromStdString(name + ProductName()));
  }
  void statusChanged() override {
    StatusInfo info;
    info.image = doc_->image();
    info.page = doc_->currentPage();
    info.frame = doc_->currentFrame();
    info.codec = doc_->codec();
    info.path = doc_->path();
    info.zoomNumerator = doc_->view().zoom.numerator;
    info.zoomDenominator = doc_->view().zoom.denominator;
    info.loadFlags = doc_->resultFlags();
    std::string text;
    for (int kind : {kFieldDimensions, kFieldFileType, kFieldMetadata, kFieldZoom, kFieldFrameIndex, kFieldPageIndex}) {
      const std::string t = StatusFieldText(kind, info);
      if (!t.empty()) text += (text.empty() ? "" : "    ") + t;
    }
    status_->setText(QString::fromStdString(text));
  }
  void loadProgress(uint32_t done, uint32_t total) override {
    message_->setText(total ? QString("%1%").arg(uint64_t(done) * 100 / total) : QString());
  }
  void statusMessage(const std::string& text, int) override { message_->setText(QString::fromStdString(text)); }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    const auto urls = e->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) doc_->open(urls.first().toLocalFile().toStdString());
  }
  void closeEvent(QCloseEvent* e) override {
    doc_.reset();
    e->accept();
  }

 private:
  static const char* const kNotYet;

  void buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Open...", QKeySequence::Open, [this] { command(40036); });
    file->addAction("Save &as...", QKeySequence::SaveAs, [this] { command(40002); });
    file->addAction("&Copy", QKeySequence::Copy, [this] { command(40001); });
    file->addAction("&Paste", QKeySequence::Paste, [this] { command(40050); });
    file->addSeparator();
    file->addAction("E&xit", QKeySequence::Quit, [this] { close(); });
    QMenu* view = menuBar()->addMenu("&View");
    view->addAction("Zoom &in", [this] { command(40034); });
    view->addAction("Zoom &out", [this] { command(40035); });
    view->addAction("Zoom to &100%", [this] { command(40047); });
    view->addAction("&Don't Fit Image", [this] { command(40115); });
    view->addAction("&Reduce Image If Larger than Window", [this] { command(40116); });
    view->addAction("&Always Fit Image to Window Size", [this] { command(40117); });
  }

  void command(int id) {
    ViewModel& v = doc_->view();
    switch (id) {
      case 40034: v.zoomIn(); break;
      case 40035: v.zoomOut(); break;
      case 40047: v.setZoom(Zoom{1, 1}); break;
      case 40053: v.scrollLines(0, -1); break;
      case 40054: v.scrollLines(0, 1); break;
      case 40055: v.scrollLines(-1, 0); break;
      case 40056: v.scrollLines(1, 0); break;
      case 40115: case 40116: case 40117:
        v.fitMode = id - 40115;
        v.applyFitMode();
        break;
      case 40036: {
        DialogFilter filter;
        BuildDialogFilter(Codecs(), &filter, 0x1, nullptr);
        const QString name = QFileDialog::getOpenFileName(this, QString(), QString(), filterText(filter));
        if (!name.isEmpty()) doc_->open(name.toStdString());
        return;
      }
      case 40002: {
        DialogFilter filter;
        BuildDialogFilter(Codecs(), &filter, 0x2, nullptr);
        QString selected;
        const QString name =
            QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(doc_->path()), filterText(filter), &selected);
        if (name.isEmpty()) return;
        const int index = filterIndex(filter, selected);
        const DialogFilterItem item = DialogFilterSelection(filter, index);
        if (item.codec) doc_->saveAs(name.toStdString(), item.codec->name, true, true);
        return;
      }
      case 40001: {
        QtClipboard clip;
        doc_->copyToClipboard(clip);
        return;
      }
      case 40050: {
        QtClipboard clip;
        doc_->pasteFromClipboard(clip);
        return;
      }
      default: statusMessage(kNotYet, 0); return;
    }
    statusChanged();
    view_->refresh();
  }

  // The dialog filter as Qt wants it: "Description (patterns)" per item,
  // patterns separated by spaces, items by ";;".
  static QStringList filterLabels(const DialogFilter& filter) {
    QStringList labels;
    const std::string& t = filter.text;
    size_t p = 0;
    while (p < t.size() && t[p]) {
      const std::string description = t.c_str() + p;
      p += description.size() + 1;
      std::string patterns = p < t.size() ? t.c_str() + p : "";
      p += patterns.size() + 1;
      for (char& c : patterns)
        if (c == ';') c = ' ';
      QString label = QString::fromStdString(description);
      const int paren = label.indexOf(" (");
      if (paren >= 0) label.truncate(paren);
      labels << label + " (" + QString::fromStdString(patterns) + ")";
    }
    return labels;
  }
  static QString filterText(const DialogFilter& filter) { return filterLabels(filter).join(";;"); }
  static int filterIndex(const DialogFilter& filter, const QString& selected) {
    const QStringList labels = filterLabels(filter);
    const int i = static_cast<int>(labels.indexOf(selected));
    return i < 0 ? 0 : i;
  }

  QtPrompt prompt_;
  std::unique_ptr<Document> doc_;
  ViewWidget* view_;
  QLabel* status_;
  QLabel* message_;
};

const char* const ViewerWindow::kNotYet = "This command is not available yet.";

}  // namespace

void InstallQtMessagePump() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  MessageQueue& q = MessageQueue::Main();
  q.bindToCurrentThread();
  q.setWakeup([] {
    QMetaObject::invokeMethod(qApp, [] { MessageQueue::Main().pump(); }, Qt::QueuedConnection);
  });
}

std::string NextCommandLineToken(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  std::string token;
  bool quoted = false;
  for (; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*p == ' ' || *p == '\t')) break;
    token += *p;
  }
  return token;
}

void* CreateQtMainFrame(const char* commandLine) {
  if (!qApp) return nullptr;
  InstallQtMessagePump();
  auto* window = new ViewerWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  const char* p = commandLine ? commandLine : "";
  for (std::string token = NextCommandLineToken(p); !token.empty(); token = NextCommandLineToken(p)) {
    window->document().open(token);
    break;  // one file; the full command line comes with the parameter table
  }
  return window;
}

}  // namespace lmx
