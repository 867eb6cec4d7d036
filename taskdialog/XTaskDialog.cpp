/*
 * Runs a task dialog described by a TASKDIALOGCONFIG record on Qt widgets. ShowIndirect loads the
 * button captions, icons and texts and builds the layout. When a QApplication exists, it creates
 * an XTaskDialogWindow, makes one widget per layout item, attaches the drawing wrappers and runs
 * the window modally, then tears everything down. The window passes its paint, close, key, timer
 * and posted events to the owning CXTaskDialog, which reports to the caller's callback through
 * Notify. While the window exists, SendMessage carries out TDM_ messages, finding controls by id
 * or role in m_controls. Expanding and collapsing move controls and separators, either at once or
 * step by step on a timer that ends in FinishAnimation.
 */
#include "taskdialog/XTaskDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBasicTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/ui/dialog_builder.h"
#include "resources/qorvena_resources.h"
#include "taskdialog/XTaskDialogQt.h"

// The dialog's own captions, standard icons and element texts are loaded from this module's
// resources.
HINSTANCE XTaskDialogComponentModule() { return QorvenaResources(); }

namespace {

// Dynamic property under which the window stores its owner's address; FromHandle reads it back.
constexpr const char* kDialogProperty = "xTaskDialog";

// A command posted to the dialog (TDM_CLICK_BUTTON), handled when the event loop comes round to it.
class PostedCommandEvent : public QEvent {
 public:
  PostedCommandEvent(WPARAM w, LPARAM l) : QEvent(Type()), wParam(w), lParam(l) {}
  static QEvent::Type Type() {
    // Registered on the first call only, so every posted command shares one type, which
    // XTaskDialogWindow::event tests for.
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }
  WPARAM wParam;
  LPARAM lParam;
};

// Drops alpha; each channel is 0..255, so the BYTE casts keep the value.
COLORREF ToCOLORREF(const QColor& c) {
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// These keys make the event filter switch the dialog to showing focus and mnemonic cues.
bool IsNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Alt: return true;
    default: return false;
  }
}

}  // namespace

// The dialog window: hands its events to the CXTaskDialog that runs it.
class XTaskDialogWindow : public QDialog {
 public:
  // The owner deletes this window in ShowIndirect and in its destructor, so m_owner stays valid
  // for the window's life. The property lets FromHandle find the owner from the window pointer.
  explicit XTaskDialogWindow(CXTaskDialog* owner) : QDialog(nullptr), m_owner(owner) {
    setProperty(kDialogProperty, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
    setObjectName(QStringLiteral("XTaskDialog"));
  }
  // The application-wide filter is removed only if StartKeyboardCueWatch installed it.
  ~XTaskDialogWindow() override {
    if (m_filtering) qApp->removeEventFilter(this);
  }

  // Filters the whole application because key presses go to the focused child widget rather than
  // to the dialog. ShowIndirect calls it once, just before exec.
  void StartKeyboardCueWatch() {
    qApp->installEventFilter(this);
    m_filtering = true;
  }

  // CXTaskDialog starts both timers with this window as the receiver, and timerEvent tells them
  // apart by id.
  QBasicTimer m_callbackTimer;
  QBasicTimer m_animationTimer;

 protected:
  // All background drawing is done by the owner, from its separator positions.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    m_owner->PaintBackground(painter);
  }
  // Escape, and the window's close command, arrive as Cancel.
  void reject() override { m_owner->OnCommand(IDCANCEL, 0); }
  // Ignoring the event keeps the window open; OnCommand decides whether Cancel ends the dialog.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    m_owner->OnCommand(IDCANCEL, 0);
  }
  // Plain F1 means help. Every other key goes to QDialog, which sends Escape to reject.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
      m_owner->OnHelp();
      return;
    }
    QDialog::keyPressEvent(event);
  }
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() == m_callbackTimer.timerId()) m_owner->OnTimer(CXTaskDialog::kCallbackTimer);
    else if (event->timerId() == m_animationTimer.timerId()) m_owner->OnTimer(CXTaskDialog::kAnimationTimer);
    else QDialog::timerEvent(event);
  }
  // Commands posted by ClickButton arrive here and run as if the control had been clicked.
  bool event(QEvent* event) override {
    if (event->type() == PostedCommandEvent::Type()) {
      auto* command = static_cast<PostedCommandEvent*>(event);
      m_owner->OnCommand(command->wParam, command->lParam);
      return true;
    }
    return QDialog::event(event);
  }
  // Keyboard navigation inside the dialog shows the focus and mnemonic cues from then on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* w = qobject_cast<QWidget*>(watched);
      // The state changes only when it is not already 0, so later navigation keys do nothing more.
      if (w && w->window() == this && IsNavigationKey(static_cast<QKeyEvent*>(event)->key()) && QueryUIState(this) != 0)
        ChangeUIState(this, 0);
    }
    // Returns false so the key still reaches its widget.
    return false;
  }

 private:
  CXTaskDialog* m_owner;
  bool m_filtering = false;
};

// Whether expanding animates follows the application's general UI effects setting.
CXTaskDialog::CXTaskDialog() { m_bAnimationAllowed = QApplication::isEffectEnabled(Qt::UI_General); }

// The wrappers are released before the window, whose widgets they subclassed, is deleted.
CXTaskDialog::~CXTaskDialog() {
  m_wrappers.clear();
  delete m_pWindow;
}

// The handle is the window pointer itself; ShowIndirect resets it to null after the modal run.
HWND CXTaskDialog::GetSafeHwnd() const { return m_pWindow; }

// Reverses the property set in the window's constructor. Null, or a widget without that property,
// yields null.
CXTaskDialog* CXTaskDialog::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  QVariant v = hwnd->property(kDialogProperty);
  return v.isValid() ? reinterpret_cast<CXTaskDialog*>(v.value<quintptr>()) : nullptr;
}

// A message to a window that is not a task dialog returns 0.
LRESULT SendTaskDialogMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CXTaskDialog* dialog = CXTaskDialog::FromHandle(hwnd);
  return dialog ? dialog->SendMessage(message, wParam, lParam) : 0;
}

// Ids are compared as WORD, so only the low 16 bits count; when ids repeat, the first control in
// creation order wins.
QWidget* CXTaskDialog::GetDlgItem(int id) const {
  for (const Control& c : m_controls)
    if (c.id == static_cast<WORD>(id)) return c.widget;
  return nullptr;
}

// Returns the first control with the role; use ControlsOf for roles such as Radio that can have
// several controls.
QWidget* CXTaskDialog::ControlOf(Role role) const {
  for (const Control& c : m_controls)
    if (c.role == role) return c.widget;
  return nullptr;
}

