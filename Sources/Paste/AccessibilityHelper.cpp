#include "Sources/Paste/AccessibilityHelper.h"

#include <cmath>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Screens/ScreenCoordinates.h"

namespace murmel {

namespace {

constexpr double lowestCaretX = -10000;
constexpr double tallElementHeight = 100;
constexpr double tallElementInset = 8;
constexpr double tallElementLine = 20;

bool isFinite(const QRectF& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height());
}

// Written so that a NaN in any tested field fails the test.
bool isUsableCaret(const QRectF& rect) {
  return rect.width() >= 0 && rect.height() > 0 && rect.x() > lowestCaretX && isFinite(rect);
}

}  // namespace

platform::Task<bool> AccessibilityHelper::pasteText() {
  if (!facilities_.noPasteKeys.empty()) {
    platform::ConsoleLog::out("⌨️  Simulating Ctrl+V paste...");
    platform::ConsoleLog::out("❌ Ctrl+V cannot be sent in this Wayland session: " +
                              facilities_.noPasteKeys);
    co_return false;
  }
  co_return co_await facilities_.keys.postPaste();
}

std::optional<QPointF> AccessibilityHelper::getCaretScreenPosition() {
  auto geometry = facilities_.focusedElement.geometry();
  if (!geometry) return std::nullopt;
  std::optional<QRectF> firstScreen;
  if (auto main = facilities_.screens.mainScreen()) firstScreen = QRectF(main->geometry);
  return caretPoint(*geometry, firstScreen);
}

std::optional<QPointF> AccessibilityHelper::caretPoint(
    const platform::FocusedElementGeometry& geometry, const std::optional<QRectF>& firstScreen) {
  QRectF rect;
  if (geometry.caret && isUsableCaret(*geometry.caret)) {
    rect = *geometry.caret;
  } else if (geometry.frame && isFinite(*geometry.frame)) {
    rect = *geometry.frame;
    if (rect.height() > tallElementHeight) {
      rect = QRectF(rect.x() + tallElementInset, rect.y(), rect.width(), tallElementLine);
    }
  } else {
    return std::nullopt;
  }
  if (!firstScreen) return std::nullopt;
  return platform::ScreenCoordinates(*firstScreen).bottomLeftYUp(rect);
}

}  // namespace murmel
