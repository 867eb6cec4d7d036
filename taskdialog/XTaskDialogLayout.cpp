/*
 * Builds the template of the emulated task dialog from a TASKDIALOGCONFIG: it loads the record's
 * texts, measures them through a replaceable text measurer and metrics source, and lays the
 * controls out top to bottom into m_items, with a header in dialog units. BuildLayout runs a fixed
 * series of steps over one Pass, which carries the widths, heights and running y from step to
 * step. Each placing step appends controls through AddControl and records the element ids and
 * separator positions it created. BuildLayout measures the strings LoadTexts fills, so LoadTexts
 * comes first, and both need m_pConfig. The file ends with the conversion of link markup in texts
 * into rich text.
 */
#include "taskdialog/XTaskDialogLayout.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <system_error>

#include "platform/com/utf.h"

// Used when the record gives no expanded or collapsed control text. The captions are measured
// without DT_NOPREFIX, so the & is taken as a mnemonic marker and not as a character.
const std::u16string_view CXTaskDialogLayout::kDefaultCollapsedCaption = u"See &details >>";
const std::u16string_view CXTaskDialogLayout::kDefaultExpandedCaption = u"Hide &details <<";

namespace {

// Base styles of the template items. AddControl starts from one of these and then applies the
// caller's added and removed bits.
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;  // 0x50010000
constexpr DWORD kStaticStyle = WS_CHILD | WS_VISIBLE;               // 0x50000000
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kProgressStyle = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;
constexpr DWORD kLinkStyle = WS_CHILD | WS_VISIBLE;
constexpr DWORD kRadioStyle = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
// Holds no WS_ bits because it is only ever passed as an added style on top of kButtonStyle.
constexpr DWORD kCommandLinkStyle = BS_OWNERDRAW | BS_ICON | BS_LEFT;  // 0x14B

// ResetResults may add DS_CENTER, WS_MINIMIZEBOX and WS_SYSMENU to this, depending on the record's
// flags.
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME;  // 0x90C00080

// Margins of the layout, pixels.
constexpr int kMargin = 10;
// The main icon is a 32-pixel square at (10, 14). Texts beside it start at 52, which is the
// margin, the icon and another margin (10 + 32 + 10).
constexpr int kMainIconSize = 32;
constexpr int kMainIconTop = 14;
constexpr int kTextLeftWithIcon = 52;
constexpr int kSmallIconSize = 16;

// Reads the Linux /proc/self/exe link and keeps only the file name. It returns empty when the link
// cannot be read. LoadTexts uses it as the window title when the record gives none.
std::u16string ExecutableFileName() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return Utf8ToUtf16(exe.filename().string());
}

// A size in dialog units. Rounded up: truncated, a control could come back a pixel smaller than the text
// measured for it, and a line that just fitted would wrap and be cut off.
int SizeToDialogUnits(int pixels, int units, int baseUnit) {
  // Pixels are converted to units over a base unit, rounded up for positive sizes. For example,
  // 101 pixels with 4 units over a base of 8 gives (404 + 7) / 8 = 51, where truncation would give
  // 50. Zero stays zero.
  return pixels <= 0 ? pixels * units / baseUnit : (pixels * units + baseUnit - 1) / baseUnit;
}

// The title of a command link is its text up to the first line feed, the note what follows.
std::u16string_view LinkTitle(std::u16string_view text) {
  // A text without a line feed is all title and has no note.
  auto lf = text.find(u'\n');
  return lf == std::u16string_view::npos ? text : text.substr(0, lf);
}

}  // namespace

// Table order is the order the button row places common buttons in, and the index Pass::inUse
// uses. Entry 0 (OK) is the fallback button chosen by ChooseRowButtons.
CXTaskDialogLayout::CXTaskDialogLayout()
    : m_commonButtons{{TDCBF_OK_BUTTON, IDOK, u"OK", 11005},
                      {TDCBF_YES_BUTTON, IDYES, u"&Yes", 11006},
                      {TDCBF_NO_BUTTON, IDNO, u"&No", 11007},
                      {TDCBF_RETRY_BUTTON, IDRETRY, u"&Retry", 11008},
                      {TDCBF_CANCEL_BUTTON, IDCANCEL, u"Cancel", 11009},
                      {TDCBF_CLOSE_BUTTON, IDCLOSE, u"&Close", 11010}},
      m_pMeasurer(SystemTaskDialogMeasurer()),
      m_pMetrics(SystemTaskDialogMetrics()) {}

// A null argument restores the system implementation, so m_pMeasurer and m_pMetrics are never left
// null by this call.
void CXTaskDialogLayout::SetEnvironment(ITaskDialogTextMeasurer* measurer, ITaskDialogMetrics* metrics) {
  m_pMeasurer = measurer ? measurer : SystemTaskDialogMeasurer();
  m_pMetrics = metrics ? metrics : SystemTaskDialogMetrics();
}

