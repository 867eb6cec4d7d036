/*
 * Paints and drives a two-column property list on a QFrame. The grid holds its top-level rows in
 * m_props, and each group row holds its children in m_children. Every row keeps a pointer
 * m_pWndList back to the grid, so its setters can ask for repaints and relayout. Rows() flattens
 * the tree into display order, cached in m_rows while m_rowsDirty is false, and row rectangles,
 * hit tests, scrolling and painting all index into that list starting at m_topRow. The selection
 * m_pSel, the edited row m_pEdited with its QLineEdit m_edit, and m_pPressedButton are plain
 * pointers, which PropertyRemoved and RemoveAll clear before rows go away.
 */
#include "platform/ui/property_grid.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QWheelEvent>
#include <algorithm>

#include "platform/ui/resources.h"

namespace {
constexpr int kTextMargin = 4;   // between a cell's edge and its text
constexpr int kSplitterGap = 3;  // between the list and the description area
// Rows scrolled for each wheel notch of 120 angle units.
constexpr int kWheelRows = 3;

QFont BoldOf(const QFont& font) {
  QFont bold = font;
  bold.setBold(true);
  return bold;
}

// Draws one line inset by kTextMargin on the left and 2 pixels on the right, cut with a trailing
// ellipsis. A cell narrower than these margins draws nothing.
void DrawCellText(QPainter& dc, const QRect& rect, const std::u16string& text) {
  const QRect textRect = rect.adjusted(kTextMargin, 0, -2, 0);
  if (textRect.width() <= 0) return;
  const QString elided = dc.fontMetrics().elidedText(QStringFromUtf16(text), Qt::ElideRight, textRect.width());
  dc.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elided);
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Rows

CMFCPropertyGridProperty::CMFCPropertyGridProperty(const std::u16string& groupName, std::uintptr_t data)
    : m_isGroup(true), m_name(groupName), m_data(data) {
  // Group rows carry no value, so they start read-only, and AllowEdit refuses to change that for
  // groups.
  m_allowEdit = false;
}

CMFCPropertyGridProperty::CMFCPropertyGridProperty(const std::u16string& name, const std::u16string& value,
                                                   const std::u16string& description, std::uintptr_t data)
    : m_isGroup(false),
      m_name(name),
      m_value(value),
      m_originalValue(value),
      m_description(description),
      m_data(data) {}

// Lets the grid drop any selection, edit or pressed-button pointer to this row before the row is
// gone.
CMFCPropertyGridProperty::~CMFCPropertyGridProperty() {
  if (m_pWndList) m_pWndList->PropertyRemoved(this);
}

// Only groups accept children. A null row, a row that already has a parent, or the group itself is
// refused with false. A child added while the group is in a grid takes on that grid, together with
// all of its descendants.
bool CMFCPropertyGridProperty::AddSubItem(CMFCPropertyGridProperty* prop) {
  if (!prop || !m_isGroup || prop->m_pParent || prop == this) return false;
  prop->m_pParent = this;
  m_children.emplace_back(prop);
  if (m_pWndList) {
    prop->SetOwnerList(m_pWndList);
    m_pWndList->InvalidateRows();
    m_pWndList->UpdateScrollBar();
    m_pWndList->update();
  }
  return true;
}

CMFCPropertyGridProperty* CMFCPropertyGridProperty::GetSubItem(int index) const {
  if (index < 0 || index >= GetSubItemsCount()) return nullptr;
  return m_children[static_cast<size_t>(index)].get();
}

// Recursive, so a whole subtree joins or leaves a grid in one call.
void CMFCPropertyGridProperty::SetOwnerList(CMFCPropertyGridCtrl* grid) {
  m_pWndList = grid;
  for (auto& child : m_children) child->SetOwnerList(grid);
}

void CMFCPropertyGridProperty::SetName(const std::u16string& name, bool redraw) {
  m_name = name;
  // In alphabetic mode the row order depends on names, so a rename there invalidates the cached
  // rows.
  if (m_pWndList && m_pWndList->IsAlphabeticMode()) m_pWndList->InvalidateRows();
  if (redraw) Redraw();
}

// Groups ignore values. The modified flag is not recomputed here; SetOriginalValue,
// ResetOriginalValue and OnUpdateValue do that.
void CMFCPropertyGridProperty::SetValue(const std::u16string& value) {
  if (m_isGroup) return;
  m_value = value;
  Redraw();
}

void CMFCPropertyGridProperty::SetOriginalValue(const std::u16string& value) {
  m_originalValue = value;
  SetModifiedFlag();
}

void CMFCPropertyGridProperty::ResetOriginalValue() {
  m_value = m_originalValue;
  SetModifiedFlag();
  Redraw();
}

// A row is modified when its current value differs from the original as exact UTF-16 text.
void CMFCPropertyGridProperty::SetModifiedFlag() { m_modified = m_value != m_originalValue; }

void CMFCPropertyGridProperty::SetDescription(const std::u16string& description) {
  m_description = description;
  if (IsSelected()) Redraw();
}

void CMFCPropertyGridProperty::AllowEdit(bool allow) {
  if (m_isGroup) return;
  m_allowEdit = allow;
  // Closes an open edit on this row without taking the editor's text.
  if (!allow && IsInPlaceEditing()) m_pWndList->EndEditItem(false);
}

// Returns early when nothing changes. Without a grid, only the flag is changed.
void CMFCPropertyGridProperty::Expand(bool expand) {
  if (m_expanded == expand) return;
  m_expanded = expand;
  if (!m_pWndList) return;
  if (!expand) {
    // A row that disappears cannot stay in edit.
    if (CMFCPropertyGridProperty* edited = m_pWndList->GetEditedProperty()) {
      // Walks up from the edited row's parent, so only edits inside this group's subtree are
      // committed. Groups themselves are never edited.
      for (auto* p = edited->GetParent(); p; p = p->GetParent()) {
        if (p == this) {
          m_pWndList->EndEditItem(true);
          break;
        }
      }
    }
  }
  m_pWndList->InvalidateRows();
  m_pWndList->UpdateScrollBar();
  m_pWndList->update();
}

bool CMFCPropertyGridProperty::IsSelected() const { return m_pWndList && m_pWndList->GetCurSel() == this; }

bool CMFCPropertyGridProperty::IsInPlaceEditing() const {
  return m_pWndList && m_pWndList->GetEditedProperty() == this;
}

// In alphabetic mode every non-group row is visible and no group is. In tree mode a row shows only
// when all of its ancestors are expanded. A row that is in no grid is never visible.
bool CMFCPropertyGridProperty::IsVisible() const {
  if (!m_pWndList) return false;
  if (m_pWndList->IsAlphabeticMode()) return !m_isGroup;
  for (auto* p = m_pParent; p; p = p->m_pParent) {
    if (!p->m_expanded) return false;
  }
  return true;
}

// Rectangles come from the grid and are null when the row has no grid or is not on screen.
QRect CMFCPropertyGridProperty::GetRect() const { return m_pWndList ? m_pWndList->RowRectOf(this) : QRect(); }
QRect CMFCPropertyGridProperty::GetNameRect() const { return m_pWndList ? m_pWndList->NameRectOf(this) : QRect(); }
QRect CMFCPropertyGridProperty::GetValueRect() const { return m_pWndList ? m_pWndList->ValueRectOf(this) : QRect(); }
QRect CMFCPropertyGridProperty::GetButtonRect() const { return m_pWndList ? m_pWndList->ButtonRectOf(this) : QRect(); }

void CMFCPropertyGridProperty::Redraw() {
  if (m_pWndList) m_pWndList->RedrawProperty(this);
}

void CMFCPropertyGridProperty::OnDrawName(QPainter& dc, const QRect& rect) {
  if (IsSelected() && !m_isGroup) {
    // The in-place editor takes focus away from the grid, so an open editor still counts as
    // focused for the highlight colour.
    const bool focused = m_pWndList->hasFocus() || m_pWndList->GetInPlaceEdit() != nullptr;
    const QPalette& pal = m_pWndList->palette();
    dc.fillRect(rect.adjusted(0, 1, 0, 0), focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Midlight));
    dc.setPen(focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
  }
  DrawCellText(dc, rect, m_name);
}

void CMFCPropertyGridProperty::OnDrawValue(QPainter& dc, const QRect& rect) {
  // Modified values are drawn bold only while the grid marks modified properties. The font change
  // stays inside the save and restore that DrawRow places around this call.
  if (m_pWndList && m_pWndList->IsMarkModifiedProperties() && m_modified) dc.setFont(BoldOf(dc.font()));
  DrawCellText(dc, rect, m_value);
}

// Draws a style push button reading "...", sunken while ClickButtonOf holds this row as
// m_pPressedButton and raised otherwise. The row must be in a grid, because m_pWndList is used
// without a check.
void CMFCPropertyGridProperty::OnDrawButton(QPainter& dc, const QRect& rect) {
  QWidget* grid = m_pWndList;
  QStyleOptionButton option;
  option.initFrom(grid);
  option.rect = rect;
  option.text = QStringLiteral("...");
  option.state &= ~QStyle::State_HasFocus;
  option.state |= (m_pWndList->m_pPressedButton == this) ? QStyle::State_Sunken : QStyle::State_Raised;
  grid->style()->drawControl(QStyle::CE_PushButton, &option, &dc, grid);
}

// Copies the editor's text into the value, then recomputes the modified flag. Returns false when
// no editor is open, and EndEditItem then keeps the edit open.
bool CMFCPropertyGridProperty::OnUpdateValue() {
  if (!m_pWndList || !m_pWndList->GetInPlaceEdit()) return false;
  const std::u16string text = Utf16FromQString(m_pWndList->GetInPlaceEdit()->text());
  if (text != m_value) SetValue(text);
  SetModifiedFlag();
  return true;
}

// Runs after a commit or a cancel, before the editor is removed. EndEditItem ignores its result.
bool CMFCPropertyGridProperty::OnEndEdit() { return true; }

// The base row does nothing when its button is clicked.
void CMFCPropertyGridProperty::OnClickButton(const QPoint&) {}

// ---------------------------------------------------------------------------------------------------------------
// The grid

CMFCPropertyGridCtrl::CMFCPropertyGridCtrl(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  m_scroll = new QScrollBar(Qt::Vertical, this);
  m_scroll->setFocusPolicy(Qt::NoFocus);
  m_scroll->hide();
  // Scroll bar moves set m_topRow. Any open edit is committed first, since its editor sits over
  // the old row position.
  QObject::connect(m_scroll, &QScrollBar::valueChanged, this, [this](int value) {
    if (value == m_topRow) return;
    m_topRow = value;
    if (m_pEdited) EndEditItem(true);
    update();
  });
  AdjustLayout();
}

CMFCPropertyGridCtrl::~CMFCPropertyGridCtrl() {
  // Stops this grid from filtering the editor's events while the grid is torn down.
  if (m_edit) m_edit->removeEventFilter(this);
  m_pEdited = nullptr;
  m_pSel = nullptr;
  // Rows are destroyed with the grid; they must not call back into it.
  for (auto& prop : m_props) prop->SetOwnerList(nullptr);
  m_props.clear();
}

// Applies the window-style bits. WS_BORDER gives the one-pixel margin that paintEvent outlines,
// WS_TABSTOP decides keyboard focus, and WS_VISIBLE decides the starting visibility. Always
// returns true.
bool CMFCPropertyGridCtrl::Create(DWORD style, const QRect& rect, QWidget* parent, UINT id) {
  setParent(parent);
  SetDlgItemId(this, id);
  m_border = (style & WS_BORDER) != 0;
  setContentsMargins(m_border ? QMargins(1, 1, 1, 1) : QMargins());
  setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  setGeometry(rect);
  AdjustLayout();
  setVisible((style & WS_VISIBLE) != 0);
  return true;
}

// Accepts only a row with no parent and no grid. Returns its top-level index, or -1 when refused.
int CMFCPropertyGridCtrl::AddProperty(CMFCPropertyGridProperty* prop, bool redraw, bool adjustLayout) {
  if (!prop || prop->m_pParent || prop->m_pWndList) return -1;
  prop->SetOwnerList(this);
  m_props.emplace_back(prop);
  InvalidateRows();
  if (adjustLayout) AdjustLayout();
  if (redraw) update();
  return GetPropertyCount() - 1;
}

CMFCPropertyGridProperty* CMFCPropertyGridCtrl::GetProperty(int index) const {
  if (index < 0 || index >= GetPropertyCount()) return nullptr;
  return m_props[static_cast<size_t>(index)].get();
}

// Cancels the edit before freeing the rows it points at. Each row is detached first, so its
// destructor does not call PropertyRemoved.
void CMFCPropertyGridCtrl::RemoveAll() {
  if (m_pEdited) EndEditItem(false);
  m_pSel = nullptr;
  for (auto& prop : m_props) prop->SetOwnerList(nullptr);
  m_props.clear();
  m_topRow = 0;
  InvalidateRows();
  AdjustLayout();
  update();
}

// Called from a row's destructor; it clears every pointer that refers to that row. deleteLater
// leaves freeing the editor to the event loop.
void CMFCPropertyGridCtrl::PropertyRemoved(CMFCPropertyGridProperty* prop) {
  if (m_pSel == prop) m_pSel = nullptr;
  if (m_pEdited == prop) {
    m_pEdited = nullptr;
    if (m_edit) {
      m_edit->removeEventFilter(this);
      m_edit->hide();
      m_edit->deleteLater();
      m_edit = nullptr;
    }
  }
  if (m_pPressedButton == prop) m_pPressedButton = nullptr;
  InvalidateRows();
}

void CMFCPropertyGridCtrl::EnableHeaderCtrl(bool enable, const std::u16string& leftColumn,
                                            const std::u16string& rightColumn) {
  m_header = enable;
  m_headerLeft = leftColumn;
  m_headerRight = rightColumn;
  AdjustLayout();
}

void CMFCPropertyGridCtrl::EnableDescriptionArea(bool enable) {
  m_descriptionArea = enable;
  AdjustLayout();
}

// Keeps at least one row. Resetting the height makes AdjustLayout recompute it from the row count.
void CMFCPropertyGridCtrl::SetDescriptionRows(int rows) {
  m_descriptionRows = std::max(1, rows);
  m_descriptionHeight = 0;
  AdjustLayout();
}

void CMFCPropertyGridCtrl::SetVSDotNetLook(bool set) {
  m_dotNetLook = set;
  update();
}

void CMFCPropertyGridCtrl::MarkModifiedProperties(bool mark, bool redraw) {
  m_markModified = mark;
  if (redraw) update();
}

// Commits any edit first, since the row list is rebuilt. A selected group is dropped because
// groups get no row in alphabetic mode.
void CMFCPropertyGridCtrl::SetAlphabeticMode(bool set) {
  if (m_alphabetic == set) return;
  if (m_pEdited) EndEditItem(true);
  m_alphabetic = set;
  if (m_pSel && !m_pSel->IsVisible()) m_pSel = nullptr;
  InvalidateRows();
  m_topRow = 0;
  AdjustLayout();
  update();
}

// Rebuilds only when dirty. Both modes walk the tree depth first with a stack, pushing children in
// reverse so they pop in stored order. Alphabetic mode takes every non-group row at any depth,
// even under collapsed groups, then sorts case-insensitively; the stable sort keeps equal names in
// tree order. Tree mode lists groups too and descends only into expanded ones.
const std::vector<CMFCPropertyGridProperty*>& CMFCPropertyGridCtrl::Rows() const {
  if (!m_rowsDirty) return m_rows;
  m_rows.clear();
  if (m_alphabetic) {
    std::vector<CMFCPropertyGridProperty*> stack;
    for (auto it = m_props.rbegin(); it != m_props.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
      CMFCPropertyGridProperty* p = stack.back();
      stack.pop_back();
      if (!p->IsGroup()) m_rows.push_back(p);
      for (auto it = p->m_children.rbegin(); it != p->m_children.rend(); ++it) stack.push_back(it->get());
    }
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const auto* a, const auto* b) {
      return QStringFromUtf16(a->GetName()).compare(QStringFromUtf16(b->GetName()), Qt::CaseInsensitive) < 0;
    });
  } else {
    std::vector<CMFCPropertyGridProperty*> stack;
    for (auto it = m_props.rbegin(); it != m_props.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
      CMFCPropertyGridProperty* p = stack.back();
      stack.pop_back();
      m_rows.push_back(p);
      if (p->IsGroup() && p->IsExpanded()) {
        for (auto it = p->m_children.rbegin(); it != p->m_children.rend(); ++it) stack.push_back(it->get());
      }
    }
  }
  m_rowsDirty = false;
  return m_rows;
}

