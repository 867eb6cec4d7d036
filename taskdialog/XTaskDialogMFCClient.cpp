/*
 * Runs a task dialog prompt from the configuration record that a client object fills in. The
 * setters store texts in the object and point the record at them. DoModal first tries
 * TaskDialogIndirect from a library that the current loader opens, and falls back to the emulation
 * engine when loading or the call fails. Both paths go through RunModal, which disables the
 * application's tool windows, picks an owner, swaps in the prompt's help context and undoes all of
 * it afterwards. Engines report events to NotificationRouter through the callback data, which is
 * the client object itself, so the object must outlive the prompt.
 */
#include "taskdialog/XTaskDialogMFCClient.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <dlfcn.h>
#include <vector>

#include "platform/com/utf.h"
#include "taskdialog/XTaskDialog.h"

namespace {

// Widget property that holds a window's help prompt context; the context used when there is no
// window is kept in g_appHelpPromptContext instead.
constexpr const char* kHelpContextProperty = "helpPromptContext";
constexpr DWORD kHelpPromptBase = 0x30000;  // the framework's base for help prompt ids
DWORD g_appHelpPromptContext = 0;

// Opens libraries through the dynamic linker. The last error is kept per thread, so GetLastError
// right after a call reports that call on the same thread.
class DynamicLinkerLoader final : public ITaskDialogLibraryLoader {
 public:
  void* LoadLibrary(std::u16string_view name) override {
    const std::string path = Utf16ToUtf8(name);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Every load overwrites the error, so a successful load clears it to 0.
    t_lastError = library ? 0 : ERROR_MOD_NOT_FOUND;
    return library;
  }
  void* GetProcAddress(void* library, const char* name) override {
    // A null library gives no symbol and ERROR_PROC_NOT_FOUND, without calling dlsym.
    void* proc = library ? dlsym(library, name) : nullptr;
    t_lastError = proc ? 0 : ERROR_PROC_NOT_FOUND;
    return proc;
  }
  void FreeLibrary(void* library) override {
    if (library) dlclose(library);
  }
  DWORD GetLastError() override { return t_lastError; }

 private:
  static thread_local DWORD t_lastError;
};
thread_local DWORD DynamicLinkerLoader::t_lastError = 0;

// Null means the system loader or the built-in emulation; the Set functions below change these.
ITaskDialogLibraryLoader* g_loader = nullptr;
PFTASKDIALOGINDIRECT g_emulation = nullptr;

ITaskDialogLibraryLoader* CurrentLoader() { return g_loader ? g_loader : SystemTaskDialogLibraryLoader(); }

// The application's modeless windows (Qt's tool windows) are disabled while a prompt runs.
class ModelessWindows {
 public:
  // Calls nest. Only the outermost disable walks the windows, and only the matching last enable
  // turns them back on; an enable with nothing pending does nothing. For example, disable,
  // disable, enable leaves depth 1 and the windows still disabled. A window destroyed meanwhile
  // leaves a null QPointer, which is skipped.
  static void Enable(bool enable) {
    static std::vector<QPointer<QWidget>> disabled;
    static int depth = 0;
    if (!enable) {
      // Depth is counted even without a QApplication, so the later enable stays balanced.
      if (depth++ > 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        // Windows already disabled are not recorded, so the enable cannot switch on windows that
        // something else turned off.
        if (w->isVisible() && w->isEnabled() && !w->isModal() && w->windowType() == Qt::Tool) {
          w->setEnabled(false);
          disabled.emplace_back(w);
        }
      }
    } else {
      if (depth == 0 || --depth > 0) return;
      for (const QPointer<QWidget>& w : disabled)
        if (w) w->setEnabled(true);
      disabled.clear();
    }
  }
};

// True when owner is the window itself or any widget in its parent chain.
bool IsOwnedBy(QWidget* window, QWidget* owner) {
  for (QWidget* w = window; w; w = w->parentWidget())
    if (w == owner) return true;
  return false;
}

// The framework's safe-owner rule. `top` receives the outermost window that was disabled for the prompt.
HWND GetSafeOwner(HWND parent, QWidget** top) {
  *top = nullptr;
  const bool app = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  HWND hwnd = parent;
  if (!hwnd && app) {
    hwnd = QApplication::activeWindow();
    if (!hwnd) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
          hwnd = w;
          break;
        }
      }
    }
  }
  if (hwnd) hwnd = hwnd->window();  // a prompt cannot be owned by a child window
  QWidget* outermost = hwnd;
  // Climbs the parent chain from window to window, so outermost ends as the top window of the
  // whole owner chain.
  for (QWidget* w = hwnd; w; w = w->parentWidget()) outermost = w->window();
  if (!parent && hwnd && app) {
    QWidget* popup = QApplication::activeModalWidget();
    if (!popup) popup = QApplication::activeWindow();
    // Without an explicit parent, a modal or active window belonging to the chosen owner becomes
    // the owner, so the prompt stays above that popup.
    if (popup && IsOwnedBy(popup, hwnd)) hwnd = popup;
  }
  // The outermost window is disabled only when it is still enabled and is not the owner itself;
  // *top records it, so the caller re-enables exactly that window.
  if (outermost && outermost->isEnabled() && outermost != hwnd) {
    outermost->setEnabled(false);
    *top = outermost;
  }
  return hwnd;
}

}  // namespace

