#include "Platform/Desktop/Clipboard/QtClipboard.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace platform {

namespace {

const char* const generationProperty = "murmelClipboardGeneration";

// Targets of the selection protocol itself and formats Qt derives from others: asking an owner for
// them returns no data of the clipboard's own, and offering them again would be wrong.
bool isProtocolOrDerivedFormat(const QString& format) {
  static const QStringList skipped = {
      "TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "application/x-qt-image"};
  return skipped.contains(format);
}

// The X11 targets under which Qt serves a format of ours: the format itself, and for plain text
// the classic string targets as well.
QStringList targetsServedFor(const QString& format) {
  if (format == "text/plain") return {format, "UTF8_STRING", "STRING", "TEXT"};
  return {format};
}

}  // namespace

class QtClipboard::FetchFilter final : public QAbstractNativeEventFilter {
 public:
  FetchFilter(QtClipboard& owner, unsigned long clipboardAtom)
      : owner_(owner), clipboardAtom_(clipboardAtom) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
    if (request->selection != clipboardAtom_) return false;
    if (!owner_.fetched_ || !owner_.servedTargets_.count(request->target)) return false;
    // Qt answers the request once this returns; the notice runs after that.
    QTimer::singleShot(0, &owner_.context_, [owner = &owner_, generation = owner_.generation_] {
      owner->noteFetch(generation);
    });
    return false;
  }

 private:
  QtClipboard& owner_;
  unsigned long clipboardAtom_;
};

QtClipboard::QtClipboard(std::shared_ptr<X11Display> display, Selection selection)
    : display_(std::move(display)), selection_(selection) {
  if (display_ && QGuiApplication::platformName() == "xcb") {
    filter_ = std::make_unique<FetchFilter>(
        *this, display_->atom(selection_ == Selection::primary ? "PRIMARY" : "CLIPBOARD"));
    QCoreApplication::instance()->installNativeEventFilter(filter_.get());
  }
}

QtClipboard::~QtClipboard() {
  if (filter_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
  }
}

ClipboardContents QtClipboard::contents() {
  ClipboardContents copy;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode());
  if (!data) return copy;
  // Each format is fetched from the owner now: once we put our own text there, the owner lets go.
  for (const QString& format : data->formats()) {
    if (isProtocolOrDerivedFormat(format)) continue;
    QByteArray bytes = data->data(format);
    if (!bytes.isEmpty()) copy.add(format, bytes);
  }
  return copy;
}

void QtClipboard::setContents(const ClipboardContents& contents) {
  stopWatchingFetches();
  servedTargets_.clear();
  if (contents.isEmpty()) {
    generation_ = 0;
    QGuiApplication::clipboard()->clear(mode());
    return;
  }
  auto* data = new QMimeData;
  generation_ = ++lastGeneration_;
  data->setProperty(generationProperty, generation_);
  for (const auto& [format, bytes] : contents.formats()) {
    data->setData(format, bytes);
    if (display_) {
      for (const QString& target : targetsServedFor(format)) {
        servedTargets_.insert(display_->atom(target.toStdString()));
      }
    }
  }
  QGuiApplication::clipboard()->setMimeData(data, mode());
}

bool QtClipboard::holdsOurContents() {
  if (generation_ == 0) return false;
  // On X11 Qt asks the server who owns the selection now, and gives its own data only when that
  // is still Qt's window.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode());
  return data && data->property(generationProperty).toULongLong() == generation_;
}

bool QtClipboard::watchFetches(std::function<void()> fetched) {
  if (!filter_) return false;
  fetched_ = std::move(fetched);
  return true;
}

void QtClipboard::stopWatchingFetches() {
  fetched_ = nullptr;
}

QClipboard::Mode QtClipboard::mode() const {
  return selection_ == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
}

void QtClipboard::noteFetch(quint64 generation) {
  if (generation != generation_) return;  // a request for contents we have replaced since
  if (auto fetched = std::exchange(fetched_, nullptr)) fetched();
}

}  // namespace platform
