/*
 * Builds Qt widgets from a dialog template and sizes them from dialog units. DialogFont takes the
 * template's face, or the system font for the listed shell faces, at a pixel size from
 * PointsToPixels. GetDialogBaseUnits measures that font to get the units that MapDialogRect scales
 * each item's rectangle by. CreateDialogControls walks the items in order: it makes each widget
 * with CreateControl, tags it with its id, places it, chains the tab order across WS_TABSTOP
 * items, and wires clicks to onCommand with the item id.
 */
#include "platform/ui/dialog_builder.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cmath>
#include <cstdint>

namespace {

constexpr DWORD kKindMask = 0x000F;  // the low bits select the button or static kind

// Faces in this set, and an empty face, are replaced by the system's general font in DialogFont.
bool IsDialogShellFace(const std::u16string& face) {
  return face == u"MS Shell Dlg" || face == u"MS Shell Dlg 2" || face == u"MS Sans Serif" || face == u"Tahoma" ||
         face == u"Segoe UI" || face.empty();
}

// Picks the widget by window class, and for Static and Button items also by the low style bits.
// Each widget is created with parent as its Qt parent.
QWidget* CreateControl(const DialogItemTemplate& item, QWidget* parent, const std::function<void(UINT)>& onCommand) {
  const QString text = QStringFromUtf16(item.text);
  const DWORD kind = item.style & kKindMask;
  QWidget* widget = nullptr;
  if (item.windowClass == u"Edit") {
    auto* edit = new QLineEdit(text, parent);
    if (item.style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
    edit->setFrame((item.style & WS_BORDER) != 0);
    widget = edit;
  } else if (item.windowClass == u"Static") {
    if (kind == SS_BLACKFRAME) {
      auto* frame = new QFrame(parent);
      frame->setFrameShape(QFrame::Box);
      frame->setFrameShadow(QFrame::Plain);
      frame->setLineWidth(1);
      QPalette pal = frame->palette();
      pal.setColor(QPalette::WindowText, Qt::black);
      frame->setPalette(pal);
      widget = frame;
    } else {
      auto* label = new QLabel(text, parent);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      label->setTextFormat(Qt::PlainText);
      widget = label;
    }
  } else if (item.windowClass == u"Button") {
    if (kind == BS_GROUPBOX) {
      widget = new QGroupBox(text, parent);
    } else if (kind == BS_AUTOCHECKBOX) {
      auto* box = new QCheckBox(text, parent);
      const UINT id = item.id;
      // The lambda holds its own copies of onCommand and id, so clicks keep working after this
      // call returns. An empty callback makes clicks do nothing.
      QObject::connect(box, &QCheckBox::clicked, box, [onCommand, id] {
        if (onCommand) onCommand(id);
      });
      widget = box;
    } else {
      auto* button = new QPushButton(text, parent);
      const UINT id = item.id;
      QObject::connect(button, &QPushButton::clicked, button, [onCommand, id] {
        if (onCommand) onCommand(id);
      });
      widget = button;
    }
  } else {
    // An unknown window class still takes its place, so layouts keep their geometry.
    widget = new QWidget(parent);
  }
  return widget;
}

}  // namespace

// Computes number*numerator/denominator in 64 bits and rounds halves away from zero. MulDiv(5, 3,
// 2): 15/2 gives quotient 7 and remainder 1, and 2*1 >= 2, so the result is 8. MulDiv(-5, 3, 2)
// gives -7, then -8. A zero denominator returns -1.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
  std::int64_t quotient = product / denominator;
  const std::int64_t remainder = product % denominator;
  const std::int64_t absRemainder = remainder < 0 ? -remainder : remainder;
  const std::int64_t absDenominator = denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator;
  if (2 * absRemainder >= absDenominator) quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  return static_cast<int>(quotient);
}

// Uses the primary screen's logical vertical DPI. It falls back to 96 when there is no GUI
// application or screen, or when the DPI is not positive. At 96 DPI, 8 points is MulDiv(8, 96,
// 72): 768/72 is 10 remainder 48, which rounds up to 11 pixels.
int PointsToPixels(int points) {
  int dpi = 96;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = app->primaryScreen()) dpi = static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
  }
  if (dpi <= 0) dpi = 96;
  return MulDiv(points, dpi, 72);
}

QFont DialogFont(const std::u16string& face, int pointSize) {
  QFont font =
      IsDialogShellFace(face) ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(QStringFromUtf16(face));
  if (IsDialogShellFace(face)) font.setStyleHint(QFont::SansSerif);
  // A point size of zero or less falls back to 8 points.
  font.setPixelSize(PointsToPixels(pointSize > 0 ? pointSize : 8));
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QFont DialogFont(const DialogTemplate& layout) { return DialogFont(layout.fontFace, layout.pointSize); }

DialogBaseUnits GetDialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // width/26 is the width of two average letters, and adding 1 before halving rounds it to one
  // letter. A 338-pixel string gives 13, then (13+1)/2 = 7.
  return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// The two corners are mapped instead of the size, so items that share an edge in dialog units also
// share it in pixels.
QRect MapDialogRect(const QRect& du, const DialogBaseUnits& units) {
  const int left = MapDialogX(du.x(), units);
  const int top = MapDialogY(du.y(), units);
  const int right = MapDialogX(du.x() + du.width(), units);
  const int bottom = MapDialogY(du.y() + du.height(), units);
  return QRect(left, top, right - left, bottom - top);
}

std::vector<QWidget*> CreateDialogControls(const DialogTemplate& layout, QWidget* parent, const DialogBaseUnits& units,
                                           std::function<void(UINT)> onCommand) {
  std::vector<QWidget*> widgets;
  widgets.reserve(layout.items.size());
  // Tab order follows item order and links only items with WS_TABSTOP.
  QWidget* lastTabStop = nullptr;
  for (const DialogItemTemplate& item : layout.items) {
    QWidget* widget = CreateControl(item, parent, onCommand);
    SetDlgItemId(widget, item.id);
    widget->setGeometry(MapDialogRect(QRect(item.x, item.y, item.cx, item.cy), units));
    // Statics and group boxes without WS_TABSTOP never take focus. Other controls without it can
    // still be focused by clicking.
    const bool isStatic = item.windowClass == u"Static" || dynamic_cast<QGroupBox*>(widget) != nullptr;
    if (item.style & WS_TABSTOP) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (lastTabStop) QWidget::setTabOrder(lastTabStop, widget);
      lastTabStop = widget;
    } else {
      widget->setFocusPolicy(isStatic ? Qt::NoFocus : Qt::ClickFocus);
    }
    // Later items lie below earlier ones.
    widget->lower();
    widget->setVisible((item.style & WS_VISIBLE) != 0);
    widgets.push_back(widget);
  }
  return widgets;
}