// Registered on the first call; the static keeps the same type for every later call.
QEvent::Type CXTaskDialogHelpEvent::EventType() {
  static const int type = QEvent::registerEventType();
  return static_cast<QEvent::Type>(type);
}

// No window gives the application-wide value; a window without the property gives 0.
DWORD GetHelpPromptContext(HWND window) {
  if (!window) return g_appHelpPromptContext;
  QVariant v = window->property(kHelpContextProperty);
  return v.isValid() ? static_cast<DWORD>(v.toUInt()) : 0;
}

void SetHelpPromptContext(HWND window, DWORD context) {
  if (!window) g_appHelpPromptContext = context;
  else window->setProperty(kHelpContextProperty, static_cast<uint>(context));
}

ITaskDialogLibraryLoader* SystemTaskDialogLibraryLoader() {
  static DynamicLinkerLoader loader;
  return &loader;
}

// Returns the loader that was in effect, the system one when none was set, so passing it back
// restores the earlier state.
ITaskDialogLibraryLoader* SetTaskDialogLibraryLoader(ITaskDialogLibraryLoader* loader) {
  ITaskDialogLibraryLoader* previous = CurrentLoader();
  g_loader = loader;
  return previous;
}

HRESULT EmulatedTaskDialogIndirect(const TASKDIALOGCONFIG* pTaskConfig, int* pnButton, int* pnRadioButton,
                                   BOOL* pfVerificationFlagChecked) {
  CXTaskDialog dialog;
  return dialog.ShowIndirect(pTaskConfig, pnButton, pnRadioButton, pfVerificationFlagChecked);
}

PFTASKDIALOGINDIRECT SetTaskDialogEmulation(PFTASKDIALOGINDIRECT engine) {
  // Works the same way: passing back the returned engine restores it, and null restores the
  // built-in emulation.
  PFTASKDIALOGINDIRECT previous = g_emulation ? g_emulation : &EmulatedTaskDialogIndirect;
  g_emulation = engine;
  return previous;
}

// The callback data is this object, which NotificationRouter casts back to reach the handlers.
CXTaskDialogMFCClient::CXTaskDialogMFCClient(HWND parent) : m_config{} {
  m_config.cbSize = TASKDIALOGCONFIG_SIZE;
  m_config.hwndParent = parent;
  m_config.hInstance = XTaskDialogComponentModule();
  m_config.pfCallback = &CXTaskDialogMFCClient::NotificationRouter;
  m_config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
}

// The record holds a pointer into the member string, so the text is stored before the pointer is
// taken.
void CXTaskDialogMFCClient::SetWindowTitle(std::u16string_view title) {
  m_strWindowTitle = title;
  m_config.pszWindowTitle = m_strWindowTitle.c_str();
}

// A help prompt id of 0 leaves the owner's help context unchanged while the prompt runs.
void CXTaskDialogMFCClient::SetMainInstruction(std::u16string_view text, UINT helpPromptId) {
  m_strMainInstruction = text;
  m_config.pszMainInstruction = m_strMainInstruction.c_str();
  m_nHelpPromptId = helpPromptId;
}

// Clearing TDF_USE_HICON_MAIN makes the field read as a resource id; only the low word of iconId
// is kept.
void CXTaskDialogMFCClient::SetMainIcon(UINT iconId) {
  m_config.dwFlags &= ~TDF_USE_HICON_MAIN;
  m_config.pszMainIcon = MAKEINTRESOURCEW(LOWORD(iconId));
}

// Removal comes before addition, so a flag in both masks ends up set.
void CXTaskDialogMFCClient::ModifyFlags(int remove, int add) { m_config.dwFlags = (m_config.dwFlags & ~remove) | add; }

// The record points at the caller's array, which must stay alive until the prompt ends. A
// defaultId of 0 keeps the earlier default.
void CXTaskDialogMFCClient::SetButtons(const TASKDIALOG_BUTTON* buttons, UINT count, int defaultId) {
  m_config.pButtons = buttons;
  m_config.cButtons = count;
  if (defaultId != 0) m_config.nDefaultButton = defaultId;
}

void CXTaskDialogMFCClient::SetDefaultButton(int id) { m_config.nDefaultButton = id; }

// Any failure of the native path, including a failure returned by the native dialog itself, runs
// the emulation.
HRESULT CXTaskDialogMFCClient::DoModal() {
  const HRESULT hr = DoModalNative();
  if (FAILED(hr)) return DoModalEmulated();
  return hr;
}

