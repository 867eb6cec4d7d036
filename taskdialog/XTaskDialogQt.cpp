/*
 * Backs the layout's measurer and metrics with Qt: platform font descriptions become QFont,
 * drawing flags become Qt text flags, and QFontMetrics measures the text. The shared objects are
 * function statics. Without a running GUI application they report ERROR_DC_NOT_FOUND or fall back
 * to fixed values: 96 dots per inch, a screen width of 1024 and a monitor width of 0.
 */
#include "taskdialog/XTaskDialogQt.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>

QFont ToQFont(const TaskDialogFont& font) {
  QFont f(ToQString(font.lfFaceName));
  // The sign of the height is dropped, so -13 and 13 both give 13 pixels; 0 keeps the face's
  // default size.
  if (font.lfHeight != 0) f.setPixelSize(std::abs(static_cast<int>(font.lfHeight)));
  // A weight of 0 or below is treated as 400, then kept between 1 and 1000.
  f.setWeight(static_cast<QFont::Weight>(std::clamp<int>(font.lfWeight > 0 ? font.lfWeight : 400, 1, 1000)));
  f.setItalic(font.lfItalic != 0);
  return f;
}

int ToQtTextFlags(UINT format) {
  int flags = Qt::AlignLeft | Qt::AlignTop;
  // A single line wins over word breaking when both flags are given.
  if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
  else if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  return flags;
}

TextExtent MeasureQtText(const QFont& font, std::u16string_view text, int width, UINT format) {
  // Empty text measures 0 by 0 without creating font metrics.
  if (text.empty()) return {};
  QFontMetrics metrics(font);
  // The bounding square is at least 1 pixel wide, so a zero or negative width measures inside 1 by
  // 1.
  const int w = std::max(width, 1);
  const QRect r = metrics.boundingRect(QRect(0, 0, w, w), ToQtTextFlags(format), ToQString(text));
  return {r.width(), r.height()};
}

namespace {

bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

class QtMeasurer final : public ITaskDialogTextMeasurer {
 public:
  bool Open(DWORD* error) override {
    // Measuring needs the font database of a running GUI application.
    if (HaveGuiApplication()) return true;
    if (error) *error = ERROR_DC_NOT_FOUND;
    return false;
  }
  void Close() override {}
  TextExtent Measure(const TaskDialogFont& font, std::u16string_view text, int width, UINT format) override {
    return MeasureQtText(ToQFont(font), text, width, format);
  }
};

double LogicalDpi() {
  QScreen* screen = HaveGuiApplication() ? QGuiApplication::primaryScreen() : nullptr;
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

class QtMetrics final : public ITaskDialogMetrics {
 public:
  bool GetMessageFont(TaskDialogFont* font, DWORD* error) override {
    if (!HaveGuiApplication()) {
      if (error) *error = ERROR_DC_NOT_FOUND;
      return false;
    }
    const QFont app = QGuiApplication::font();
    const QFontInfo info(app);
    font->lfFaceName = ToU16(info.family());
    font->lfHeight = -std::max(1, info.pixelSize());
    font->lfWeight = info.weight();
    font->lfItalic = info.italic() ? 1 : 0;
    return true;
  }
  // The system font's base units at 96 dots per inch are 8 by 16.
  TextExtent GetDialogBaseUnits() override {
    // At 144 dots per inch the scale is 1.5, which gives 12 by 24; each unit is at least 1.
    const double scale = LogicalDpi() / 96.0;
    return {std::max(1, static_cast<int>(std::lround(8 * scale))),
            std::max(1, static_cast<int>(std::lround(16 * scale)))};
  }
  int GetMonitorWidth(HWND window) override {
    if (!HaveGuiApplication()) return 0;
    // A null window uses the primary screen.
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
  }
  int GetScreenWidth() override {
    QScreen* screen = HaveGuiApplication() ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->geometry().width() : 1024;
  }
};

}  // namespace

ITaskDialogTextMeasurer* SystemTaskDialogMeasurer() {
  static QtMeasurer measurer;
  return &measurer;
}

ITaskDialogMetrics* SystemTaskDialogMetrics() {
  static QtMetrics metrics;
  return &metrics;
}