// Results keep the creation order of m_controls.
std::vector<QWidget*> CXTaskDialog::ControlsOf(const std::vector<Role>& roles) const {
  std::vector<QWidget*> out;
  for (const Control& c : m_controls)
    if (std::find(roles.begin(), roles.end(), c.role) != roles.end()) out.push_back(c.widget);
  return out;
}

// Only controls made as radio buttons count, so a push button with the same id is not taken for
// one.
bool CXTaskDialog::IsRadioId(int id) const {
  for (const Control& c : m_controls)
    if (c.role == Role::Radio && c.id == id) return true;
  return false;
}

// Also false when there is no window.
bool CXTaskDialog::IsAnimating() const { return m_pWindow && m_pWindow->m_animationTimer.isActive(); }

// Common button i takes string 11005 + i; for example, index 2 reads 11007. If a string fails to
// load, that caption stays as it was.
void CXTaskDialog::LoadButtonTexts() {
  for (int i = 0; i < kCommonButtonCount; ++i) {
    std::u16string caption;
    if (LoadStringResource(XTaskDialogComponentModule(), 11005 + i, &caption)) m_commonButtons[i].caption = caption;
  }
}

// With no callback every notification yields S_OK, so the callers that test for 1 (button clicks,
// timer) carry on as if the callback had not asked them to stop.
HRESULT CXTaskDialog::Notify(UINT code, WPARAM wParam, LPARAM lParam) {
  if (!m_pConfig || !m_pConfig->pfCallback) return S_OK;
  return m_pConfig->pfCallback(m_pWindow, code, wParam, lParam, m_pConfig->lpCallbackData);
}

// Loads the two arrow glyphs at 16 pixels and each standard icon at 16 and 32 pixels, in index 0
// and 1. The first failure stops loading, leaves the later slots empty and yields
// ERROR_RESOURCE_NAME_NOT_FOUND.
HRESULT CXTaskDialog::LoadIcons() {
  const HINSTANCE module = XTaskDialogComponentModule();
  auto load = [module](UINT id, int size, std::unique_ptr<QImage>* slot) {
    QImage image = LoadIconResource(module, id, size);
    if (image.isNull()) return false;
    *slot = std::make_unique<QImage>(std::move(image));
    return true;
  };
  bool ok = load(IDI_ARROW, 16, &m_iconArrow) && load(IDI_ARROW_HOT, 16, &m_iconArrowHot);
  const int sizes[2] = {16, 32};
  for (int i = 0; ok && i < 2; ++i) {
    ok = load(IDI_WARNING, sizes[i], &m_iconWarning[i]) && load(IDI_ERROR, sizes[i], &m_iconError[i]) &&
         load(IDI_INFORMATION, sizes[i], &m_iconInformation[i]) && load(IDI_SHIELD, sizes[i], &m_iconShield[i]);
  }
  return ok ? S_OK : HResultFromPlatformError(ERROR_RESOURCE_NAME_NOT_FOUND);
}

// Main icon (32 pixels) or footer icon (16 pixels) from a handle or an id.
HRESULT CXTaskDialog::TakeIcon(bool main, LPARAM value, bool atStart) {
  const int flag = main ? TDF_USE_HICON_MAIN : TDF_USE_HICON_FOOTER;
  const int size = main ? 32 : 16;
  // Standard icons hold 16 pixels in index 0 and 32 pixels in index 1.
  const int sizeIndex = main ? 1 : 0;
  std::unique_ptr<QImage>& slot = main ? m_mainIcon : m_footerIcon;
  HICON& handle = main ? m_hMainIcon : m_hFooterIcon;
  std::unique_ptr<QImage> icon;
  bool standard = false;
  WORD id = 0;
  HRESULT hr = S_OK;
  // With the flag, value is an image handle; without it, value is a resource id.
  if (m_pConfig->dwFlags & flag) {
    // A null handle means no icon.
    auto given = reinterpret_cast<HICON>(value);
    if (given && !given->isNull()) icon = std::make_unique<QImage>(*given);
  } else {
    auto field = reinterpret_cast<PCWSTR>(value);
    // A string resource name, rather than an integer id, is passed over and leaves no icon.
    if (field && IS_INTRESOURCE(field)) {
      id = RESOURCE_ID(field);
      const QImage* known = nullptr;
      switch (id) {
        case TD_ERROR_ICON_ID: known = m_iconError[sizeIndex].get(); break;
        case TD_WARNING_ICON_ID: known = m_iconWarning[sizeIndex].get(); break;
        case TD_INFORMATION_ICON_ID: known = m_iconInformation[sizeIndex].get(); break;
        case TD_SHIELD_ICON_ID: known = m_iconShield[sizeIndex].get(); break;
        default: break;
      }
      // The four standard ids use this module's own images. Any other id is loaded from the
      // caller's hInstance; with no hInstance there is no icon and no error.
      if (known) {
        icon = std::make_unique<QImage>(*known);
        standard = true;
      } else if (m_pConfig->hInstance) {
        QImage loaded = LoadIconResource(m_pConfig->hInstance, id, size);
        if (loaded.isNull()) hr = HResultFromPlatformError(ERROR_RESOURCE_NAME_NOT_FOUND);
        else icon = std::make_unique<QImage>(std::move(loaded));
      }
    }
  }
  // A failed load only matters at start, where a main icon failure fails ShowIndirect. On an
  // update the slot is cleared to no icon.
  if (FAILED(hr) && atStart) {
    // A footer icon that cannot be had is left out.
    return main ? hr : S_OK;
  }
  slot = std::move(icon);
  // The handle points into the slot, so it stays valid until the slot is replaced.
  handle = slot.get();
  if (main) {
    m_bStandardMainIcon = standard;
    // Only a standard icon keeps its id; BeepForStandardIcon and ApplyWindowIcons read it.
    m_wMainIconId = standard ? id : 0;
  }
  return S_OK;
}