// Searches the row list linearly. Returns -1 for a hidden row or a row of another grid.
int CMFCPropertyGridCtrl::RowIndex(const CMFCPropertyGridProperty* prop) const {
  const auto& rows = Rows();
  auto it = std::find(rows.begin(), rows.end(), prop);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// The header is one row tall plus 4 pixels.
QRect CMFCPropertyGridCtrl::GetHeaderRect() const {
  const QRect content = contentsRect();
  return m_header ? QRect(content.left(), content.top(), content.width(), m_rowHeight + 4) : QRect();
}

QRect CMFCPropertyGridCtrl::GetDescriptionRect() const {
  if (!m_descriptionArea) return QRect();
  const QRect content = contentsRect();
  return QRect(content.left(), content.bottom() + 1 - m_descriptionHeight, content.width(), m_descriptionHeight);
}

// The list spans from below the header to above the description area and its splitter gap, and
// loses the scroll bar's width while the bar is shown. Width and height are clamped at zero.
QRect CMFCPropertyGridCtrl::GetListRect() const {
  const QRect content = contentsRect();
  const int top = content.top() + (m_header ? GetHeaderRect().height() : 0);
  int bottom = content.bottom() + 1;
  if (m_descriptionArea) bottom -= m_descriptionHeight + kSplitterGap;
  int right = content.right() + 1;
  if (m_scroll->isVisible()) right -= m_scroll->width();
  return QRect(content.left(), top, std::max(0, right - content.left()), std::max(0, bottom - top));
}

// At least 1, even when the list is shorter than a single row.
int CMFCPropertyGridCtrl::GetVisibleRowCount() const {
  return m_rowHeight > 0 ? std::max(1, GetListRect().height() / m_rowHeight) : 1;
}

int CMFCPropertyGridCtrl::Divider() const { return GetListRect().left() + m_leftColumnWidth; }

// Rows above m_topRow get negative offsets; RowRectOf filters those out.
QRect CMFCPropertyGridCtrl::RowRect(int row) const {
  const QRect list = GetListRect();
  return QRect(list.left(), list.top() + (row - m_topRow) * m_rowHeight, list.width(), m_rowHeight);
}

// Null when the row is not listed, is scrolled above the top, or starts below the list. A partly
// visible last row still gets a rectangle.
QRect CMFCPropertyGridCtrl::RowRectOf(const CMFCPropertyGridProperty* prop) const {
  const int row = RowIndex(prop);
  if (row < 0 || row < m_topRow) return QRect();
  const QRect rect = RowRect(row);
  if (rect.top() >= GetListRect().bottom() + 1) return QRect();
  return rect;
}

// Group names start after the gutter and run the full width. In tree mode other rows indent one
// gutter per ancestor, with a minimum of one, so a top-level row and a child of a top-level group
// both indent one gutter. In alphabetic mode every row indents one gutter. Names end at the
// divider.
QRect CMFCPropertyGridCtrl::NameRectOf(const CMFCPropertyGridProperty* prop) const {
  const QRect row = RowRectOf(prop);
  if (row.isNull()) return QRect();
  if (prop->IsGroup()) return QRect(row.left() + Gutter(), row.top(), row.width() - Gutter(), row.height());
  int depth = 1;
  if (!m_alphabetic) {
    depth = 0;
    for (auto* p = prop->GetParent(); p; p = p->GetParent()) ++depth;
    depth = std::max(depth, 1);
  }
  const int left = row.left() + Gutter() * depth;
  return QRect(left, row.top(), std::max(0, Divider() - left), row.height());
}

// Values start one pixel right of the divider line and run to the row's right edge. Groups have no
// value cell.
QRect CMFCPropertyGridCtrl::ValueRectOf(const CMFCPropertyGridProperty* prop) const {
  const QRect row = RowRectOf(prop);
  if (row.isNull() || prop->IsGroup()) return QRect();
  const int left = Divider() + 1;
  return QRect(left, row.top(), std::max(0, row.right() + 1 - left), row.height());
}

// The button is square at row height, or as narrow as the value cell when that is smaller. It sits
// at the right end of the cell, below the row's top pixel.
QRect CMFCPropertyGridCtrl::ButtonRectOf(const CMFCPropertyGridProperty* prop) const {
  const QRect value = ValueRectOf(prop);
  if (value.isNull() || !prop->HasButton()) return QRect();
  const int width = std::min(m_rowHeight, value.width());
  return QRect(value.right() + 1 - width, value.top() + 1, width, value.height() - 1);
}

// The editor covers the value cell left of any button, inset by kTextMargin - 1 on the left and
// one pixel at top and bottom.
QRect CMFCPropertyGridCtrl::EditRectOf(const CMFCPropertyGridProperty* prop) const {
  QRect value = ValueRectOf(prop);
  if (value.isNull()) return QRect();
  const QRect button = ButtonRectOf(prop);
  if (!button.isNull()) value.setRight(button.left() - 1);
  return value.adjusted(kTextMargin - 1, 1, 0, -1);
}

// The row comes from the vertical offset divided by the row height. With 20-pixel rows, m_topRow 5
// and a point 47 pixels below the list top, the row is 5 + 47/20 = 7. Areas are tested in order:
// gutter, name side of the divider (all of a group), button, then value.
CMFCPropertyGridProperty* CMFCPropertyGridCtrl::HitTest(const QPoint& point, ClickArea* area) const {
  if (area) *area = ClickNone;
  if (m_descriptionArea && GetDescriptionRect().contains(point)) {
    if (area) *area = ClickDescription;
    return nullptr;
  }
  const QRect list = GetListRect();
  if (!list.contains(point)) return nullptr;
  const int row = m_topRow + (point.y() - list.top()) / m_rowHeight;
  const auto& rows = Rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
  CMFCPropertyGridProperty* prop = rows[static_cast<size_t>(row)];
  if (area) {
    if (point.x() < list.left() + Gutter()) {
      *area = prop->IsGroup() ? ClickExpandBox : ClickName;
    } else if (prop->IsGroup() || point.x() < Divider()) {
      *area = ClickName;
    } else if (ButtonRectOf(prop).contains(point)) {
      *area = ClickButton;
    } else {
      *area = ClickValue;
    }
  }
  return prop;
}

QColor CMFCPropertyGridCtrl::GroupBackground() const {
  return m_dotNetLook ? palette().color(QPalette::Button) : palette().color(QPalette::Base);
}

QColor CMFCPropertyGridCtrl::LineColor() const {
  return m_dotNetLook ? palette().color(QPalette::Button) : palette().color(QPalette::Mid);
}

// Clamps the width between the gutter plus 10 and the list width minus a row height minus 10; with
// a 300-pixel list and 20-pixel rows the maximum is 270. Setting the width stops AdjustLayout from
// re-halving the list, and the open editor follows the divider.
void CMFCPropertyGridCtrl::SetLeftColumnWidth(int width) {
  const QRect list = GetListRect();
  m_leftColumnWidth = std::clamp(width, Gutter() + 10, std::max(Gutter() + 10, list.width() - m_rowHeight - 10));
  m_leftColumnSet = true;
  if (m_edit && m_pEdited) m_edit->setGeometry(EditRectOf(m_pEdited));
  update();
}

// Order matters. The row and description heights come first, then UpdateScrollBar decides whether
// the bar shows, and only then is the list width, which excludes a shown bar, used for the column
// split.
void CMFCPropertyGridCtrl::AdjustLayout() {
  const QFontMetrics metrics(font());
  m_rowHeight = metrics.height() + 5;
  // A height of 0 means unset, and it becomes the row count times the line height plus 8.
  if (m_descriptionHeight <= 0) m_descriptionHeight = m_descriptionRows * metrics.height() + 8;
  const QRect content = contentsRect();
  if (m_descriptionArea) {
    // Keep at least a few rows for the list.
    const int maxDescription =
        std::max(metrics.height() + 8, content.height() - GetHeaderRect().height() - 3 * m_rowHeight - kSplitterGap);
    // With 300 pixels of content, no header, 20-pixel rows and the 3-pixel gap, the description
    // may take at most 300 - 60 - 3 = 237 pixels, and never less than one line plus 8.
    m_descriptionHeight = std::min(m_descriptionHeight, maxDescription);
  }
  UpdateScrollBar();
  const QRect list = GetListRect();
  // Until a width is set explicitly, the split is half the list width, recomputed on every layout.
  if (!m_leftColumnSet) m_leftColumnWidth = list.width() / 2;
  m_leftColumnWidth = std::min(m_leftColumnWidth, std::max(Gutter() + 10, list.width() - m_rowHeight - 10));
  if (m_edit && m_pEdited) {
    const QRect rect = EditRectOf(m_pEdited);
    // An editor whose row has scrolled out or been hidden is committed and closed.
    if (rect.isNull()) EndEditItem(true);
    else m_edit->setGeometry(rect);
  }
  update();
}

// The list height is computed here directly, because GetListRect narrows for the bar being
// decided. With 25 rows and 10 that fit, the bar shows with range 0..15 and page step 10.
void CMFCPropertyGridCtrl::UpdateScrollBar() {
  const QRect content = contentsRect();
  const int total = static_cast<int>(Rows().size());
  // Decide visibility on the list height, which does not depend on the scroll bar.
  const int listTop = content.top() + (m_header ? m_rowHeight + 4 : 0);
  int listBottom = content.bottom() + 1;
  if (m_descriptionArea) listBottom -= m_descriptionHeight + kSplitterGap;
  const int fit = m_rowHeight > 0 ? std::max(1, (listBottom - listTop) / m_rowHeight) : 1;
  const int maxTop = std::max(0, total - fit);
  const bool needed = total > fit;
  const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
  m_scroll->setGeometry(content.right() + 1 - width, listTop, width, std::max(0, listBottom - listTop));
  m_scroll->setVisible(needed);
  // Signals are blocked so that changing the range and value does not run the valueChanged
  // handler, which would end an edit.
  const bool blocked = m_scroll->blockSignals(true);
  m_scroll->setRange(0, maxTop);
  m_scroll->setPageStep(fit);
  m_scroll->setSingleStep(1);
  // Clamping keeps the top row valid after rows are removed or collapsed.
  m_topRow = std::clamp(m_topRow, 0, maxTop);
  m_scroll->setValue(m_topRow);
  m_scroll->blockSignals(blocked);
}

// Clamped to the range 0 through row count minus visible rows. The bar is moved with signals
// blocked because m_topRow is already set here.
void CMFCPropertyGridCtrl::SetTopRow(int row) {
  const int maxTop = std::max(0, static_cast<int>(Rows().size()) - GetVisibleRowCount());
  row = std::clamp(row, 0, maxTop);
  if (row == m_topRow) return;
  if (m_pEdited) EndEditItem(true);
  m_topRow = row;
  const bool blocked = m_scroll->blockSignals(true);
  m_scroll->setValue(row);
  m_scroll->blockSignals(blocked);
  update();
}

// Ignores rows of other grids. Selecting a different row commits an edit that is open on another
// row.
void CMFCPropertyGridCtrl::SetCurSel(CMFCPropertyGridProperty* prop, bool redraw) {
  if (prop == m_pSel) return;
  if (prop && prop->GetGrid() != this) return;
  if (m_pEdited && m_pEdited != prop) EndEditItem(true);
  m_pSel = prop;
  if (redraw) update();
}

// In tree mode, collapsed ancestors can be expanded first so the row gets an index. Then it
// scrolls as little as needed. With 10 rows fitting and a top of 0, row 12 calls SetTopRow(3) so
// the row lands at the bottom.
void CMFCPropertyGridCtrl::EnsureVisible(CMFCPropertyGridProperty* prop, bool expandParent) {
  if (!prop || prop->GetGrid() != this) return;
  if (expandParent && !m_alphabetic) {
    for (auto* p = prop->GetParent(); p; p = p->GetParent()) {
      if (!p->IsExpanded()) p->Expand(true);
    }
  }
  const int row = RowIndex(prop);
  if (row < 0) return;
  const int fit = GetVisibleRowCount();
  if (row < m_topRow) {
    SetTopRow(row);
  } else if (row >= m_topRow + fit) {
    SetTopRow(row - fit + 1);
  }
}

// Sets the flags directly instead of through Expand, so the grid updates once at the end. The edit
// is committed only if its row became hidden.
void CMFCPropertyGridCtrl::ExpandAll(bool expand) {
  std::vector<CMFCPropertyGridProperty*> stack;
  for (auto& p : m_props) stack.push_back(p.get());
  while (!stack.empty()) {
    CMFCPropertyGridProperty* p = stack.back();
    stack.pop_back();
    if (p->IsGroup()) p->m_expanded = expand;
    for (auto& c : p->m_children) stack.push_back(c.get());
  }
  if (m_pEdited && !m_pEdited->IsVisible()) EndEditItem(true);
  InvalidateRows();
  UpdateScrollBar();
  update();
}

void CMFCPropertyGridCtrl::ToggleExpand(CMFCPropertyGridProperty* prop) {
  if (prop && prop->IsGroup()) prop->Expand(!prop->IsExpanded());
}

// With no selection, or a selection not in the list, the first row is chosen whatever the delta.
// Otherwise the move is clamped to the first and last rows.
void CMFCPropertyGridCtrl::MoveSelection(int delta) {
  const auto& rows = Rows();
  if (rows.empty()) return;
  int row = m_pSel ? RowIndex(m_pSel) : -1;
  row = row < 0 ? 0 : std::clamp(row + delta, 0, static_cast<int>(rows.size()) - 1);
  CMFCPropertyGridProperty* next = rows[static_cast<size_t>(row)];
  SetCurSel(next);
  EnsureVisible(next);
}

// Refuses groups, read-only rows, hidden rows and rows of other grids. An edit open on another row
// must commit first; if its text is rejected, the new edit does not start. The editor is a
// frameless QLineEdit child placed over the value cell and watched by eventFilter.
bool CMFCPropertyGridCtrl::EditItem(CMFCPropertyGridProperty* prop) {
  if (!prop || prop->GetGrid() != this || prop->IsGroup() || !prop->IsAllowEdit() || !prop->IsVisible()) return false;
  if (m_pEdited == prop) return true;
  if (m_pEdited && !EndEditItem(true)) return false;
  SetCurSel(prop);
  EnsureVisible(prop);
  // Set only after scrolling, because SetTopRow ends whatever edit is open.
  m_pEdited = prop;
  auto* edit = new QLineEdit(this);
  edit->setFrame(false);
  edit->setFont(font());
  edit->setText(QStringFromUtf16(prop->GetValue()));
  edit->setGeometry(EditRectOf(prop));
  edit->installEventFilter(this);
  m_edit = edit;
  edit->show();
  edit->setFocus(Qt::MouseFocusReason);
  edit->selectAll();
  update();
  return true;
}

// m_ending blocks reentry: hiding the focused editor sends a FocusOut that eventFilter would
// otherwise turn into a second EndEditItem. Returns false and leaves the edit open when
// OnUpdateValue rejects the text. A cancel skips OnUpdateValue, so the value is left unchanged.
bool CMFCPropertyGridCtrl::EndEditItem(bool updateData) {
  if (!m_pEdited || m_ending) return false;
  m_ending = true;
  CMFCPropertyGridProperty* prop = m_pEdited;
  if (updateData && !prop->OnUpdateValue()) {
    m_ending = false;
    return false;
  }
  prop->OnEndEdit();
  m_pEdited = nullptr;
  if (QLineEdit* edit = m_edit) {
    m_edit = nullptr;
    edit->removeEventFilter(this);
    const bool hadFocus = edit->hasFocus();
    edit->hide();
    edit->deleteLater();
    // Focus returns to the grid only if the editor had it, so a click elsewhere keeps its focus.
    if (hadFocus) setFocus(Qt::OtherFocusReason);
  }
  m_ending = false;
  update();
  return true;
}

void CMFCPropertyGridCtrl::RedrawProperty(const CMFCPropertyGridProperty*) {
  // Rows are cheap to paint; one repaint covers the row and the description area together.
  update();
}

// Joins the name and the description with a newline. Empty when nothing is selected.
std::u16string CMFCPropertyGridCtrl::GetDescriptionText() const {
  if (!m_pSel) return {};
  return m_pSel->GetName() + u"\n" + m_pSel->GetDescription();
}

// repaint draws the sunken button at once, before OnClickButton runs. The QPointer check keeps the
// grid from touching its members if it was destroyed during that call.
void CMFCPropertyGridCtrl::ClickButtonOf(CMFCPropertyGridProperty* prop) {
  if (!prop || !prop->HasButton()) return;
  const QRect button = ButtonRectOf(prop);
  if (button.isNull()) return;
  m_pPressedButton = prop;
  repaint(button);
  QPointer<CMFCPropertyGridCtrl> alive(this);
  prop->OnClickButton(button.center());
  if (!alive) return;
  m_pPressedButton = nullptr;
  update();
}

// ---------------------------------------------------------------------------------------------------------------
// Painting

void CMFCPropertyGridCtrl::DrawHeader(QPainter& p) {
  // Two sections split at the divider: the left column starts at the header's left edge, and the
  // right column runs to its right edge.
  const QRect header = GetHeaderRect();
  const int divider = Divider();
  const struct {
    QRect rect;
    const std::u16string* text;
    QStyleOptionHeader::SectionPosition position;
  } sections[] = {
      {QRect(header.left(), header.top(), divider - header.left(), header.height()), &m_headerLeft,
       QStyleOptionHeader::Beginning},
      {QRect(divider, header.top(), header.right() + 1 - divider, header.height()), &m_headerRight,
       QStyleOptionHeader::End},
  };
  for (const auto& section : sections) {
    QStyleOptionHeader option;
    option.initFrom(this);
    option.state = QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_Horizontal;
    option.rect = section.rect;
    option.section = section.position == QStyleOptionHeader::Beginning ? 0 : 1;
    option.position = section.position;
    option.orientation = Qt::Horizontal;
    option.text = QStringFromUtf16(*section.text);
    option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    style()->drawControl(QStyle::CE_Header, &option, &p, this);
  }
}

// A 9-pixel box centred in the gutter. The horizontal bar is always drawn, and a vertical bar is
// added when the group is collapsed, making a plus.
void CMFCPropertyGridCtrl::DrawExpandBox(QPainter& p, const QRect& rect, bool expanded) {
  const int size = 9;
  const QRect box(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2, size - 1, size - 1);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(box, palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Dark));
  p.drawRect(box);
  p.setPen(palette().color(QPalette::WindowText));
  const int cy = box.top() + box.height() / 2;
  const int cx = box.left() + box.width() / 2;
  p.drawLine(box.left() + 2, cy, box.right() - 2, cy);
  if (!expanded) p.drawLine(cx, box.top() + 2, cx, box.bottom() - 2);
  p.restore();
}

