/*
 * Shows every non-empty mapping slot of the model as a row in a property grid, grouped by the
 * slot's table. Each row shows its entry's label, or its key when "Display Field Names" is
 * checked, together with its source and a description. The row's button opens the "Mapping" menu
 * with index fields and values appended. The page records that row in m_pPendingRow, and the
 * command that comes back through OnCommand is applied to it. Rows keep raw pointers to the model
 * and the page, so SetModel must be called before OnInitDialog. Leaving the page first ends any
 * edit in progress and then runs the required-field check.
 */
#include "setup/PropertyPageSetupMapping.h"

#include <QPainter>

#include "platform/com/format.h"
#include "platform/ui/menu.h"
#include "resources/qorvena_resources.h"
#include "setup/mapping_sources.h"
#include "setup/required_check.h"

namespace {
constexpr int kGroupCount = 5;
// Indexed by group. OnInitDialog uses a table value from ECM_TPEC to ECM_TBLB directly as an index
// here, and every other table goes to kOtherGroup.
const char16_t* const kGroupTitles[kGroupCount] = {
    u"TPEC - External Dispatch Request",
    u"TBHB - Invoice Header",
    u"TBSB - Invoice Shipment/Order Header",
    u"TBLB - Invoice Lines",
    u"Other Details",
};
constexpr int kOtherGroup = 4;

// Slots run from 0 to kMappingSlots-1; any other value marks a row that is not bound to a slot.
bool IsSlot(int slot) { return slot >= 0 && slot < kMappingSlots; }
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Rows

CMappedProperty::CMappedProperty(CMappingModel* model, CMappedProperty** pendingRow, CPropertyPageSetupMapping* page)
    : CMFCPropertyGridProperty(u"", u"", u"", 0), m_pModel(model), m_ppPendingRow(pendingRow), m_pPage(page) {}

CMappedProperty::~CMappedProperty() {
  // A row that goes away must not stay the target of an open menu's command.
  if (m_ppPendingRow && *m_ppPendingRow == this) *m_ppPendingRow = nullptr;
}

bool CMappedProperty::HasSlot() const { return IsSlot(m_slot); }

// The slot is stored even when it is empty, but false is returned so that the caller discards the
// row. True means the row is bound to a non-empty slot and already shows its content.
bool CMappedProperty::BindSlot(int slot) {
  if (!IsSlot(slot)) return false;
  m_slot = slot;
  if (!m_pModel || m_pModel->Entry(slot).table == ECM_EMPTY_SLOT) return false;
  RefreshRow();
  return true;
}

// Reads the entry again on every call, so it reflects changes that menu commands made to the
// model. Only text constants can be typed into the row; other sources are picked from the menu.
// The description reads "key - type" followed by the help text on the next line.
void CMappedProperty::RefreshRow() {
  if (!HasSlot() || !m_pModel) return;
  const MappingEntry& entry = m_pModel->Entry(m_slot);
  AllowEdit(entry.sourceType == KFX_REL_TEXTCONSTANT);
  const bool keys = m_pPage && m_pPage->IsDisplayFieldNames();
  SetName(keys ? entry.key.Str() : entry.label.Str(), true);
  SetValue(entry.source.Str());
  SetDescription(Format(u"%s - %s\n%s", entry.key, entry.typeText, entry.help));
}

// A row without a model or a slot counts as satisfied, so it never blocks leaving the page.
bool CMappedProperty::IsSatisfied() const {
  if (!m_pModel || !HasSlot()) return true;
  return IsRequiredSatisfied(m_pModel->Entry(m_slot));
}

// The constant starts out empty. Once the row can be edited, the typed text reaches the entry
// through OnEndEdit.
bool CMappedProperty::SetTextConstant() {
  if (!m_pModel || !HasSlot()) return false;
  MapToTextConstant(m_pModel->Entry(m_slot), u"");
  RefreshRow();
  return true;
}

bool CMappedProperty::ClearMapping() {
  if (!m_pModel || !HasSlot()) return false;
  ::ClearMapping(m_pModel->Entry(m_slot));
  RefreshRow();
  return true;
}

QColor CMappedProperty::NameColor() const {
  // Required fields are drawn in kRequiredNameColor, other fields in the grid's text colour, or in
  // black when the row is in no grid.
  if (m_pModel && HasSlot() && m_pModel->Entry(m_slot).required) return QColorFromCOLORREF(kRequiredNameColor);
  return GetGrid() ? GetGrid()->palette().color(QPalette::WindowText) : QColor(Qt::black);
}

void CMappedProperty::OnDrawName(QPainter& dc, const QRect& rect) {
  dc.setPen(NameColor());
  CMFCPropertyGridProperty::OnDrawName(dc, rect);
}

void CMappedProperty::OnDrawValue(QPainter& dc, const QRect& rect) {
  if (GetGrid()) dc.setPen(GetGrid()->palette().color(QPalette::WindowText));
  CMFCPropertyGridProperty::OnDrawValue(dc, rect);
}

bool CMappedProperty::OnEndEdit() {
  if (!HasSlot()) return true;
  // The typed text is stored in the entry before the base class finishes the edit. A row without a
  // slot ends the edit without touching the model.
  if (m_pModel) m_pModel->Entry(m_slot).source = CComBSTR(GetValue());
  return CMFCPropertyGridProperty::OnEndEdit();
}

void CMappedProperty::OnClickButton(const QPoint&) {
  if (!HasSlot() || !m_pModel || !GetGrid()) return;
  const QRect button = GetButtonRect();
  // The menu opens below the button's bottom-left corner, converted to screen coordinates.
  const QPoint at = GetGrid()->mapToGlobal(QPoint(button.left(), button.top() + button.height()));

  CMenu menu;
  // The menu comes from the module selected now, so it holds the "Mapping" popup only while this
  // module's resources are selected.
  if (!menu.LoadMenu(IDR_MAPPING_MENU)) return;
  CMenu* popup = menu.GetSubMenu(0);
  if (!popup) return;
  const MappingEntry& entry = m_pModel->Entry(m_slot);
  // A check mark on an index field means something only when the source is an index field, so any
  // other source passes an empty name.
  AppendIndexFieldMenu(*popup, m_pModel, entry.sourceType == KFX_REL_INDEXFIELD ? entry.source.View() : u"");
  AppendValueMenu(*popup, m_pModel);
  popup->CheckMenuItem(ID_MAPPING_NONE,
                       MF_BYCOMMAND | (entry.sourceType == KFX_REL_UNDEFINED_LINK ? MF_CHECKED : MF_UNCHECKED));
  popup->CheckMenuItem(ID_MAPPING_TEXT_CONSTANT,
                       MF_BYCOMMAND | (entry.sourceType == KFX_REL_TEXTCONSTANT ? MF_CHECKED : MF_UNCHECKED));
  // The row is recorded before the menu is tracked. The page receives the command and applies it
  // to the recorded row.
  if (m_ppPendingRow) *m_ppPendingRow = this;
  popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x(), at.y(), m_pPage, m_pPage);
}