HRESULT CXTaskDialog::ShowIndirect(const TASKDIALOGCONFIG* pConfig, int* pnButton, int* pnRadioButton,
                                   BOOL* pfVerificationFlagChecked) {
  if (!pConfig) return E_INVALIDARG;
  // 1. The record, the common buttons' captions.
  m_pConfig = pConfig;
  LoadButtonTexts();

  // 2. Brushes and icons.
  m_brushContent = QBrush(QColorFromCOLORREF(kContentBackground));
  m_brushBand = QBrush(QColorFromCOLORREF(kBandColor));
  HRESULT hr = LoadIcons();
  if (FAILED(hr)) return hr;

  // 3, 4. Texts.
  hr = LoadTexts();
  if (FAILED(hr)) return hr;

  // 5, 6. Icons of the record.
  hr = TakeIcon(true,
                (pConfig->dwFlags & TDF_USE_HICON_MAIN) ? reinterpret_cast<LPARAM>(pConfig->hMainIcon)
                                                        : reinterpret_cast<LPARAM>(pConfig->pszMainIcon),
                true);
  if (FAILED(hr)) return hr;
  // The footer's result is not checked: at start TakeIcon returns S_OK for the footer even when
  // loading fails.
  TakeIcon(false,
           (pConfig->dwFlags & TDF_USE_HICON_FOOTER) ? reinterpret_cast<LPARAM>(pConfig->hFooterIcon)
                                                     : reinterpret_cast<LPARAM>(pConfig->pszFooterIcon),
           true);
  // Both flags are set after both icons are taken and before BuildLayout runs.
  m_bHasMainIcon = m_hMainIcon != nullptr;
  m_bHasFooterIcon = m_hFooterIcon != nullptr;

  // 7. Layout.
  hr = BuildLayout();
  if (FAILED(hr)) return hr;
  m_qfontNormal = ToQFont(m_fontNormal);
  m_qfontLarge = ToQFont(m_fontLarge);
  m_clrText = ToCOLORREF(QApplication::palette().color(QPalette::Active, QPalette::ButtonText));

  // 8. Run modally. Without a running application no window can be made: that is no error.
  int selected = -1;
  // Reset here so that a run without a window reports the box unchecked and no radio button.
  m_bVerificationChecked = false;
  m_nSelectedRadio = -1;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    m_pWindow = new XTaskDialogWindow(this);
    CreateControls();
    OnInitDialog();
    m_pWindow->StartKeyboardCueWatch();
    // exec returns the id that EndDialog passes to done.
    selected = m_pWindow->exec();
    // Teardown order: OnDestroy stops the timers and notifies while the window still exists. Then
    // the wrappers go, then the control table whose widgets the window owns, then the window.
    OnDestroy();
    m_wrappers.clear();
    m_controls.clear();
    delete m_pWindow;
    m_pWindow = nullptr;
  }
  // Without a QApplication the button result is -1.
  if (pnButton) *pnButton = selected;
  if (pfVerificationFlagChecked) *pfVerificationFlagChecked = m_bVerificationChecked ? 1 : 0;
  if (pnRadioButton) *pnRadioButton = m_nSelectedRadio;
  return S_OK;
}

void CXTaskDialog::CreateControls() {
  SetUpWindow();
  // One counter serves all items, so NewWidget can mark the first cButtons push buttons as custom.
  UINT customSeen = 0;
  for (const TaskDialogItem& item : m_items) CreateControl(item, customSeen);
}