// Groups fill the whole row, draw the expand box in the gutter, and draw a bold name whose
// highlight is only as wide as the text plus margins. Other rows fill the gutter and indentation
// with the group colour and the rest with the base colour, then draw the name, value and button,
// each clipped to its own cell.
void CMFCPropertyGridCtrl::DrawRow(QPainter& p, CMFCPropertyGridProperty* prop, const QRect& rect) {
  const QPalette& pal = palette();
  const QColor text = pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
  if (prop->IsGroup()) {
    p.fillRect(rect, GroupBackground());
    DrawExpandBox(p, QRect(rect.left(), rect.top(), Gutter(), rect.height()), prop->IsExpanded());
    QRect name(rect.left() + Gutter(), rect.top(), rect.width() - Gutter(), rect.height());
    p.setFont(BoldOf(font()));
    p.setPen(text);
    if (prop->IsSelected()) {
      const QFontMetrics metrics(p.font());
      const int width =
          std::min(name.width(), metrics.horizontalAdvance(QStringFromUtf16(prop->GetName())) + 2 * kTextMargin);
      const bool focused = hasFocus();
      p.fillRect(QRect(name.left(), name.top() + 1, width, name.height() - 2),
                 focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Midlight));
      if (focused) p.setPen(pal.color(QPalette::HighlightedText));
    }
    p.save();
    p.setClipRect(name);
    prop->OnDrawName(p, name);
    p.restore();
    p.setPen(LineColor());
    p.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    return;
  }

  const QRect nameRect = NameRectOf(prop);
  const QRect valueRect = ValueRectOf(prop);
  // Gutter and indentation.
  p.fillRect(QRect(rect.left(), rect.top(), nameRect.left() - rect.left(), rect.height()), GroupBackground());
  p.fillRect(QRect(nameRect.left(), rect.top(), rect.right() + 1 - nameRect.left(), rect.height()),
             pal.color(QPalette::Base));

  p.save();
  p.setClipRect(nameRect);
  p.setFont(font());
  p.setPen(text);
  prop->OnDrawName(p, nameRect);
  p.restore();

  QRect valueText = valueRect;
  const QRect button = ButtonRectOf(prop);
  if (!button.isNull()) valueText.setRight(button.left() - 1);
  // The edited row skips its value text, because the editor covers that cell.
  if (prop != m_pEdited) {
    p.save();
    p.setClipRect(valueText);
    p.setFont(font());
    p.setPen(text);
    prop->OnDrawValue(p, valueText);
    p.restore();
  }
  if (!button.isNull()) {
    p.save();
    p.setClipRect(button);
    p.setFont(font());
    prop->OnDrawButton(p, button);
    p.restore();
  }
  // The bottom line starts at the name so the gutter stays unbroken, and the divider line crosses
  // the whole row.
  p.setPen(LineColor());
  p.drawLine(nameRect.left(), rect.bottom(), rect.right(), rect.bottom());
  p.drawLine(Divider(), rect.top(), Divider(), rect.bottom());
}