// ---------------------------------------------------------------------------------------------------------------
// The page

CPropertyPageSetupMapping::CPropertyPageSetupMapping()
    : CMFCPropertyPage(IDD_SETUP_MAPPING), m_leaveCheck(&CheckRequiredFields) {}

CPropertyPageSetupMapping::~CPropertyPageSetupMapping() {
  // The rows point back at this page: they go first.
  delete m_pGrid;
  m_pGrid = nullptr;
}

// UpdateData(false) copies m_bDisplayFieldNames to the check box, and UpdateData(true) reads the
// check box back into it.
void CPropertyPageSetupMapping::DoDataExchange(CDataExchange* dx) {
  CMFCPropertyPage::DoDataExchange(dx);
  DDX_Control(dx, IDC_GRID_FRAME, m_wndFrame);
  DDX_Check(dx, IDC_DISPLAY_FIELD_NAMES, m_bDisplayFieldNames);
}

bool CPropertyPageSetupMapping::OnInitDialog() {
  CMFCPropertyPage::OnInitDialog();

  QRect rect;
  QWidget* frame = m_wndFrame ? m_wndFrame : GetDlgItem(IDC_GRID_FRAME);
  if (frame) {
    // The grid covers the frame's rectangle in page coordinates, one pixel smaller on the right
    // and at the bottom. Without a frame the rectangle stays empty.
    rect = QRect(frame->mapTo(this, QPoint(0, 0)), frame->size());
    rect.setRight(rect.right() - 1);
    rect.setBottom(rect.bottom() - 1);
  }
  m_pGrid = new CMFCPropertyGridCtrl();
  m_pGrid->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, rect, this, static_cast<UINT>(-1));
  m_pGrid->EnableHeaderCtrl(true, u"Property", u"Value");
  m_pGrid->EnableDescriptionArea();
  m_pGrid->SetVSDotNetLook();
  m_pGrid->MarkModifiedProperties();
  m_pGrid->SetAlphabeticMode(false);

  // Painting is switched off while rows are added, so the page is not repainted once for each row.
  setUpdatesEnabled(false);
  CMFCPropertyGridProperty* groups[kGroupCount];
  for (int g = 0; g < kGroupCount; ++g) groups[g] = new CMFCPropertyGridProperty(kGroupTitles[g]);
  for (int slot = 0; slot < kMappingSlots; ++slot) {
    // A row is tried for every slot. Rows for empty slots are deleted at once.
    auto* row = new CMappedProperty(m_pModel, &m_pPendingRow, this);
    if (row->BindSlot(slot)) {
      const LONG table = m_pModel->Entry(slot).table;
      groups[table >= ECM_TPEC && table <= ECM_TBLB ? table : kOtherGroup]->AddSubItem(row);
    } else {
      delete row;
    }
  }
  // Groups that received no rows are deleted instead of being shown empty.
  for (CMFCPropertyGridProperty* group : groups) {
    if (group->GetSubItemsCount() > 0) {
      m_pGrid->AddProperty(group, false, false);
    } else {
      delete group;
    }
  }
  setUpdatesEnabled(true);
  m_pGrid->AdjustLayout();
  return true;
}