// Title, frame buttons, modality, size and owner of the dialog's window.
void CXTaskDialog::SetUpWindow() {
  XTaskDialogWindow* window = m_pWindow;
  const TASKDIALOGCONFIG& c = *m_pConfig;
  // The base units fall back to 8 by 16 when the layout gave none.
  const int bx = m_baseUnits.cx > 0 ? m_baseUnits.cx : 8;
  const int by = m_baseUnits.cy > 0 ? m_baseUnits.cy : 16;
  window->setWindowTitle(ToQString(m_strTitle));
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (m_header.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (m_header.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  window->setWindowFlags(flags);
  window->setWindowModality(Qt::ApplicationModal);
  if (m_header.exStyle & WS_EX_RTLREADING) window->setLayoutDirection(Qt::RightToLeft);
  // Dialog units become pixels as x*bx/4 and y*by/8. For example, cx 200 and cy 100 with base
  // units 8 by 16 give 400 by 200.
  window->setFixedSize(MulDiv(m_header.cx, bx, 4), MulDiv(m_header.cy, by, 8));
  window->setProperty("uiState", static_cast<uint>(UISF_HIDEFOCUS | UISF_HIDEACCEL));
  if (c.hwndParent) {
    // winId forces a native window, so windowHandle below is not null and the transient parent can
    // be set.
    window->winId();
    QWidget* ownerWindow = c.hwndParent->window();
    if (ownerWindow && ownerWindow->windowHandle() && window->windowHandle())
      window->windowHandle()->setTransientParent(ownerWindow->windowHandle());
  }
}

// The widget of one control of the layout, and its role where its kind tells it; null for an unknown kind.
// `customSeen` counts the custom buttons of the row made so far: the row starts with them.
QWidget* CXTaskDialog::NewWidget(const TaskDialogItem& item, Role& role, UINT& customSeen) {
  XTaskDialogWindow* window = m_pWindow;
  const TASKDIALOGCONFIG& c = *m_pConfig;
  const bool commandLinks = (c.dwFlags & TDF_USE_COMMAND_LINKS) != 0;
  const UINT customCount = c.pButtons ? c.cButtons : 0;
  const int id = item.id;
  QWidget* widget = nullptr;
  const QString text = ToQString(item.text);
  switch (item.kind) {
    case TDLG_KIND_BUTTON: {
      auto* button = new QPushButton(text, window);
      button->setAutoDefault(true);
      // Only the low four bits of the style hold the BS_ button type.
      button->setDefault((item.style & 0xF) == BS_DEFPUSHBUTTON);
      // Every click goes through OnCommand with the control's id, the same path a posted click
      // takes.
      QObject::connect(button, &QPushButton::clicked, window, [this, id] { OnCommand(static_cast<WPARAM>(id), 0); });
      // Roles are tried in order: an owner-draw button is a command link, then the expando button,
      // then a custom button while fewer than cButtons have been seen outside command-link mode,
      // else a common button. With cButtons 2, the third plain push button is common.
      if ((item.style & 0xF) == BS_OWNERDRAW) role = Role::CommandLink;
      else if (id == m_nExpandoButtonId) role = Role::Expando;
      else if (!commandLinks && customSeen < customCount) {
        role = Role::CustomButton;  // the row starts with the custom buttons
        ++customSeen;
      } else role = Role::CommonButton;
      widget = button;
      break;
    }
    case TDLG_KIND_STATIC: {
      auto* label = new QLabel(window);
      // Plain text format, so any markup in the text shows literally.
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case TDLG_KIND_LINK: {
      auto* label = new QLabel(window);
      label->setTextFormat(Qt::RichText);
      label->setText(ToQString(LinkMarkupToRichText(item.text)));
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // Links are never opened here; activating one reports its target through OnNotifyClick.
      label->setOpenExternalLinks(false);
      label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
      QObject::connect(label, &QLabel::linkActivated, window,
                       [this](const QString& target) { OnNotifyClick(ToU16(target)); });
      widget = label;
      break;
    }
    case TDLG_KIND_CHECKBOX: {
      auto* box = new QCheckBox(text, window);
      QObject::connect(box, &QCheckBox::clicked, window, [this, id] { OnCommand(static_cast<WPARAM>(id), 0); });
      role = Role::Verification;
      widget = box;
      break;
    }
    case TDLG_KIND_PROGRESS: {
      auto* bar = new QProgressBar(window);
      bar->setTextVisible(false);
      bar->setRange(m_nProgressMin, m_nProgressMax);
      bar->setValue(m_nProgressPos);
      role = Role::Progress;
      widget = bar;
      break;
    }
    case TDLG_KIND_RADIO: {
      auto* radio = new QRadioButton(text, window);
      QObject::connect(radio, &QRadioButton::clicked, window, [this, id] { OnCommand(static_cast<WPARAM>(id), 0); });
      role = Role::Radio;
      widget = radio;
      break;
    }
    default: return nullptr;
  }
  return widget;
}

// One control of the layout: its widget, role, id, style, place and visibility.
void CXTaskDialog::CreateControl(const TaskDialogItem& item, UINT& customSeen) {
  const int bx = m_baseUnits.cx > 0 ? m_baseUnits.cx : 8;
  const int by = m_baseUnits.cy > 0 ? m_baseUnits.cy : 16;
  const int id = item.id;
  Role role = Role::Other;
  QWidget* widget = NewWidget(item, role, customSeen);
  if (!widget) return;
  // Controls whose kind gave no role are matched against the ids stored for the layout's elements.
  if (role == Role::Other) {
    if (id == m_nMainIconId) role = Role::MainIcon;
    else if (id == m_nMainInstructionId) role = Role::MainInstruction;
    else if (id == m_nContentId) role = Role::Content;
    else if (id == m_nExpandedInfoId) role = Role::ExpandedInfo;
    else if (id == m_nFooterIconId) role = Role::FooterIcon;
    else if (id == m_nFooterTextId) role = Role::FooterText;
  }
  // Controls without WS_TABSTOP take no focus, except radio buttons.
  if (!(item.style & WS_TABSTOP) && item.kind != TDLG_KIND_RADIO) widget->setFocusPolicy(Qt::NoFocus);
  if (m_header.exStyle & WS_EX_RTLREADING) widget->setLayoutDirection(Qt::RightToLeft);
  SetDlgCtrlID(widget, id);
  SetControlStyle(widget, item.style);
  widget->setGeometry(MulDiv(item.x, bx, 4), MulDiv(item.y, by, 8), MulDiv(item.cx, bx, 4), MulDiv(item.cy, by, 8));
  // Controls without WS_VISIBLE start hidden.
  widget->setHidden(!(item.style & WS_VISIBLE));
  m_controls.push_back(Control{widget, id, role});
}

void CXTaskDialog::OnInitDialog() {
  // TDN_DIALOG_CONSTRUCTED comes before placement and fonts; TDN_CREATED comes last, after the
  // timer starts and the beep.
  Notify(TDN_DIALOG_CONSTRUCTED, 0, 0);
  CentreWindow();
  ApplyFonts();
  SetInitialStates();
  // The close command exists only with cancellation (window flags, CreateControls).
  if (m_pConfig->dwFlags & TDF_CAN_BE_MINIMIZED) ApplyWindowIcons();
  // A failed attach posts a close, which reaches closeEvent once exec runs, and so becomes
  // OnCommand(IDCANCEL).
  if (!AttachControlClasses()) QCoreApplication::postEvent(m_pWindow, new QCloseEvent());
  StartCallbackTimer();
  BeepForStandardIcon();
  Notify(TDN_CREATED, 0, 0);
}

// In the work area of the owner's monitor; with TDF_POSITION_RELATIVE_TO_WINDOW the platform places it.
void CXTaskDialog::CentreWindow() {
  const TASKDIALOGCONFIG& c = *m_pConfig;
  if (c.dwFlags & TDF_POSITION_RELATIVE_TO_WINDOW) return;
  QScreen* screen = c.hwndParent ? c.hwndParent->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  // Example: a work area of 1920 by 1040 at 0,0 and a 400 by 200 window give the position 760,
  // 420.
  m_pWindow->move(work.left() + (work.width() - m_pWindow->width()) / 2,
                  work.top() + (work.height() - m_pWindow->height()) / 2);
}

// The large font for the main instruction and the command links, the normal one for everything else.
void CXTaskDialog::ApplyFonts() {
  const bool commandLinks = (m_pConfig->dwFlags & TDF_USE_COMMAND_LINKS) != 0;
  for (int id : {IDOK, IDYES, IDNO, IDCANCEL, IDRETRY, IDCLOSE})
    if (QWidget* w = GetDlgItem(id)) w->setFont(m_qfontNormal);
  for (Role role : {Role::Content, Role::ExpandedInfo, Role::Expando, Role::Progress, Role::Verification,
                    Role::FooterText, Role::Radio})
    for (QWidget* w : ControlsOf({role})) w->setFont(m_qfontNormal);
  if (QWidget* w = ControlOf(Role::MainInstruction)) w->setFont(m_qfontLarge);
  // Custom buttons and command links take the large font only in command-link mode.
  for (QWidget* w : ControlsOf({Role::CommandLink, Role::CustomButton}))
    w->setFont(commandLinks ? m_qfontLarge : m_qfontNormal);
}

// The verification box, the marquee, the focus on the default button and the default radio button, as the
// record asks.
void CXTaskDialog::SetInitialStates() {
  const TASKDIALOGCONFIG& c = *m_pConfig;
  if (auto* box = qobject_cast<QCheckBox*>(ControlOf(Role::Verification)))
    box->setChecked((c.dwFlags & TDF_VERIFICATION_FLAG_CHECKED) != 0);
  // Goes through SendMessage like a caller's TDM_SET_MARQUEE_PROGRESS_BAR; SetMarquee does not
  // read the 20.
  if (c.dwFlags & TDF_SHOW_MARQUEE_PROGRESS_BAR) SendMessage(TDM_SET_MARQUEE_PROGRESS_BAR, 1, 20);

  // -1 means no default button.
  if (QWidget* w = GetDlgItem(m_nDefaultButtonId); w && m_nDefaultButtonId != -1) w->setFocus();

  const UINT radioCount = c.pRadioButtons ? c.cRadioButtons : 0;
  if (radioCount > 0 && !(c.dwFlags & TDF_NO_DEFAULT_RADIO_BUTTON)) {
    // A nDefaultRadioButton of 0 picks the record's first radio button.
    const int id = c.nDefaultRadioButton != 0 ? c.nDefaultRadioButton : c.pRadioButtons[0].nButtonID;
    // The radio is checked only if the id belongs to a control made as a radio button.
    if (auto* radio = qobject_cast<QRadioButton*>(GetDlgItem(id)); radio && IsRadioId(id)) radio->setChecked(true);
  }
}

// False when a control could not be subclassed; the wrapper is kept all the same.
bool CXTaskDialog::Attach(std::unique_ptr<CXTaskDialogControl> wrapper, QWidget* control) {
  // A missing control counts as success, so elements the dialog lacks do not make it close.
  if (!wrapper || !control) return true;
  const bool ok = wrapper->SubclassWindow(control);
  // The wrapper is kept even on failure and stays owned by m_wrappers until teardown.
  m_wrappers.push_back(std::move(wrapper));
  return ok;
}

bool CXTaskDialog::AttachStatic(QWidget* control, COLORREF text, COLORREF back, const QBrush* brush) {
  if (!control) return true;
  auto st = std::make_unique<CXTaskDialogStatic>();
  st->SetTextColor(text);
  st->SetBkColor(back);
  st->SetBkBrush(brush);
  return Attach(std::move(st), control);
}

bool CXTaskDialog::AttachButton(QWidget* control, COLORREF back, const QBrush* brush) {
  if (!control) return true;
  auto button = std::make_unique<CXTaskDialogButton>();
  button->SetBkColor(back);
  button->SetBkBrush(brush);
  return Attach(std::move(button), control);
}

bool CXTaskDialog::AttachIcon(QWidget* control, HICON* icon, bool large) {
  if (!control) return true;
  auto st = std::make_unique<CXTaskDialogIconStatic>();
  st->SetIcon(icon);
  st->SetLarge(large);
  return Attach(std::move(st), control);
}

bool CXTaskDialog::AttachCommandLinks() {
  if (!(m_pConfig->dwFlags & TDF_USE_COMMAND_LINKS)) return true;
  const bool noLinkIcon = (m_pConfig->dwFlags & TDF_USE_COMMAND_LINKS_NO_ICON) != 0;
  bool ok = true;
  for (QWidget* w : ControlsOf({Role::CommandLink})) {
    auto link = std::make_unique<CXTaskDialogCommandLink>();
    // A glyph failure marks the result failed, but the link is still attached.
    if (!link->SetFontsAndGlyphs(&m_qfontLarge, &m_qfontNormal, noLinkIcon ? nullptr : m_iconArrow.get(),
                                 noLinkIcon ? nullptr : m_iconArrowHot.get()))
      ok = false;
    if (!noLinkIcon) SetButtonImage(w, m_iconArrow.get());
    // Attach is called before "&& ok" is tested, so it runs even after an earlier failure.
    ok = Attach(std::move(link), w) && ok;
  }
  return ok;
}

// The control classes that draw the icons, the texts on their backgrounds, the buttons and the command links.
// Every control gets its class even after one has failed; a dialog with a failed one closes itself.
bool CXTaskDialog::AttachControlClasses() {
  // Expanded information shown in the footer draws on the band colour, like the footer; otherwise
  // it draws on the content background.
  const bool expandedInFooter = (m_pConfig->dwFlags & TDF_EXPAND_FOOTER_AREA) != 0;
  bool ok = true;
  // keep collects failures without stopping, so every control gets its class.
  auto keep = [&ok](bool attached) { ok = attached && ok; };
  try {
    keep(AttachIcon(ControlOf(Role::MainIcon), &m_hMainIcon, true));
    keep(AttachIcon(ControlOf(Role::FooterIcon), &m_hFooterIcon, false));
    keep(AttachStatic(ControlOf(Role::MainInstruction), kMainInstructionColor, kContentBackground, &m_brushContent));
    keep(AttachStatic(ControlOf(Role::Content), m_clrText, kContentBackground, &m_brushContent));
    if (expandedInFooter) keep(AttachStatic(ControlOf(Role::ExpandedInfo), m_clrText, kBandColor, &m_brushBand));
    else keep(AttachStatic(ControlOf(Role::ExpandedInfo), m_clrText, kContentBackground, &m_brushContent));
    for (QWidget* w : ControlsOf({Role::Radio})) keep(AttachButton(w, kContentBackground, &m_brushContent));
    keep(AttachCommandLinks());
    keep(AttachStatic(ControlOf(Role::FooterText), m_clrText, kBandColor, &m_brushBand));
    keep(AttachButton(ControlOf(Role::Verification), kBandColor, &m_brushBand));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ok;
}

void CXTaskDialog::StartCallbackTimer() {
  if (m_pConfig->dwFlags & TDF_CALLBACK_TIMER) m_pWindow->m_callbackTimer.start(kCallbackTimerInterval, m_pWindow);
  // The start time is reset even without the timer; TDN_TIMER reports milliseconds since it.
  m_tickStart = std::chrono::steady_clock::now();
}

// The standard icons that have a sound.
void CXTaskDialog::BeepForStandardIcon() {
  // The shield icon has no sound.
  if (m_bStandardMainIcon && (m_wMainIconId == TD_ERROR_ICON_ID || m_wMainIconId == TD_WARNING_ICON_ID ||
                              m_wMainIconId == TD_INFORMATION_ICON_ID))
    QApplication::beep();
}

void CXTaskDialog::ApplyWindowIcons() {
  if (!m_pWindow) return;
  QIcon icon;
  // A standard icon adds its 16-pixel image before the main icon itself, so the window icon
  // carries both sizes.
  if (m_bStandardMainIcon) {
    const std::unique_ptr<QImage>* set = nullptr;
    switch (m_wMainIconId) {
      case TD_ERROR_ICON_ID: set = m_iconError; break;
      case TD_WARNING_ICON_ID: set = m_iconWarning; break;
      case TD_INFORMATION_ICON_ID: set = m_iconInformation; break;
      case TD_SHIELD_ICON_ID: set = m_iconShield; break;
      default: break;
    }
    if (set && set[0]) icon.addPixmap(QPixmap::fromImage(*set[0]));
  }
  if (m_hMainIcon) icon.addPixmap(QPixmap::fromImage(*m_hMainIcon));
  m_pWindow->setWindowIcon(icon);
}

void CXTaskDialog::PaintBackground(QPainter& painter) {
  const int width = m_pWindow->width();
  const int height = m_pWindow->height();
  const QColor white = QColorFromCOLORREF(kContentBackground);
  const QColor band = QColorFromCOLORREF(kBandColor);
  const QColor line = QColorFromCOLORREF(kSeparatorColor);
  // -1 marks an absent separator. Example: separators 120, -1, -1 at height 300 give white rows
  // 0..119, the line at 120 and the band from 121 to 299; with a second separator at 200, the band
  // stops at 198, the line is 199, 200 is white and the band goes on from 201.
  auto fill = [&](int top, int bottom, const QColor& color) {
    if (bottom > top) painter.fillRect(QRect(0, top, width, bottom - top), color);
  };
  if (m_nSeparator1 == -1) {
    fill(0, height, white);
    return;
  }
  fill(0, m_nSeparator1, white);
  fill(m_nSeparator1, m_nSeparator1 + 1, line);
  fill(m_nSeparator1 + 1, m_nSeparator2 != -1 ? m_nSeparator2 - 1 : height, band);
  if (m_nSeparator2 != -1) {
    fill(m_nSeparator2 - 1, m_nSeparator2, line);
    fill(m_nSeparator2, m_nSeparator2 + 1, white);
    fill(m_nSeparator2 + 1, m_nSeparator3 != -1 ? m_nSeparator3 - 1 : height, band);
  }
  if (m_nSeparator3 != -1) {
    fill(m_nSeparator3 - 1, m_nSeparator3, line);
    fill(m_nSeparator3, m_nSeparator3 + 1, white);
    fill(m_nSeparator3 + 1, height, band);
  }
}

void CXTaskDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (!m_pWindow) return;
  const TASKDIALOGCONFIG& c = *m_pConfig;
  // LOWORD keeps the control id from wParam.
  const int id = LOWORD(wParam);
  // Radio, expando and verification clicks only notify or toggle; they never end the dialog.
  if (IsRadioId(id)) {
    Notify(TDN_RADIO_BUTTON_CLICKED, wParam, 0);
    return;
  }
  if (id == m_nExpandoButtonId && m_nExpandoButtonId != -1) {
    ToggleExpanded();
    return;
  }
  if (id == m_nVerificationId && m_nVerificationId != -1) {
    auto* box = qobject_cast<QCheckBox*>(ControlOf(Role::Verification));
    Notify(TDN_VERIFICATION_CLICKED, box && box->isChecked() ? 1 : 0, 0);
    return;
  }
  // Cancel is dropped without TDF_ALLOW_DIALOG_CANCELLATION and without a Cancel button, so then
  // Escape and the close box do nothing.
  if (id == IDCANCEL && !(c.dwFlags & TDF_ALLOW_DIALOG_CANCELLATION) && !(c.dwCommonButtons & TDCBF_CANCEL_BUTTON))
    return;
  // A callback returning 1 keeps the dialog open.
  if (Notify(TDN_BUTTON_CLICKED, static_cast<WPARAM>(id), 0) == 1) return;
  EndDialog(id);
}

// Records the verification state and the first checked radio in record order before done, because
// the widgets are deleted after exec returns.
void CXTaskDialog::EndDialog(int id) {
  auto* box = qobject_cast<QCheckBox*>(ControlOf(Role::Verification));
  m_bVerificationChecked = box && box->isChecked();
  m_nSelectedRadio = -1;
  const UINT radioCount = m_pConfig->pRadioButtons ? m_pConfig->cRadioButtons : 0;
  for (UINT i = 0; i < radioCount; ++i) {
    const int radioId = m_pConfig->pRadioButtons[i].nButtonID;
    auto* radio = qobject_cast<QRadioButton*>(GetDlgItem(radioId));
    if (radio && IsRadioId(radioId) && radio->isChecked()) {
      m_nSelectedRadio = radioId;
      break;
    }
  }
  m_pWindow->done(id);
}

void CXTaskDialog::OnNotifyClick(const std::u16string& target) {
  // Kept in a member so the pointer handed to the callback stays valid after the call, until the
  // next link click.
  m_strLinkTarget = target;
  Notify(TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(m_strLinkTarget.c_str()));
}

void CXTaskDialog::OnHelp() { Notify(TDN_HELP, 0, 0); }

void CXTaskDialog::OnTimer(UINT id) {
  if (id == kCallbackTimer) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tickStart).count();
    // A callback returning 1 restarts the count from now.
    if (Notify(TDN_TIMER, static_cast<WPARAM>(elapsed), 0) == 1) m_tickStart = now;
    return;
  }
  if (id != kAnimationTimer) return;
  // Example: an amount of -57 gives full 57 and step 5. The window shrinks 5 pixels per tick, and
  // after 12 ticks (60 >= 57) FinishAnimation sets the exact height.
  const int full = std::abs(m_nAnimationAmount);
  const int step = std::max(1, full / 10);
  m_nAnimationDone += step;
  SetClientHeight(m_pWindow->height() + (m_nAnimationAmount < 0 ? -step : step));
  if (m_nAnimationDone >= full) FinishAnimation();
}

void CXTaskDialog::OnDestroy() {
  if (m_pWindow) {
    // Both timers stop before TDN_DESTROYED, so no timer notification comes after it.
    m_pWindow->m_callbackTimer.stop();
    m_pWindow->m_animationTimer.stop();
  }
  Notify(TDN_DESTROYED, 0, 0);
}

// The width stays fixed, and the height is at least 1.
void CXTaskDialog::SetClientHeight(int height) { m_pWindow->setFixedSize(m_pWindow->width(), std::max(1, height)); }

void CXTaskDialog::MoveControls(const std::vector<Role>& roles, int dy) {
  for (QWidget* w : ControlsOf(roles)) w->move(w->x(), w->y() + dy);
}

void CXTaskDialog::ShowControls(const std::vector<Role>& roles, bool show) {
  for (QWidget* w : ControlsOf(roles)) w->setVisible(show);
}

void CXTaskDialog::ToggleExpanded() {
  // A running animation is finished first, so its heights and separators are final before the new
  // toggle.
  if (IsAnimating()) FinishAnimation();
  const TASKDIALOGCONFIG& c = *m_pConfig;
  const bool inFooter = (c.dwFlags & TDF_EXPAND_FOOTER_AREA) != 0;
  const bool animate = m_bAnimationAllowed;
  // The controls below the expanded information.
  const std::vector<Role> below = {Role::Expando,    Role::Verification, Role::FooterIcon,
                                   Role::FooterText, Role::CommonButton, Role::CustomButton};

  // 1.
  m_bExpanded = !m_bExpanded;
  if (auto* expando = qobject_cast<QAbstractButton*>(ControlOf(Role::Expando)))
    expando->setText(ToQString(m_bExpanded ? m_strExpandedCaption : m_strCollapsedCaption));
  QWidget* info = ControlOf(Role::ExpandedInfo);
  if (info) {
    // 2.
    if (animate) {
      // While animating, the information and, in the content form, the controls below it stay
      // hidden; FinishAnimation shows them again.
      info->hide();
      if (!inFooter) ShowControls(below, false);
    }
    const int height = m_pWindow->height();
    m_nAnimationStartHeight = height;
    m_bAnimationInFooter = inFooter;
    if (!inFooter) {
      // 3. Content-area form.
      int amount = info->height() + 10;
      if (!m_bExpanded) amount = -amount;
      m_nAnimationAmount = amount;
      MoveControls({Role::CommandLink, Role::Radio, Role::Progress}, amount);
      if (animate) {
        // During animation the separators are hidden (-1) and their targets stored, with the third
        // unchanged; FinishAnimation applies them.
        m_nTargetSeparator[0] = m_nSeparator1 != -1 ? m_nSeparator1 + amount : -1;
        m_nTargetSeparator[1] = m_nSeparator2 != -1 ? m_nSeparator2 + amount : -1;
        m_nTargetSeparator[2] = m_nSeparator3;
        m_nSeparator1 = m_nSeparator2 = m_nSeparator3 = -1;
      } else {
        MoveControls(below, amount);
        info->setVisible(m_bExpanded);
        if (m_nSeparator1 != -1) m_nSeparator1 += amount;
        if (m_nSeparator2 != -1) m_nSeparator2 += amount;
        SetClientHeight(height + amount);
      }
    } else {
      // 4. Footer-area form.
      const int frameBelow = std::max(0, m_pWindow->frameGeometry().bottom() - m_pWindow->geometry().bottom());
      int amount = info->height() + 20 - frameBelow;
      if (!m_bExpanded) amount = -amount;
      m_nAnimationAmount = amount;
      // The third separator sits at the old window bottom when expanded and is removed when
      // collapsed.
      const int target = m_bExpanded ? height : -1;
      if (animate) {
        m_nTargetSeparator[0] = m_nSeparator1;
        m_nTargetSeparator[1] = m_nSeparator2;
        m_nTargetSeparator[2] = target;
        m_nSeparator3 = -1;
      } else {
        SetClientHeight(height + amount);
        info->setVisible(m_bExpanded);
        m_nSeparator3 = target;
      }
    }
    // 5.
    if (animate) {
      m_nAnimationDone = 0;
      // Focus rests on the information during the animation; FinishAnimation moves it to the
      // expando button.
      info->setFocus();
      m_pWindow->update();
      m_pWindow->m_animationTimer.start(kAnimationTimerInterval, m_pWindow);
    } else {
      m_pWindow->update();
    }
  }
  // 6.
  Notify(TDN_EXPANDO_BUTTON_CLICKED, m_bExpanded ? 1 : 0, 0);
}

void CXTaskDialog::FinishAnimation() {
  m_pWindow->m_animationTimer.stop();
  const std::vector<Role> below = {Role::Expando,    Role::Verification, Role::FooterIcon,
                                   Role::FooterText, Role::CommonButton, Role::CustomButton};
  // Whole steps may pass the amount; the window ends at exactly the height it grows or shrinks by.
  SetClientHeight(m_nAnimationStartHeight + m_nAnimationAmount);
  // In the content form the controls below move in one go at the end; only the window height
  // changed during the ticks.
  if (!m_bAnimationInFooter) MoveControls(below, m_nAnimationAmount);
  m_nSeparator1 = m_nTargetSeparator[0];
  m_nSeparator2 = m_nTargetSeparator[1];
  m_nSeparator3 = m_nTargetSeparator[2];
  if (QWidget* info = ControlOf(Role::ExpandedInfo); info && m_bExpanded) info->show();
  if (!m_bAnimationInFooter) {
    ShowControls(below, true);
    ShowControls({Role::Progress, Role::CommandLink, Role::Radio}, true);
  }
  if (QWidget* expando = ControlOf(Role::Expando)) expando->setFocus();
  m_pWindow->update();
}

void CXTaskDialog::SetElementText(int element, LPARAM text, bool* exists) {
  int id = -1;
  // Only these four elements have ids. Any other element, or a control that is not a label,
  // reports exists false and changes nothing.
  switch (element) {
    case TDE_CONTENT: id = m_nContentId; break;
    case TDE_EXPANDED_INFORMATION: id = m_nExpandedInfoId; break;
    case TDE_FOOTER: id = m_nFooterTextId; break;
    case TDE_MAIN_INSTRUCTION: id = m_nMainInstructionId; break;
    default: break;
  }
  auto* label = id != -1 ? qobject_cast<QLabel*>(GetDlgItem(id)) : nullptr;
  *exists = label != nullptr;
  if (!label) return;
  std::u16string value;
  LoadText(XTaskDialogComponentModule(), &value, reinterpret_cast<PCWSTR>(text));
  // A link label turns the text's link markup into rich text; a plain label takes the text as it
  // is.
  if (label->textFormat() == Qt::RichText) label->setText(ToQString(LinkMarkupToRichText(value)));
  else label->setText(ToQString(value));
}

LRESULT CXTaskDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Every message returns 0 once the window is gone.
  if (!m_pWindow) return 0;
  switch (message) {
    case TDM_CLICK_BUTTON: return ClickButton(wParam, lParam);
    case TDM_SET_MARQUEE_PROGRESS_BAR: return SetMarquee(wParam);
    case TDM_SET_PROGRESS_BAR_STATE: return SetProgressState(wParam);
    case TDM_SET_PROGRESS_BAR_RANGE: return SetProgressRange(lParam);
    case TDM_SET_PROGRESS_BAR_POS: return SetProgressPos(wParam);
    case TDM_SET_ELEMENT_TEXT: {
      bool exists = false;
      SetElementText(static_cast<int>(wParam), lParam, &exists);
      // TDM_SET_ELEMENT_TEXT reports whether the element exists, while TDM_UPDATE_ELEMENT_TEXT
      // returns 1 either way.
      return exists ? 1 : 0;
    }
    case TDM_UPDATE_ELEMENT_TEXT: {
      bool exists = false;
      SetElementText(static_cast<int>(wParam), lParam, &exists);
      return 1;
    }
    case TDM_CLICK_RADIO_BUTTON: return ClickRadioButton(wParam);
    case TDM_ENABLE_BUTTON:
    case TDM_ENABLE_RADIO_BUTTON:
      // Both enable messages find the control by id alone, and both return 0.
      if (QWidget* w = GetDlgItem(static_cast<int>(wParam))) w->setEnabled(lParam != 0);
      return 0;
    case TDM_CLICK_VERIFICATION: return ClickVerification(wParam, lParam);
    case TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE: return SetElevationRequired(wParam, lParam);
    case TDM_UPDATE_ICON: return UpdateIcon(wParam, lParam);
    default: return 0;
  }
}