// Shows the name bold on one elided line, then the description word-wrapped and clipped to the
// space left below it.
void CMFCPropertyGridCtrl::DrawDescription(QPainter& p) {
  const QRect area = GetDescriptionRect();
  const QPalette& pal = palette();
  p.fillRect(area, GroupBackground());
  p.setPen(pal.color(QPalette::Mid));
  p.drawRect(area.adjusted(0, 0, -1, -1));
  if (!m_pSel) return;
  const QRect inner = area.adjusted(kTextMargin + 1, 3, -kTextMargin - 1, -3);
  const QFontMetrics metrics(font());
  p.setPen(pal.color(QPalette::WindowText));
  p.setFont(BoldOf(font()));
  const QRect nameLine(inner.left(), inner.top(), inner.width(), metrics.height());
  p.drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(p.font()).elidedText(QStringFromUtf16(m_pSel->GetName()), Qt::ElideRight, inner.width()));
  p.setFont(font());
  const QRect body(inner.left(), nameLine.bottom() + 1, inner.width(), inner.bottom() - nameLine.bottom());
  p.save();
  p.setClipRect(body);
  p.drawText(body, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QStringFromUtf16(m_pSel->GetDescription()));
  p.restore();
}

// Paints back to front: border, content background, header, rows from m_topRow, then the
// description area. One row beyond those that fit is drawn so a partly visible last row shows, and
// the list clip keeps it out of the description area.
void CMFCPropertyGridCtrl::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  if (m_border) {
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  const QRect content = contentsRect();
  p.setClipRect(content);
  p.fillRect(content, palette().color(QPalette::Window));
  if (m_header) DrawHeader(p);

  const QRect list = GetListRect();
  p.fillRect(list, palette().color(QPalette::Base));
  const auto& rows = Rows();
  const int last = std::min(static_cast<int>(rows.size()), m_topRow + GetVisibleRowCount() + 1);
  p.save();
  p.setClipRect(list.intersected(content));
  int y = list.top();
  for (int row = m_topRow; row < last; ++row) {
    const QRect rect = RowRect(row);
    DrawRow(p, rows[static_cast<size_t>(row)], rect);
    y = rect.bottom() + 1;
  }
  // In the dotNet look, the gutter colour continues below the last row.
  if (y <= list.bottom() && m_dotNetLook) {
    p.fillRect(QRect(list.left(), y, Gutter(), list.bottom() + 1 - y), GroupBackground());
  }
  p.restore();
  if (m_descriptionArea) DrawDescription(p);
}