HRESULT CXTaskDialogMFCClient::DoModalNative() {
  ITaskDialogLibraryLoader* loader = CurrentLoader();
  void* library = loader->LoadLibrary(u"comctl32.dll");
  if (!library) return HResultFromPlatformError(loader->GetLastError());
  auto proc = reinterpret_cast<PFTASKDIALOGINDIRECT>(loader->GetProcAddress(library, "TaskDialogIndirect"));
  if (!proc) {
    // The error is read before FreeLibrary so the free cannot replace it.
    const DWORD error = loader->GetLastError();
    loader->FreeLibrary(library);
    return HResultFromPlatformError(error);
  }
  const HRESULT hr = RunModal(proc);
  loader->FreeLibrary(library);
  return hr;
}

HRESULT CXTaskDialogMFCClient::DoModalEmulated() {
  return RunModal(g_emulation ? g_emulation : &EmulatedTaskDialogIndirect);
}

HRESULT CXTaskDialogMFCClient::RunModal(PFTASKDIALOGINDIRECT engine) {
  // 1.
  HRESULT hr = E_UNEXPECTED;
  // 2.
  ModelessWindows::Enable(false);
  // 3.
  QWidget* top = nullptr;
  HWND owner = GetSafeOwner(m_config.hwndParent, &top);
  // GetSafeOwner may have disabled the outermost window; the owner is enabled here unless it is
  // that very window.
  if (owner && owner != top) owner->setEnabled(true);
  // 4.
  const DWORD oldContext = GetHelpPromptContext(owner);
  // For example, a help prompt id of 5 sets the context to 0x30005 while the prompt runs.
  if (m_nHelpPromptId != 0) SetHelpPromptContext(owner, kHelpPromptBase + m_nHelpPromptId);
  // 5.
  m_config.hwndParent = owner;
  // 6.
  hr = engine(&m_config, &m_nSelectedButton, &m_nSelectedRadioButton, &m_bVerificationChecked);
  // 7.
  SetHelpPromptContext(owner, oldContext);
  // Restores in reverse of setup: help context, then the disabled outermost window, then the tool
  // windows.
  if (top) top->setEnabled(true);
  ModelessWindows::Enable(true);
  return hr;
}

LRESULT CXTaskDialogMFCClient::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Before the dialog is constructed, or after it is destroyed, m_hWnd is null and the message
  // returns 0.
  return m_hWnd ? SendTaskDialogMessage(m_hWnd, message, wParam, lParam) : 0;
}

void CXTaskDialogMFCClient::OnHelp() {
  HWND owner = m_config.hwndParent;
  // Without an owner there is no one to send the help event to.
  if (!owner) return;
  HELPINFO info;
  info.hItemHandle = m_hWnd;
  // The mouse position is filled in only when a GUI application runs.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) info.MousePos = QCursor::pos();
  CXTaskDialogHelpEvent event(info);
  QCoreApplication::sendEvent(owner, &event);
}

HRESULT CXTaskDialogMFCClient::NotificationRouter(HWND hwnd, UINT code, WPARAM wParam, LPARAM lParam,
                                                  LONG_PTR refData) {
  // refData is the client stored at construction; null ignores every notification.
  auto* self = reinterpret_cast<CXTaskDialogMFCClient*>(refData);
  if (!self) return S_OK;
  switch (code) {
    case TDN_CREATED: self->OnCreated(); break;
    case TDN_NAVIGATED: self->OnNavigated(); break;
    // A non-zero handler result becomes S_FALSE for button clicks and timer ticks; all other codes
    // return S_OK.
    case TDN_BUTTON_CLICKED: return self->OnButtonClicked(static_cast<int>(wParam)) != 0 ? S_FALSE : S_OK;
    case TDN_HYPERLINK_CLICKED: {
      auto target = reinterpret_cast<PCWSTR>(lParam);
      // A null target arrives as an empty string.
      self->OnHyperlinkClicked(target ? std::u16string(target) : std::u16string());
      break;
    }
    case TDN_TIMER: return self->OnTimer(static_cast<DWORD>(wParam)) != 0 ? S_FALSE : S_OK;
    case TDN_DESTROYED:
      self->OnDestroyed();
      // Cleared after OnDestroyed, so the handler can still use the handle and later SendMessage
      // calls return 0.
      self->m_hWnd = nullptr;
      break;
    case TDN_RADIO_BUTTON_CLICKED: self->OnRadioButtonClicked(static_cast<int>(wParam)); break;
    case TDN_DIALOG_CONSTRUCTED:
      // Set before OnDialogConstructed, so the handler can already send messages to the dialog.
      self->m_hWnd = hwnd;
      self->OnDialogConstructed();
      break;
    case TDN_VERIFICATION_CLICKED: self->OnVerificationClicked(wParam != 0); break;
    case TDN_HELP: self->OnHelp(); break;
    case TDN_EXPANDO_BUTTON_CLICKED: self->OnExpandoButtonClicked(wParam != 0); break;
    default: break;
  }
  return S_OK;
}