// The click is handled when the event loop comes round to it, as a posted message is.
LRESULT CXTaskDialog::ClickButton(WPARAM wParam, LPARAM lParam) {
  // Focus moves at once; the command itself runs later.
  if (QWidget* w = GetDlgItem(static_cast<int>(wParam))) w->setFocus();
  QCoreApplication::postEvent(m_pWindow, new PostedCommandEvent(wParam, lParam));
  return 1;
}

QProgressBar* CXTaskDialog::ProgressBar() const { return qobject_cast<QProgressBar*>(ControlOf(Role::Progress)); }

// Off, the bar shows the range and position it had before.
LRESULT CXTaskDialog::SetMarquee(WPARAM wParam) {
  if (QProgressBar* bar = ProgressBar()) {
    m_bMarquee = wParam != 0;
    SetControlStyle(bar, m_bMarquee ? (GetControlStyle(bar) | PBS_MARQUEE) : (GetControlStyle(bar) & ~PBS_MARQUEE));
    // A 0..0 range makes QProgressBar show a busy indicator.
    if (m_bMarquee) bar->setRange(0, 0);
    else {
      bar->setRange(m_nProgressMin, m_nProgressMax);
      bar->setValue(m_nProgressPos);
    }
  }
  // Returns the requested marquee state.
  return static_cast<LRESULT>(wParam);
}