// ---------------------------------------------------------------------------------------------------------------
// Input

void CMFCPropertyGridCtrl::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  AdjustLayout();
}

// Any left press first commits an open edit. Then these are checked in turn: the header divider
// within 3 pixels starts a column drag, the gap just above the description starts a height drag,
// and a value press within 2 pixels of the divider starts a column drag. Otherwise the row is
// selected and acted on by area.
void CMFCPropertyGridCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  if (m_pEdited) EndEditItem(true);
  if (m_header && GetHeaderRect().contains(point) && std::abs(point.x() - Divider()) <= 3) {
    m_drag = Drag::Divider;
    return;
  }
  if (m_descriptionArea) {
    const int top = GetDescriptionRect().top();
    if (point.y() >= top - kSplitterGap && point.y() < top) {
      m_drag = Drag::Description;
      return;
    }
  }
  ClickArea area = ClickNone;
  CMFCPropertyGridProperty* prop = HitTest(point, &area);
  if (!prop) return;
  if (!prop->IsGroup() && area == ClickValue && std::abs(point.x() - Divider()) <= 2) {
    m_drag = Drag::Divider;
    return;
  }
  SetCurSel(prop);
  switch (area) {
    case ClickExpandBox: ToggleExpand(prop); break;
    case ClickButton: ClickButtonOf(prop); break;
    case ClickValue:
      if (prop->IsAllowEdit()) EditItem(prop);
      break;
    default: break;
  }
}