// Each time the page is shown, the check box is set again from m_bDisplayFieldNames.
bool CPropertyPageSetupMapping::OnSetActive() {
  const bool result = CMFCPropertyPage::OnSetActive();
  if (m_pModel) UpdateData(false);
  return result;
}

bool CPropertyPageSetupMapping::OnKillActive() {
  // A constant still being typed counts: leaving the page (or OK) ends the edit first, whether or not the
  // click that leaves it took the focus away.
  if (m_pGrid && m_pGrid->GetInPlaceEdit()) m_pGrid->EndEditItem(true);
  // m_leaveCheck starts out as CheckRequiredFields. When it returns false, the page stays, and OK
  // does not close the sheet either.
  if (m_leaveCheck && !m_leaveCheck(*this)) return false;
  return CMFCPropertyPage::OnKillActive();
}

bool CPropertyPageSetupMapping::OnCommand(UINT id) {
  // Menu commands arrive here because the page is both the popup's owner and its command target.
  if (id == ID_MAPPING_TEXT_CONSTANT || id == ID_MAPPING_NONE || IsValueCommand(id) || IsIndexFieldCommand(id)) {
    OnMappingCommand(id);
    return true;
  }
  if (id == IDC_DISPLAY_FIELD_NAMES) {
    OnDisplayFieldNames();
    return true;
  }
  return CMFCPropertyPage::OnCommand(id);
}

void CPropertyPageSetupMapping::OnMappingCommand(UINT id) {
  // When the row was destroyed while the menu was open, its destructor has cleared m_pPendingRow,
  // and the command changes no mapping.
  if (CMappedProperty* row = m_pPendingRow) {
    if (id == ID_MAPPING_TEXT_CONSTANT) {
      row->SetTextConstant();
    } else if (id == ID_MAPPING_NONE) {
      row->ClearMapping();
    } else if (IsValueCommand(id)) {
      row->ChooseValue(id);
    } else {
      row->ChooseIndexField(id);
    }
  }
  if (m_pModel) UpdateData(false);
  // The pending row is cleared after every command, so a later command can never reach a stale
  // row.
  m_pPendingRow = nullptr;
}

void CPropertyPageSetupMapping::OnDisplayFieldNames() {
  // The check box is read first, so that RefreshRow sees the new state through
  // IsDisplayFieldNames.
  UpdateData(true);
  setUpdatesEnabled(false);
  ForEachRow([](CMappedProperty* row) {
    row->RefreshRow();
    return true;
  });
  setUpdatesEnabled(true);
  if (m_pGrid) m_pGrid->AdjustLayout();
}

template <class F>
void CPropertyPageSetupMapping::ForEachRow(F f) const {
  if (!m_pGrid) return;
  for (int g = 0; g < m_pGrid->GetPropertyCount(); ++g) {
    CMFCPropertyGridProperty* group = m_pGrid->GetProperty(g);
    for (int i = 0; i < group->GetSubItemsCount(); ++i) {
      if (auto* row = dynamic_cast<CMappedProperty*>(group->GetSubItem(i))) {
        if (!f(row)) return;
      }
    }
  }
}

// Returns the row bound to `slot`, or null when no row has it, for example for an empty slot or
// -1.
CMappedProperty* CPropertyPageSetupMapping::FindRow(int slot) const {
  CMappedProperty* found = nullptr;
  ForEachRow([&](CMappedProperty* row) {
    if (row->GetSlot() != slot) return true;
    found = row;
    return false;
  });
  return found;
}

CMappedProperty* CPropertyPageSetupMapping::FindRow(std::u16string_view key) const {
  // When the key names no slot that has a row, the result is null.
  return m_pModel ? FindRow(m_pModel->FindByKey(key)) : nullptr;
}

// Returns the first unsatisfied row in display order: by group, then by row within the group.
CMappedProperty* CPropertyPageSetupMapping::FindFirstUnsatisfiedRow() const {
  CMappedProperty* found = nullptr;
  ForEachRow([&](CMappedProperty* row) {
    if (row->IsSatisfied()) return true;
    found = row;
    return false;
  });
  return found;
}

void CPropertyPageSetupMapping::ShowRow(CMappedProperty* row) {
  // Does nothing for a row that belongs to another grid. The group line is scrolled into view
  // before the row.
  if (!m_pGrid || !row || row->GetGrid() != m_pGrid) return;
  m_pGrid->SetCurSel(row);
  if (row->GetParent()) m_pGrid->EnsureVisible(row->GetParent());
  m_pGrid->EnsureVisible(row, true);
}