LRESULT CXTaskDialog::SetProgressState(WPARAM wParam) {
  if (QProgressBar* bar = ProgressBar()) {
    m_nProgressState = static_cast<int>(wParam);
    QPalette pal = QApplication::palette(bar);
    // Any state other than error and paused keeps the application palette's highlight.
    if (m_nProgressState == PBST_ERROR) pal.setColor(QPalette::Highlight, QColor(0xDA, 0x26, 0x26));
    else if (m_nProgressState == PBST_PAUSED) pal.setColor(QPalette::Highlight, QColor(0xDA, 0xCB, 0x26));
    bar->setPalette(pal);
  }
  return 1;
}

// The range in the words of lParam (minimum low, maximum high); the previous range in the same form.
LRESULT CXTaskDialog::SetProgressRange(LPARAM lParam) {
  QProgressBar* bar = ProgressBar();
  if (!bar) return 0;
  // The previous range has the minimum in the low word and the maximum in the high word. Example:
  // lParam 0x00640000 sets 0..100, and a reversed 0x00000064 gives minimum 100 and maximum 0,
  // which the swap turns into 0..100.
  const LRESULT previous = MAKELONG(static_cast<WORD>(m_nProgressMin), static_cast<WORD>(m_nProgressMax));
  m_nProgressMin = LOWORD(static_cast<std::uintptr_t>(lParam));
  m_nProgressMax = HIWORD(static_cast<std::uintptr_t>(lParam));
  if (m_nProgressMax < m_nProgressMin) std::swap(m_nProgressMin, m_nProgressMax);
  // The position is pulled into the new range: 150 in 0..100 becomes 100.
  m_nProgressPos = std::clamp(m_nProgressPos, m_nProgressMin, m_nProgressMax);
  // In marquee mode only the stored values change; SetMarquee applies them when the marquee ends.
  if (!m_bMarquee) {
    bar->setRange(m_nProgressMin, m_nProgressMax);
    bar->setValue(m_nProgressPos);
  }
  return previous;
}