// The press has already run by this point. The double-click adds toggling a group from any area,
// editing from the name cell, and another button action.
void CMFCPropertyGridCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  ClickArea area = ClickNone;
  CMFCPropertyGridProperty* prop = HitTest(point, &area);
  if (!prop) return;
  if (prop->IsGroup()) {
    ToggleExpand(prop);
  } else if (area == ClickName && prop->IsAllowEdit()) {
    EditItem(prop);
  } else if (area == ClickButton) {
    ClickButtonOf(prop);
  }
}

// While dragging, the column follows the pointer's x, and the description height becomes the
// distance from the pointer to the content bottom, with a minimum of one line plus 8. Without a
// drag, only the cursor shape changes to show what a press would drag.
void CMFCPropertyGridCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (m_drag == Drag::Divider) {
    SetLeftColumnWidth(point.x() - GetListRect().left());
    return;
  }
  if (m_drag == Drag::Description) {
    const QRect content = contentsRect();
    m_descriptionHeight = std::max(QFontMetrics(font()).height() + 8, content.bottom() + 1 - point.y() - 1);
    AdjustLayout();
    return;
  }
  const bool overDivider =
      (GetListRect().contains(point) || GetHeaderRect().contains(point)) && std::abs(point.x() - Divider()) <= 2;
  const int top = GetDescriptionRect().top();
  const bool overSplitter = m_descriptionArea && point.y() >= top - kSplitterGap && point.y() < top;
  if (overDivider) {
    setCursor(Qt::SplitHCursor);
  } else if (overSplitter) {
    setCursor(Qt::SplitVCursor);
  } else {
    unsetCursor();
  }
}