// A null field gives an empty text and success. A pointer to a string is copied. An integer
// resource id is looked up in the module's string table; if it is not found, the slot is left
// empty and the error is returned. The slot is cleared first, so earlier contents never survive.
HRESULT CXTaskDialogLayout::LoadText(HINSTANCE module, std::u16string* slot, PCWSTR field) {
  if (!slot) return E_POINTER;
  slot->clear();
  if (!field) return S_OK;
  if (!IS_INTRESOURCE(field)) {
    *slot = field;
    return S_OK;
  }
  if (!LoadStringResource(module, RESOURCE_ID(field), slot)) {
    slot->clear();
    return HResultFromPlatformError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return S_OK;
}

// Removes every closing tag, then each opening tag up to its '>', keeping the link text: Visit <A
// HREF="page">site</A> becomes Visit site. An opening tag with no later '>' ends the loop, and
// that tag stays in the text.
std::u16string CXTaskDialogLayout::StripLinks(std::u16string_view text) {
  std::u16string s(text);
  static constexpr std::u16string_view kClose = u"</A>";
  static constexpr std::u16string_view kOpen = u"<A HREF=";
  // After an erase, pos stays where it is, so the next search starts at the text that moved into
  // that place.
  for (auto pos = s.find(kClose); pos != std::u16string::npos; pos = s.find(kClose, pos)) s.erase(pos, kClose.size());
  for (;;) {
    auto open = s.find(kOpen);
    if (open == std::u16string::npos) break;
    auto end = s.find(u'>', open + kOpen.size());
    if (end == std::u16string::npos) break;
    s.erase(open, end + 1 - open);
  }
  return s;
}

// Fills every text slot from the record. The first failing load returns at once, so slots loaded
// before it keep their texts. A missing title falls back to the executable's file name.
HRESULT CXTaskDialogLayout::LoadTexts() {
  if (!m_pConfig) return E_POINTER;
  const TASKDIALOGCONFIG& c = *m_pConfig;
  const bool links = (c.dwFlags & TDF_ENABLE_HYPERLINKS) != 0;
  HRESULT hr = LoadText(c.hInstance, &m_strTitle, c.pszWindowTitle);
  if (FAILED(hr)) return hr;
  if (m_strTitle.empty()) m_strTitle = ExecutableFileName();
  struct Slot {
    std::u16string* text;
    std::u16string* noLinks;
    PCWSTR field;
  };
  const Slot textSlots[] = {
      {&m_strMainInstruction, nullptr, c.pszMainInstruction},
      {&m_strContent, &m_strContentNoLinks, c.pszContent},
      {&m_strExpandedInfo, &m_strExpandedInfoNoLinks, c.pszExpandedInformation},
      {&m_strExpandedCaption, nullptr, c.pszExpandedControlText},
      {&m_strCollapsedCaption, nullptr, c.pszCollapsedControlText},
      {&m_strVerification, nullptr, c.pszVerificationText},
      {&m_strFooter, &m_strFooterNoLinks, c.pszFooter},
  };
  for (const Slot& slot : textSlots) {
    hr = LoadText(c.hInstance, slot.text, slot.field);
    if (FAILED(hr)) return hr;
    // Only the content, expanded information and footer can carry links. Their copies without
    // markup are what the layout measures, because the markup itself is not displayed.
    if (slot.noLinks) *slot.noLinks = links ? StripLinks(*slot.text) : *slot.text;
  }
  if (m_strExpandedCaption.empty()) m_strExpandedCaption = kDefaultExpandedCaption;
  if (m_strCollapsedCaption.empty()) m_strCollapsedCaption = kDefaultCollapsedCaption;
  m_bExpanded = (c.dwFlags & TDF_EXPANDED_BY_DEFAULT) != 0;
  return S_OK;
}

// The title is measured on one line in the large font and the note word-wrapped in the normal
// font. With a 24-pixel title and no note the height is 24 + 20 = 44; with a 30-pixel note it is
// 24 + 25 + 30 = 79.
int CXTaskDialogLayout::MeasureCommandLink(std::u16string_view text, int width) {
  auto lf = text.find(u'\n');
  const int titleHeight = m_pMeasurer->Measure(m_fontLarge, LinkTitle(text), width, DT_SINGLELINE | DT_EXPANDTABS).cy;
  if (lf == std::u16string_view::npos) return titleHeight + 20;
  const int noteHeight =
      m_pMeasurer->Measure(m_fontNormal, text.substr(lf + 1), width, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX).cy;
  return titleHeight + 25 + noteHeight;
}

// The kind chooses the window class and base style. The pixel rectangle is kept and also converted
// to dialog units with base units bx and by. For example, with bx 8, a left edge of 52 becomes x
// 26 (truncated) and a width of 101 becomes cx 51 (rounded up). Any other kind gives E_INVALIDARG
// and adds nothing.
HRESULT CXTaskDialogLayout::AddControl(int kind, int id, const TaskDialogRect& rc, std::u16string_view text, int bx,
                                       int by, DWORD addStyle, DWORD removeStyle) {
  try {
    TaskDialogItem item;
    switch (kind) {
      case TDLG_KIND_BUTTON:
        item.style = kButtonStyle;
        item.windowClass = u"Button";
        break;
      case TDLG_KIND_STATIC:
        item.style = kStaticStyle;
        item.windowClass = u"Static";
        break;
      case TDLG_KIND_CHECKBOX:
        item.style = kCheckBoxStyle;
        item.windowClass = u"Button";
        break;
      case TDLG_KIND_PROGRESS:
        item.style = kProgressStyle;
        item.windowClass = u"msctls_progress32";
        break;
      case TDLG_KIND_LINK:
        item.style = kLinkStyle;
        item.windowClass = u"SysLink";
        break;
      case TDLG_KIND_RADIO:
        item.style = kRadioStyle;
        item.windowClass = u"Button";
        break;
      default: return E_INVALIDARG;
    }
    item.style = (item.style | addStyle) & ~removeStyle;
    if (kind == TDLG_KIND_BUTTON) {
      // With nDefaultButton 0, the first button item added becomes the default. Otherwise the
      // button whose id matches becomes the default. Command links are added before the button
      // row, so they are considered first.
      const bool firstButton = std::none_of(m_items.begin(), m_items.end(),
                                            [](const TaskDialogItem& i) { return i.kind == TDLG_KIND_BUTTON; });
      const int wanted = m_pConfig ? m_pConfig->nDefaultButton : 0;
      if ((wanted == 0 && firstButton) || id == wanted) {
        item.style |= BS_DEFPUSHBUTTON;
        m_nDefaultButtonId = id;
      }
    }
    item.kind = kind;
    // Ids are stored as 16-bit values.
    item.id = static_cast<WORD>(id);
    item.text = text;
    item.pixels = rc;
    item.x = static_cast<SHORT>(rc.left * 4 / bx);
    item.y = static_cast<SHORT>(rc.top * 8 / by);
    item.cx = static_cast<SHORT>(SizeToDialogUnits(rc.Width(), 4, bx));
    item.cy = static_cast<SHORT>(SizeToDialogUnits(rc.Height(), 8, by));
    m_items.push_back(std::move(item));
    // cdit grows together with m_items, and ResetResults clears both, so the header's count stays
    // equal to the number of items.
    ++m_header.cdit;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// What one layout pass has measured and decided so far, handed from step to step. The one-letter names are
// those of the results they become (W, t, v, D; see the header).
struct CXTaskDialogLayout::Pass {
  explicit Pass(const TASKDIALOGCONFIG& config) : c(config) {}
  const TASKDIALOGCONFIG& c;
  // Fallback base units. ReadFontsAndUnits replaces them with the system's when those are
  // positive.
  int bx = 8, by = 16;  // dialog base units
  bool commandLinks = false, noLinkIcon = false, hyperlinks = false;
  UINT customCount = 0, radioCount = 0;
  bool inUse[kCommonButtonCount] = {};  // common buttons in the row
  int count = 0;                        // buttons in the row
  int W = 0;                            // preferred width
  int t = 0;                            // text width
  int bw = 0, bh = 0;                   // size of every button of the row
  int ew = 0;                           // width of the expando button
  int largestId = 0;                    // of the record's own buttons
  int r = 0;                            // width of the button row
  int v = 0;                            // content width
  // Set in MeasureContentWidth: 20 without the link icon, 46 with it.
  int linkExtra = 0;                    // room of a command link beside its text
  int hMain = 0, hContent = 0, hExpanded = 0, hVerification = 0, hFooter = 0;
  int nextId = 0;          // of the layout's own controls
  // x becomes kTextLeftWithIcon when there is a main icon, and y grows with every control placed.
  int x = kMargin, y = 5;  // left edge of the texts, top of the next control
  int R = 0;               // right edge of the texts
  int D = 0;               // client width
  int textKind = TDLG_KIND_STATIC;
  bool expandInFooter = false;
  bool placed = false;  // a button of the row
};

// The measuring steps cannot fail and fill the Pass. The placing steps each return an HRESULT, and
// run stops at the first failure and leaves it in hr. The order matters because every step reads
// widths and the running y left by the steps before it. After a failure m_items holds only the
// controls placed so far.
HRESULT CXTaskDialogLayout::BuildLayout() {
  if (!m_pConfig) return E_POINTER;
  DWORD error = 0;
  // The measurer has to be open before any Measure call. The guard below closes it on every return
  // path, failures included.
  if (!m_pMeasurer->Open(&error)) return HResultFromPlatformError(error);
  struct CloseDisplay {
    ITaskDialogTextMeasurer* m;
    ~CloseDisplay() { m->Close(); }
  } closeDisplay{m_pMeasurer};

  Pass p(*m_pConfig);
  HRESULT hr = ReadFontsAndUnits(p);
  if (FAILED(hr)) return hr;
  LoadButtonCaptions(p);
  ChooseRowButtons(p);
  ChoosePreferredWidth(p);
  MeasureButtons(p);
  WidenForButtonRow(p);
  MeasureContentWidth(p);
  MeasureTextHeights(p);
  ResetResults(p);

  using Step = HRESULT (CXTaskDialogLayout::*)(Pass&);
  auto run = [&](std::initializer_list<Step> steps) {
    for (Step step : steps) {
      hr = (this->*step)(p);
      if (FAILED(hr)) return false;
    }
    return true;
  };
  if (!run({&CXTaskDialogLayout::PlaceMainIconAndTextColumn, &CXTaskDialogLayout::PlaceMainInstruction,
            &CXTaskDialogLayout::PlaceContent, &CXTaskDialogLayout::PlaceExpandedInfoBelowContent,
            &CXTaskDialogLayout::PlaceProgressBar, &CXTaskDialogLayout::PlaceRadioButtons,
            &CXTaskDialogLayout::PlaceCommandLinks}))
    return hr;
  // This step sets the first separator's position between the content placements and the band
  // placements.
  StartButtonBand(p);
  if (!run({&CXTaskDialogLayout::PlaceButtonRow, &CXTaskDialogLayout::PlaceExpandoButton,
            &CXTaskDialogLayout::PlaceVerification}))
    return hr;
  EndButtonBand(p);
  if (!run({&CXTaskDialogLayout::PlaceFooter, &CXTaskDialogLayout::PlaceExpandedInfoInFooter})) return hr;
  StoreSizes(p);
  return S_OK;
}

// The fonts of the message font, the large one half as high again, and the dialog base units.
HRESULT CXTaskDialogLayout::ReadFontsAndUnits(Pass& p) {
  DWORD error = 0;
  TaskDialogFont messageFont;
  if (!m_pMetrics->GetMessageFont(&messageFont, &error)) return HResultFromPlatformError(error);
  m_fontNormal = messageFont;
  m_fontLarge = messageFont;
  // The cast truncates toward zero, so a height of 13 gives 19 (from 19.5) and -12 gives -18.
  m_fontLarge.lfHeight = static_cast<LONG>(messageFont.lfHeight * 1.5);
  m_baseUnits = m_pMetrics->GetDialogBaseUnits();
  // Zero or negative base units fall back to 8 and 16, which keeps the divisions in AddControl and
  // SizeToDialogUnits away from zero.
  p.bx = m_baseUnits.cx > 0 ? m_baseUnits.cx : 8;
  p.by = m_baseUnits.cy > 0 ? m_baseUnits.cy : 16;

  const DWORD flags = p.c.dwFlags;
  p.commandLinks = (flags & TDF_USE_COMMAND_LINKS) != 0;
  p.noLinkIcon = (flags & TDF_USE_COMMAND_LINKS_NO_ICON) != 0;
  p.hyperlinks = (flags & TDF_ENABLE_HYPERLINKS) != 0;
  // A null array counts as no buttons, whatever count the record gives.
  p.customCount = p.c.pButtons ? p.c.cButtons : 0;
  p.radioCount = p.c.pRadioButtons ? p.c.cRadioButtons : 0;
  return S_OK;
}

// Captions of the custom and radio buttons; one that cannot be loaded stays empty.
void CXTaskDialogLayout::LoadButtonCaptions(Pass& p) {
  // Indices match those of pButtons and pRadioButtons, so later steps use the same i for both.
  // LoadText's result is ignored; on failure it has already left the caption empty.
  m_buttonTexts.assign(p.customCount, {});
  for (UINT i = 0; i < p.customCount; ++i) LoadText(p.c.hInstance, &m_buttonTexts[i], p.c.pButtons[i].pszButtonText);
  m_radioTexts.assign(p.radioCount, {});
  for (UINT i = 0; i < p.radioCount; ++i) LoadText(p.c.hInstance, &m_radioTexts[i], p.c.pRadioButtons[i].pszButtonText);
}

// The buttons of the row: the common ones asked for and the custom ones unless they are command links; OK
// when there would be none.
void CXTaskDialogLayout::ChooseRowButtons(Pass& p) {
  bool anyCommon = false;
  for (int i = 0; i < kCommonButtonCount; ++i) {
    p.inUse[i] = (p.c.dwCommonButtons & m_commonButtons[i].flag) != 0;
    anyCommon = anyCommon || p.inUse[i];
    p.count += p.inUse[i] ? 1 : 0;
  }
  // Custom buttons shown as command links stay out of the row.
  if (!p.commandLinks) p.count += static_cast<int>(p.customCount);
  // OK is added only when the record asks for neither common nor custom buttons. Command links
  // with no common buttons leave the row empty, with count 0.
  if (!anyCommon && p.customCount == 0) {
    p.inUse[0] = true;
    p.count = 1;
  }
}

// The width the record asks for, else half the monitor's, and what of it the texts may use.
void CXTaskDialogLayout::ChoosePreferredWidth(Pass& p) {
  if (p.c.cxWidth != 0) {
    // The product is computed in 64 bits so it cannot overflow. For example, with bx 8 and cxWidth
    // 200, (8 × 200) >> 3 = 200 pixels.
    p.W = static_cast<int>((static_cast<long long>(p.bx) * p.c.cxWidth) >> 3);
  } else {
    int monitor = m_pMetrics->GetMonitorWidth(p.c.hwndParent);
    if (monitor <= 0) monitor = m_pMetrics->GetScreenWidth();
    // A monitor 1920 pixels wide gives W = 1040. t is then 1020, or 988 with a main icon.
    p.W = monitor / 2 + 80;
  }
  p.t = p.W - 20;
  if (m_bHasMainIcon) p.t -= 32;
}

// One size for every button of the row (the widest and highest caption), the expando button's width, and the
// largest id the record's own buttons use.
void CXTaskDialogLayout::MeasureButtons(Pass& p) {
  // Each caption adds 32 pixels of width and 10 of height. For example, a 40×15 caption needs
  // 72×25. Only the largest values are kept, so all row buttons end up the same size.
  auto measureButton = [&](std::u16string_view text) {
    TextExtent e = m_pMeasurer->Measure(m_fontNormal, text, p.t, DT_EXPANDTABS);
    p.bw = std::max(p.bw, e.cx + 32);
    p.bh = std::max(p.bh, e.cy + 10);
  };
  for (int i = 0; i < kCommonButtonCount; ++i) {
    if (!p.inUse[i]) continue;
    measureButton(m_commonButtons[i].caption);
    p.largestId = std::max(p.largestId, m_commonButtons[i].id);
  }
  for (UINT i = 0; i < p.customCount; ++i) {
    if (!p.commandLinks) measureButton(m_buttonTexts[i]);
    p.largestId = std::max(p.largestId, p.c.pButtons[i].nButtonID);
  }
  for (UINT i = 0; i < p.radioCount; ++i) p.largestId = std::max(p.largestId, p.c.pRadioButtons[i].nButtonID);
  // The expando button takes the wider of its two captions, so toggling it never resizes it. Its
  // height feeds bh, so it matches the row buttons in height.
  for (const std::u16string* caption : {&m_strCollapsedCaption, &m_strExpandedCaption}) {
    TextExtent e = m_pMeasurer->Measure(m_fontNormal, *caption, p.t, DT_EXPANDTABS);
    p.ew = std::max(p.ew, e.cx + 32);
    p.bh = std::max(p.bh, e.cy + 10);
  }
}

// A row wider than the texts widens them.
void CXTaskDialogLayout::WidenForButtonRow(Pass& p) {
  // Buttons are 8 pixels apart: three 72-pixel buttons give 3 × 80 - 8 = 232. An empty row gives
  // -8, which never widens anything.
  p.r = p.count * (p.bw + 8) - 8;
  // The texts are widened to the row plus 20.
  if (p.r > p.t) p.t = p.r + 20;
}

// The widest line of any text, command links with the room beside their texts.
void CXTaskDialogLayout::MeasureContentWidth(Pass& p) {
  // Each text is wrapped at the text width t and the widest resulting line is kept, so v is the
  // content column's width. The verification caption is measured without DT_NOPREFIX, so its & is
  // handled as in a check box caption.
  const UINT wrapped = DT_WORDBREAK | DT_EXPANDTABS;
  auto width = [&](const TaskDialogFont& font, std::u16string_view text, UINT format) {
    return m_pMeasurer->Measure(font, text, p.t, format).cx;
  };
  int v = 0;
  v = std::max(v, width(m_fontLarge, m_strMainInstruction, wrapped | DT_NOPREFIX));
  v = std::max(v, width(m_fontNormal, m_strContentNoLinks, wrapped | DT_NOPREFIX));
  v = std::max(v, width(m_fontNormal, m_strExpandedInfoNoLinks, wrapped | DT_NOPREFIX));
  v = std::max(v, width(m_fontNormal, m_strVerification, wrapped));
  v = std::max(v, width(m_fontNormal, m_strFooterNoLinks, wrapped | DT_NOPREFIX));
  v += 1;
  p.linkExtra = p.noLinkIcon ? 20 : 46;
  if (p.commandLinks) {
    for (UINT i = 0; i < p.customCount; ++i) {
      std::u16string_view text = m_buttonTexts[i];
      std::u16string_view title = LinkTitle(text);
      v = std::max(v, width(m_fontLarge, title, DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX) + p.linkExtra);
      // A title shorter than the whole text means a line feed follows it. The note starts just
      // after that line feed.
      if (title.size() < text.size()) {
        std::u16string_view note = text.substr(title.size() + 1);
        v = std::max(v, width(m_fontNormal, note, wrapped | DT_NOPREFIX) + p.linkExtra);
      }
    }
  }
  p.v = v;
}

// Heights of the texts: those of the content area at the content width, the others at the text width.
void CXTaskDialogLayout::MeasureTextHeights(Pass& p) {
  // Each height gets one extra pixel. Content-area texts, including expanded information even when
  // it goes to the footer, are measured at v; the verification and footer texts at t.
  const UINT wrapped = DT_WORDBREAK | DT_EXPANDTABS;
  auto height = [&](const TaskDialogFont& font, std::u16string_view text, int width, UINT format) {
    return m_pMeasurer->Measure(font, text, width, format).cy + 1;
  };
  p.hMain = height(m_fontLarge, m_strMainInstruction, p.v, wrapped | DT_NOPREFIX);
  p.hContent = height(m_fontNormal, m_strContentNoLinks, p.v, wrapped | DT_NOPREFIX);
  p.hExpanded = height(m_fontNormal, m_strExpandedInfoNoLinks, p.v, wrapped | DT_NOPREFIX);
  p.hVerification = height(m_fontNormal, m_strVerification, p.t, wrapped);
  p.hFooter = height(m_fontNormal, m_strFooterNoLinks, p.t, wrapped | DT_NOPREFIX);
}

// The dialog's header from the record's flags, and no results of an earlier layout.
void CXTaskDialogLayout::ResetResults(Pass& p) {
  const TASKDIALOGCONFIG& c = p.c;
  // The system menu appears when the dialog can be cancelled, either by flag or because it has a
  // Cancel button. RTL layout sets both right alignment and right-to-left reading.
  m_header = TaskDialogHeader{};
  m_header.style = kDialogStyle;
  if (c.dwFlags & TDF_POSITION_RELATIVE_TO_WINDOW) m_header.style |= DS_CENTER;
  if (c.dwFlags & TDF_CAN_BE_MINIMIZED) m_header.style |= WS_MINIMIZEBOX;
  if ((c.dwFlags & TDF_ALLOW_DIALOG_CANCELLATION) || (c.dwCommonButtons & TDCBF_CANCEL_BUTTON))
    m_header.style |= WS_SYSMENU;
  m_header.exStyle = (c.dwFlags & TDF_RTL_LAYOUT) ? (WS_EX_RIGHT | WS_EX_RTLREADING) : 0;
  // A second BuildLayout starts from nothing. An id of -1 means the element is absent, and the
  // separator fields hold y positions, with -1 meaning no separator.
  m_items.clear();
  m_nMainIconId = m_nMainInstructionId = m_nContentId = m_nExpandedInfoId = m_nProgressBarId = -1;
  m_nExpandoButtonId = m_nVerificationId = m_nFooterIconId = m_nFooterTextId = -1;
  m_nSeparator1 = m_nSeparator2 = m_nSeparator3 = -1;
  m_nDefaultButtonId = -1;
  // The layout's own controls take the ids after the record's.
  p.nextId = p.largestId + 1;
}

// The main icon, and the column of the texts beside it; the client is as wide as the texts or the button row.
HRESULT CXTaskDialogLayout::PlaceMainIconAndTextColumn(Pass& p) {
  // The icon is a static control with no text. With the icon, the text column moves from 10 to 52.
  if (m_bHasMainIcon) {
    m_nMainIconId = p.nextId++;
    HRESULT hr = AddControl(
        TDLG_KIND_STATIC, m_nMainIconId,
        TaskDialogRect{kMargin, kMainIconTop, kMargin + kMainIconSize, kMainIconTop + kMainIconSize}, u"", p.bx, p.by);
    if (FAILED(hr)) return hr;
    p.x = kTextLeftWithIcon;
  }
  // For example, with an icon and v 400, R is 452 and D is 462. A 232-pixel row needs only 252, so
  // D stays 462.
  p.R = p.x + p.v;
  p.D = p.R + kMargin;
  if (kMargin + p.r + kMargin >= p.D) p.D = kMargin + p.r + kMargin;
  // With hyperlinks enabled, content, expanded information and footer become SysLink controls. The
  // main instruction always stays static.
  p.textKind = p.hyperlinks ? TDLG_KIND_LINK : TDLG_KIND_STATIC;
  p.expandInFooter = (p.c.dwFlags & TDF_EXPAND_FOOTER_AREA) != 0;
  return S_OK;
}

HRESULT CXTaskDialogLayout::PlaceMainInstruction(Pass& p) {
  // There are 5 pixels above and 5 below. Nothing is placed and y does not move when the text is
  // empty.
  if (m_strMainInstruction.empty()) return S_OK;
  p.y += 5;
  m_nMainInstructionId = p.nextId++;
  HRESULT hr = AddControl(TDLG_KIND_STATIC, m_nMainInstructionId, TaskDialogRect{p.x, p.y, p.R, p.y + p.hMain},
                          m_strMainInstruction, p.bx, p.by);
  p.y += p.hMain + 5;
  return hr;
}

HRESULT CXTaskDialogLayout::PlaceContent(Pass& p) {
  if (m_strContent.empty()) return S_OK;
  p.y += 5;
  m_nContentId = p.nextId++;
  HRESULT hr =
      AddControl(p.textKind, m_nContentId, TaskDialogRect{p.x, p.y, p.R, p.y + p.hContent}, m_strContent, p.bx, p.by);
  p.y += p.hContent + 5;
  return hr;
}

// Collapsed, the expanded information is there but hidden and takes no room.
HRESULT CXTaskDialogLayout::PlaceExpandedInfoBelowContent(Pass& p) {
  // When collapsed, WS_VISIBLE is removed and y does not advance. The control still gets its place
  // 5 pixels below the current y, so showing it later needs no new position.
  if (m_strExpandedInfo.empty() || p.expandInFooter) return S_OK;
  m_nExpandedInfoId = p.nextId++;
  HRESULT hr = AddControl(p.textKind, m_nExpandedInfoId, TaskDialogRect{p.x, p.y + 5, p.R, p.y + 5 + p.hExpanded},
                          m_strExpandedInfo, p.bx, p.by, 0, m_bExpanded ? 0 : WS_VISIBLE);
  if (m_bExpanded) p.y += 5 + p.hExpanded + 5;
  return hr;
}

HRESULT CXTaskDialogLayout::PlaceProgressBar(Pass& p) {
  const DWORD flags = p.c.dwFlags;
  // Either flag places the bar. The marquee flag also adds PBS_MARQUEE. The bar is 14 pixels high
  // and spans from the text column to the right margin.
  if (!(flags & (TDF_SHOW_PROGRESS_BAR | TDF_SHOW_MARQUEE_PROGRESS_BAR))) return S_OK;
  p.y += 5;
  m_nProgressBarId = p.nextId++;
  HRESULT hr = AddControl(TDLG_KIND_PROGRESS, m_nProgressBarId, TaskDialogRect{p.x, p.y, p.D - kMargin, p.y + 14}, u"",
                          p.bx, p.by, (flags & TDF_SHOW_MARQUEE_PROGRESS_BAR) ? PBS_MARQUEE : 0);
  p.y += 14 + 5;
  return hr;
}

HRESULT CXTaskDialogLayout::PlaceRadioButtons(Pass& p) {
  // Radio buttons are indented 10 pixels and measured without word breaks, at the text width. Only
  // the first gets WS_GROUP, which starts the group. They keep the record's ids.
  if (p.radioCount > 0) p.y += 5;
  for (UINT i = 0; i < p.radioCount; ++i) {
    const int h = m_pMeasurer->Measure(m_fontNormal, m_radioTexts[i], p.t, DT_EXPANDTABS).cy;
    HRESULT hr =
        AddControl(TDLG_KIND_RADIO, p.c.pRadioButtons[i].nButtonID, TaskDialogRect{p.x + 10, p.y, p.R, p.y + h},
                   m_radioTexts[i], p.bx, p.by, i == 0 ? WS_GROUP : 0);
    if (FAILED(hr)) return hr;
    p.y += h + 5;
  }
  return S_OK;
}

HRESULT CXTaskDialogLayout::PlaceCommandLinks(Pass& p) {
  if (!p.commandLinks || p.customCount == 0) return S_OK;
  p.y += 5;
  // The text gets the column's width minus the room the link's icon and padding take.
  const int inner = p.R - p.x - p.linkExtra;
  for (UINT i = 0; i < p.customCount; ++i) {
    const int h = MeasureCommandLink(m_buttonTexts[i], inner);
    HRESULT hr = AddControl(TDLG_KIND_BUTTON, p.c.pButtons[i].nButtonID, TaskDialogRect{p.x, p.y, p.R, p.y + h},
                            m_buttonTexts[i], p.bx, p.by, kCommandLinkStyle);
    if (FAILED(hr)) return hr;
    // Command links follow one another with no gap. Only the block as a whole gets 5 pixels before
    // and after.
    p.y += h;
  }
  p.y += 5;
  return S_OK;
}

// The band of the buttons begins below the main icon, with the first separator.
void CXTaskDialogLayout::StartButtonBand(Pass& p) {
  // When the texts end above the icon's bottom (14 + 32 = 46), y jumps to 51. For example, y = 40
  // becomes 51, the separator lands at 56, and the band's controls start at 66.
  if (m_bHasMainIcon && kMainIconTop + kMainIconSize >= p.y) p.y = kMainIconTop + kMainIconSize + 5;
  p.y += 5;
  m_nSeparator1 = p.y;
  p.y += 10;
}

// Right-aligned: the custom buttons (unless they are command links), then the common ones.
HRESULT CXTaskDialogLayout::PlaceButtonRow(Pass& p) {
  // The row ends at the right margin. With D 462 and r 232, buttons start at 220, 300 and 380, and
  // the last ends at 452.
  int left = p.D - kMargin - p.r;
  auto place = [&](int id, std::u16string_view caption, DWORD addStyle) {
    HRESULT hr = AddControl(TDLG_KIND_BUTTON, id, TaskDialogRect{left, p.y, left + p.bw, p.y + p.bh}, caption, p.bx,
                            p.by, addStyle);
    left += p.bw + 8;
    p.placed = true;
    return hr;
  };
  if (!p.commandLinks) {
    for (UINT i = 0; i < p.customCount; ++i) {
      HRESULT hr = place(p.c.pButtons[i].nButtonID, m_buttonTexts[i], 0);
      if (FAILED(hr)) return hr;
    }
  }
  for (int i = 0; i < kCommonButtonCount; ++i) {
    if (!p.inUse[i]) continue;
    // Each common button starts its own group; custom buttons do not.
    HRESULT hr = place(m_commonButtons[i].id, m_commonButtons[i].caption, WS_GROUP);
    if (FAILED(hr)) return hr;
  }
  // An empty row takes no height.
  if (p.placed) p.y += p.bh + 5;
  return S_OK;
}

HRESULT CXTaskDialogLayout::PlaceExpandoButton(Pass& p) {
  // The expando button exists only when there is expanded information. It sits at the left margin
  // below the row and shows the caption for the current state.
  if (m_strExpandedInfo.empty()) return S_OK;
  m_nExpandoButtonId = p.nextId++;
  HRESULT hr =
      AddControl(TDLG_KIND_BUTTON, m_nExpandoButtonId, TaskDialogRect{kMargin, p.y, kMargin + p.ew, p.y + p.bh},
                 m_bExpanded ? m_strExpandedCaption : m_strCollapsedCaption, p.bx, p.by);
  p.y += p.bh + 5;
  return hr;
}

HRESULT CXTaskDialogLayout::PlaceVerification(Pass& p) {
  // The check box spans from the left margin to the text column's right edge, at the height
  // measured at t.
  if (m_strVerification.empty()) return S_OK;
  m_nVerificationId = p.nextId++;
  HRESULT hr = AddControl(TDLG_KIND_CHECKBOX, m_nVerificationId,
                          TaskDialogRect{kMargin, p.y, p.R, p.y + p.hVerification}, m_strVerification, p.bx, p.by);
  p.y += p.hVerification + 5;
  return hr;
}

// A band with nothing in it is no band: no separator.
void CXTaskDialogLayout::EndButtonBand(Pass& p) {
  // This clears the separator StartButtonBand set, so PlaceFooter can reuse the first slot.
  if (!p.placed && m_nExpandoButtonId == -1 && m_nVerificationId == -1) m_nSeparator1 = -1;
}

// The footer under a separator of its own, its icon centred on the text's first lines.
HRESULT CXTaskDialogLayout::PlaceFooter(Pass& p) {
  // The footer takes the first separator when the band was dropped, otherwise the second. The icon
  // is centred on the text: with a 40-pixel text it sits (40 - 16) / 2 = 12 pixels down, and the
  // text starts at 31. y ends below whichever of the two is lower.
  if (!m_bHasFooterIcon && m_strFooter.empty()) return S_OK;
  p.y += 5;
  if (m_nSeparator1 == -1) m_nSeparator1 = p.y;
  else if (m_nSeparator2 == -1) m_nSeparator2 = p.y;
  p.y += 10;
  const int y0 = p.y;
  const int h = p.hFooter;
  int textLeft = kMargin;
  if (m_bHasFooterIcon) {
    const int offset = h > kSmallIconSize ? (h - kSmallIconSize) / 2 : 0;
    m_nFooterIconId = p.nextId++;
    const TaskDialogRect rc{kMargin, y0 + offset, kMargin + kSmallIconSize, y0 + offset + kSmallIconSize};
    HRESULT hr = AddControl(TDLG_KIND_STATIC, m_nFooterIconId, rc, u"", p.bx, p.by);
    if (FAILED(hr)) return hr;
    p.y = std::max(p.y, rc.bottom + 5);
    textLeft = 31;
  }
  m_nFooterTextId = p.nextId++;
  HRESULT hr =
      AddControl(p.textKind, m_nFooterTextId, TaskDialogRect{textLeft, y0, p.R, y0 + h}, m_strFooter, p.bx, p.by);
  p.y = std::max(p.y, y0 + h + 5);
  return hr;
}

// Expanded into the footer area, the information gets the next free separator above it.
HRESULT CXTaskDialogLayout::PlaceExpandedInfoInFooter(Pass& p) {
  // Placed 15 pixels below the current y. A separator is claimed, from the second or third slot,
  // and y advances only when expanded. Collapsed, the control is hidden and takes no room.
  if (m_strExpandedInfo.empty() || !p.expandInFooter) return S_OK;
  m_nExpandedInfoId = p.nextId++;
  const TaskDialogRect rc{kMargin, p.y + 15, p.R, p.y + 15 + p.hExpanded};
  HRESULT hr =
      AddControl(p.textKind, m_nExpandedInfoId, rc, m_strExpandedInfo, p.bx, p.by, 0, m_bExpanded ? 0 : WS_VISIBLE);
  if (FAILED(hr)) return hr;
  if (m_bExpanded) {
    if (m_nSeparator2 == -1) m_nSeparator2 = p.y + 5;
    else if (m_nSeparator3 == -1) m_nSeparator3 = p.y + 5;
    p.y = rc.bottom + 5;
  }
  return S_OK;
}

// The client's size in pixels, and the dialog's in dialog units.
void CXTaskDialogLayout::StoreSizes(Pass& p) {
  // Adds the bottom margin. The header's size is rounded up: D 462 with bx 8 gives (1848 + 7) / 8
  // = 231 units.
  p.y += 5;
  m_nPreferredWidth = p.W;
  m_nTextWidth = p.t;
  m_nContentWidth = p.v;
  m_nClientWidth = p.D;
  m_nClientHeight = p.y;
  m_header.x = 0;
  m_header.y = 0;
  m_header.cx = static_cast<SHORT>(SizeToDialogUnits(p.D, 4, p.bx));
  m_header.cy = static_cast<SHORT>(SizeToDialogUnits(p.y, 8, p.by));
}

namespace {

// Compares ignoring case for the ASCII letters only. The match fails when `what` would run past
// the end of `text`.
bool StartsWithNoCase(std::u16string_view text, std::size_t pos, std::u16string_view what) {
  if (pos + what.size() > text.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i) {
    char16_t a = text[pos + i], b = what[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// Escapes text for rich text. A line feed becomes a break and a carriage return is dropped, so
// "\r\n" and "\n" each give one break.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (char16_t ch : text) {
    switch (ch) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\n': out += u"<br>"; break;
      case u'\r': break;
      default: out += ch;
    }
  }
}

// The value of attribute `name` inside a tag's attribute text, quoted or not; empty when absent.
std::u16string AttributeValue(std::u16string_view attrs, std::u16string_view name) {
  // The name must start the attribute text or follow a blank, so "id" inside "xid" is skipped.
  // Spaces may surround '='. A quoted value runs to the matching quote or to the end; an unquoted
  // one runs to the next blank.
  for (std::size_t pos = 0; pos < attrs.size(); ++pos) {
    if (!StartsWithNoCase(attrs, pos, name)) continue;
    if (pos > 0 && attrs[pos - 1] != u' ' && attrs[pos - 1] != u'\t') continue;
    std::size_t p = pos + name.size();
    while (p < attrs.size() && attrs[p] == u' ') ++p;
    if (p >= attrs.size() || attrs[p] != u'=') continue;
    ++p;
    while (p < attrs.size() && attrs[p] == u' ') ++p;
    if (p < attrs.size() && (attrs[p] == u'"' || attrs[p] == u'\'')) {
      const char16_t quote = attrs[p];
      auto end = attrs.find(quote, p + 1);
      if (end == std::u16string_view::npos) end = attrs.size();
      return std::u16string(attrs.substr(p + 1, end - p - 1));
    }
    auto end = attrs.find_first_of(u" \t", p);
    if (end == std::u16string_view::npos) end = attrs.size();
    return std::u16string(attrs.substr(p, end - p));
  }
  return {};
}

}  // namespace

// Turns anchors into rich text links and escapes everything else. The target is href, or id when
// href is absent or empty. For example, Read <A HREF="doc">this</A> becomes Read <a
// href="doc">this</a>. An "<a" with no '>' or no later "</a>" is escaped as plain text.
std::u16string LinkMarkupToRichText(std::u16string_view text) {
  std::u16string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An anchor: "<a" followed by a blank or ">", its attributes, its text and "</a>".
    if (StartsWithNoCase(text, pos, u"<a") && pos + 2 < text.size() &&
        (text[pos + 2] == u' ' || text[pos + 2] == u'>' || text[pos + 2] == u'\t')) {
      auto tagEnd = text.find(u'>', pos);
      std::size_t close = std::u16string_view::npos;
      // The search for "</a>" starts at the tag's '>'. The loop does not run when there is no '>'.
      for (std::size_t p = tagEnd; tagEnd != std::u16string_view::npos && p < text.size(); ++p) {
        if (StartsWithNoCase(text, p, u"</a>")) {
          close = p;
          break;
        }
      }
      if (tagEnd != std::u16string_view::npos && close != std::u16string_view::npos) {
        std::u16string_view attrs = text.substr(pos + 2, tagEnd - pos - 2);
        std::u16string target = AttributeValue(attrs, u"href");
        if (target.empty()) target = AttributeValue(attrs, u"id");
        out += u"<a href=\"";
        AppendEscaped(out, target);
        out += u"\">";
        // The link text is escaped too, so any markup inside an anchor is displayed as written.
        AppendEscaped(out, text.substr(tagEnd + 1, close - tagEnd - 1));
        out += u"</a>";
        pos = close + 4;
        continue;
      }
    }
    // Outside an anchor, each character is escaped on its own.
    AppendEscaped(out, text.substr(pos, 1));
    ++pos;
  }
  return out;
}