LRESULT CXTaskDialog::SetProgressPos(WPARAM wParam) {
  QProgressBar* bar = ProgressBar();
  if (!bar) return 0;
  const LRESULT previous = m_nProgressPos;
  // An out-of-range position is clamped; the old position is returned.
  m_nProgressPos = std::clamp(static_cast<int>(wParam), m_nProgressMin, m_nProgressMax);
  if (!m_bMarquee) bar->setValue(m_nProgressPos);
  return previous;
}

// Checks the radio button `wParam` and unchecks the others, without a notification.
LRESULT CXTaskDialog::ClickRadioButton(WPARAM wParam) {
  const int id = static_cast<int>(wParam);
  for (QWidget* w : ControlsOf({Role::Radio})) {
    auto* radio = static_cast<QRadioButton*>(w);
    // Auto-exclusive is off while setting, so the checked button can also be unchecked, which an
    // exclusive Qt button refuses.
    radio->setAutoExclusive(false);
    radio->setChecked(GetDlgCtrlID(radio) == static_cast<WORD>(id));
    radio->setAutoExclusive(true);
    if (GetDlgCtrlID(radio) == static_cast<WORD>(id)) radio->setFocus();
  }
  return 0;
}

LRESULT CXTaskDialog::ClickVerification(WPARAM wParam, LPARAM lParam) {
  if (auto* box = qobject_cast<QCheckBox*>(ControlOf(Role::Verification))) {
    // No notification is sent; a non-zero lParam also moves focus to the box.
    box->setChecked(wParam != 0);
    if (lParam) box->setFocus();
  }
  return 0;
}