void CMFCPropertyGridCtrl::mouseReleaseEvent(QMouseEvent* event) {
  m_drag = Drag::None;
  QFrame::mouseReleaseEvent(event);
}

void CMFCPropertyGridCtrl::wheelEvent(QWheelEvent* event) {
  // Deltas below 120 truncate to zero and scroll nothing. An upward delta of 240 moves m_topRow 6
  // rows up.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) SetTopRow(m_topRow - steps * kWheelRows);
  event->accept();
}

// Alt+Down and F4 press the selected row's button. Left and Minus collapse an expanded group, or
// else select the parent in tree mode; Right and Plus only expand. A printable key without Ctrl or
// Alt opens the editor and replaces its text with that key.
void CMFCPropertyGridCtrl::keyPressEvent(QKeyEvent* event) {
  CMFCPropertyGridProperty* sel = m_pSel;
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
    if (sel) ClickButtonOf(sel);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up: MoveSelection(-1); return;
    case Qt::Key_Down: MoveSelection(1); return;
    case Qt::Key_PageUp: MoveSelection(-GetVisibleRowCount()); return;
    case Qt::Key_PageDown: MoveSelection(GetVisibleRowCount()); return;
    // Home and End pass the full row count, so the clamp in MoveSelection lands on the first or
    // the last row.
    case Qt::Key_Home: MoveSelection(-static_cast<int>(Rows().size())); return;
    case Qt::Key_End: MoveSelection(static_cast<int>(Rows().size())); return;
    case Qt::Key_Left:
    case Qt::Key_Minus:
      if (sel && sel->IsGroup() && sel->IsExpanded()) {
        sel->Expand(false);
      } else if (sel && sel->GetParent() && !m_alphabetic) {
        SetCurSel(sel->GetParent());
        EnsureVisible(sel->GetParent());
      }
      return;
    case Qt::Key_Right:
    case Qt::Key_Plus:
      if (sel && sel->IsGroup() && !sel->IsExpanded()) sel->Expand(true);
      return;
    case Qt::Key_F2:
      if (sel) EditItem(sel);
      return;
    case Qt::Key_F4:
      if (sel) ClickButtonOf(sel);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (sel && sel->IsGroup()) {
        ToggleExpand(sel);
        return;
      }
      if (sel && EditItem(sel)) return;
      // Return on a row that cannot be edited, like any unhandled key, falls through to QFrame's
      // handling.
      break;
    default:
      if (sel && !sel->IsGroup() && sel->IsAllowEdit() && !event->text().isEmpty() && event->text().at(0).isPrint() &&
          !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        if (EditItem(sel)) {
          m_edit->setText(event->text());
          return;
        }
      }
      break;
  }
  QFrame::keyPressEvent(event);
}

// Repaints because the selection highlight colour depends on focus.
void CMFCPropertyGridCtrl::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
}

void CMFCPropertyGridCtrl::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

// Handles only the current editor's events. Return commits, Escape cancels, and Up or Down move
// the selection only if the commit succeeded. Losing focus commits unless the focus went to a
// popup or an end is already running. Every event except the handled keys is passed on.
bool CMFCPropertyGridCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_edit.data()) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: EndEditItem(true); return true;
        case Qt::Key_Escape: EndEditItem(false); return true;
        case Qt::Key_Up:
          if (EndEditItem(true)) MoveSelection(-1);
          return true;
        case Qt::Key_Down:
          if (EndEditItem(true)) MoveSelection(1);
          return true;
        default: break;
      }
      break;
    }
    case QEvent::ShortcutOverride: {
      // The editor keeps Return and Escape from the dialog's default and cancel buttons.
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::FocusOut: {
      auto* focus = static_cast<QFocusEvent*>(event);
      if (focus->reason() != Qt::PopupFocusReason && !m_ending) EndEditItem(true);
      break;
    }
    default: break;
  }
  return QFrame::eventFilter(watched, event);
}

// A font or style change alters the row height. The description height is therefore reset, to be
// recomputed from its row count after the base class applies the change.
bool CMFCPropertyGridCtrl::event(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    const bool result = QFrame::event(event);
    m_descriptionHeight = 0;
    AdjustLayout();
    return result;
  }
  return QFrame::event(event);
}