// The shield, and without it the glyph the button had: a command link's arrow, a push button none.
LRESULT CXTaskDialog::SetElevationRequired(WPARAM wParam, LPARAM lParam) {
  if (QWidget* w = GetDlgItem(static_cast<int>(wParam))) {
    // The owner-draw style marks a command link, as in NewWidget.
    const bool link = (GetControlStyle(w) & 0xF) == BS_OWNERDRAW;
    if (lParam) SetButtonImage(w, m_iconShield[0].get());
    else if (link && !(m_pConfig->dwFlags & TDF_USE_COMMAND_LINKS_NO_ICON)) SetButtonImage(w, m_iconArrow.get());
    else SetButtonImage(w, nullptr);  // a push button never had a glyph
  }
  return 0;
}

LRESULT CXTaskDialog::UpdateIcon(WPARAM wParam, LPARAM lParam) {
  if (wParam == TDIE_ICON_MAIN) {
    // The old image is dropped first, so a failed or missing new icon leaves none. With atStart
    // false, TakeIcon reports no failure.
    m_mainIcon.reset();
    m_hMainIcon = nullptr;
    TakeIcon(true, lParam, false);
    if (m_pConfig->dwFlags & TDF_CAN_BE_MINIMIZED) ApplyWindowIcons();
    // With no main icon, the whole window repaints.
    if (!m_hMainIcon) m_pWindow->update();
    if (QWidget* w = ControlOf(Role::MainIcon)) w->update();
  } else if (wParam == TDIE_ICON_FOOTER) {
    m_footerIcon.reset();
    m_hFooterIcon = nullptr;
    TakeIcon(false, lParam, false);
    if (QWidget* w = ControlOf(Role::FooterIcon)) w->update();
  }
  return 0;
}
