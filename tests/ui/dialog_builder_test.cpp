/*
 * Tests for the dialog layer: rounding in MulDiv, dialog fonts and base units,
 * dialog-unit-to-pixel rectangles, building widgets from dialog templates, loading strings by
 * module, button commands, and data exchange. Most fixtures first call uitest::App() so widgets
 * can be created. Each widget test builds controls onto a bare QWidget page with
 * CreateDialogControls, then finds them again by control id. Fixed units of 7x13 stand in for the
 * measured dialog font, so the pixel values can be checked by hand.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog_builder.h"
#include "resources/qorvena_resources.h"
#include "tests/support/ui_test_support.h"

namespace {

class DialogBuilderTest : public ::testing::Test {
 protected:
  // Runs before each test so a Qt application exists before any QWidget or QFont is built.
  void SetUp() override { uitest::App(); }
};

// Plain TEST rather than TEST_F, since MulDiv needs no widgets.
TEST(MulDivTest, RoundsHalfAwayFromZero) {
  // Each case checks MulDiv(a, b, c) against expected, with the product divided and rounded half
  // away from zero: 350*7/4 = 612.5 gives 613, -10*1/4 = -2.5 gives -3, 9*1/-2 = -4.5 gives -5,
  // and a zero divisor (5*3/0) gives -1.
  struct Case {
    int a, b, c, expected;
  } const cases[] = {
      {350, 7, 4, 613}, {242, 13, 8, 393}, {2, 7, 4, 4},    {2, 13, 8, 3}, {10, 1, 4, 3}, {-10, 1, 4, -3},
      {-2, 7, 4, -4},   {9, 1, -2, -5},    {8, 96, 72, 11}, {5, 3, 0, -1}, {0, 7, 4, 0},
  };
  // The streamed operands label the failing case, since the loop runs every case in one test.
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST_F(DialogBuilderTest, ShellDialogFontBecomesTheSansFontAtItsPixelSize) {
  // Asks for the shell dialog face at 8 points and expects a font sized in pixels (11), not in
  // points.
  const QFont font = DialogFont(u"MS Shell Dlg", 8);
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
  const DialogBaseUnits units = GetDialogBaseUnits(font);
  // Measured the way the platform does it: (width of A-Z a-z / 26 + 1) / 2, and the font's height.
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(units.cx, (width / 26 + 1) / 2);
  EXPECT_EQ(units.cy, metrics.height());
  // The exact 7 and 13 are the same units the later tests pass in directly.
  EXPECT_EQ(units.cx, 7);
  EXPECT_EQ(units.cy, 13);
}

TEST_F(DialogBuilderTest, MapsEachEdgeOnItsOwn) {
  const DialogBaseUnits units{7, 13};
  // The grid frame of the Data Mapping page: 2,2 346x225.
  EXPECT_EQ(MapDialogRect(QRect(2, 2, 346, 225), units), QRect(4, 3, 605, 366));
  EXPECT_EQ(MapDialogRect(QRect(0, 0, 350, 242), units), QRect(0, 0, 613, 393));
}

TEST_F(DialogBuilderTest, BuildsEveryControlOfTheGeneralLayout) {
  const DialogTemplate* layout = FindDialogResource(QorvenaResources(), IDD_SETUP_GENERAL);
  ASSERT_NE(layout, nullptr);
  QWidget page;
  const DialogBaseUnits units = GetDialogBaseUnits(DialogFont(*layout));
  page.setFont(DialogFont(*layout));
  page.resize(MapDialogRect(QRect(0, 0, layout->cx, layout->cy), units).size());
  // No command callback is passed, so clicks in this layout report nothing.
  const std::vector<QWidget*> widgets = CreateDialogControls(*layout, &page, units, nullptr);
  // The widgets come back in template order, so index i matches items[i] in the loop below.
  ASSERT_EQ(widgets.size(), layout->items.size());
  for (size_t i = 0; i < widgets.size(); ++i) {
    const DialogItemTemplate& item = layout->items[i];
    EXPECT_EQ(GetDlgItemId(widgets[i]), item.id);
    EXPECT_EQ(widgets[i]->geometry(), MapDialogRect(QRect(item.x, item.y, item.cx, item.cy), units)) << item.id;
    // Visibility follows the WS_VISIBLE bit of each item's style alone.
    EXPECT_EQ(widgets[i]->isVisibleTo(&page), (item.style & WS_VISIBLE) != 0) << item.id;
  }
  auto* password = qobject_cast<QLineEdit*>(FindDlgItem(&page, IDC_PASSWORD));
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(qobject_cast<QLineEdit*>(FindDlgItem(&page, IDC_INSTANCE_NAME))->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(qobject_cast<QLabel*>(FindDlgItem(&page, 11006))->text(),
            QStringLiteral("Export Connector Instance Name:"));
  // These two items lack WS_VISIBLE, so they are built but kept hidden.
  EXPECT_FALSE(FindDlgItem(&page, IDC_VERSION)->isVisibleTo(&page));
  EXPECT_FALSE(FindDlgItem(&page, IDC_VERSION_LABEL)->isVisibleTo(&page));
  QGroupBox* group = nullptr;
  // Keeps the last group box seen; the layout is expected to hold one.
  for (QWidget* w : widgets) {
    if (auto* g = qobject_cast<QGroupBox*>(w)) group = g;
  }
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), QStringLiteral("InforLX Server Details"));

  // The group box lies below the edit boxes it frames, so they get the clicks.
  for (UINT id : {IDC_SERVER_NAME, IDC_USER_NAME, IDC_PASSWORD, IDC_API_LIBRARY}) {
    QWidget* edit = FindDlgItem(&page, id);
    EXPECT_EQ(page.childAt(edit->geometry().center()), edit) << id;
  }
  // Tab order: the five edit boxes in layout order.
  QWidget* w = FindDlgItem(&page, IDC_INSTANCE_NAME);
  for (UINT next : {IDC_SERVER_NAME, IDC_USER_NAME, IDC_PASSWORD, IDC_API_LIBRARY}) {
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
    EXPECT_EQ(GetDlgItemId(w), next);
  }
  // Every label's text fits its box in the dialog font.
  for (QWidget* widget : widgets) {
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
      // A label whose text is wider than its mapped width would be clipped on screen.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
    }
  }
}

TEST_F(DialogBuilderTest, StringsComeFromTheCurrentModule) {
  EXPECT_EQ(LoadStringOrMissing(QorvenaResources(), IDS_SHEET_CAPTION), u"Vantrel Export Connector for InforLX Setup");
  EXPECT_EQ(LoadStringOrMissing(QorvenaResources(), 4711), u"???");
  // The host's own module has none of the connector's resources.
  EXPECT_EQ(LoadStringOrMissing(nullptr, IDS_SHEET_CAPTION), u"???");
  EXPECT_EQ(FindDialogResource(nullptr, IDD_SETUP_GENERAL), nullptr);
  {
    // For this scope a null module resolves to the connector's resources; the check after the
    // block shows the old state returns when the guard is destroyed.
    AfxModuleStateGuard state(QorvenaResources());
    EXPECT_EQ(LoadStringOrMissing(nullptr, IDS_SHEET_CAPTION), u"Vantrel Export Connector for InforLX Setup");
    EXPECT_NE(FindDialogResource(nullptr, IDD_SETUP_MAPPING), nullptr);
  }
  EXPECT_EQ(LoadStringOrMissing(nullptr, IDS_SHEET_CAPTION), u"???");
}

TEST_F(DialogBuilderTest, ReportsButtonClicksAsCommands) {
  DialogTemplate layout{u"Test",
                        100,
                        50,
                        u"MS Shell Dlg",
                        8,
                        {{501, u"Button", u"Check", 5, 5, 60, 10, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP},
                         {502, u"Button", u"Push", 5, 20, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP}}};
  QWidget page;
  std::vector<UINT> commands;
  // The callback gets the control id of each clicked button, in click order.
  CreateDialogControls(layout, &page, DialogBaseUnits{7, 13}, [&](UINT id) { commands.push_back(id); });
  qobject_cast<QAbstractButton*>(FindDlgItem(&page, 501))->click();
  qobject_cast<QAbstractButton*>(FindDlgItem(&page, 502))->click();
  EXPECT_EQ(commands, (std::vector<UINT>{501, 502}));
  // BS_AUTOCHECKBOX makes the checkbox toggle itself on click, apart from the command report.
  EXPECT_TRUE(qobject_cast<QCheckBox*>(FindDlgItem(&page, 501))->isChecked());
}

TEST_F(DialogBuilderTest, ExchangesDataBothWays) {
  DialogTemplate layout{u"Test",
                        100,
                        50,
                        u"MS Shell Dlg",
                        8,
                        {{601, u"Edit", u"", 5, 5, 60, 13, WS_CHILD | WS_VISIBLE | WS_BORDER},
                         {602, u"Static", u"label", 5, 20, 60, 8, WS_CHILD | WS_VISIBLE},
                         {603, u"Button", u"Check", 5, 30, 60, 10, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX}}};
  QWidget page;
  CreateDialogControls(layout, &page, DialogBaseUnits{7, 13}, nullptr);
  std::u16string edit = u"  typed text ", label = u"shown";
  bool check = true;
  {
    // false sends the variables into the controls; the true exchange below reads the controls back
    // into them.
    CDataExchange dx(&page, false);
    DDX_Text(&dx, 601, edit);
    // A static label is only written here; it is not read back in the second exchange.
    DDX_Text(&dx, 602, label);
    DDX_Check(&dx, 603, check);
  }
  // Leading and trailing spaces survive the exchange unchanged.
  EXPECT_EQ(qobject_cast<QLineEdit*>(FindDlgItem(&page, 601))->text(), QStringLiteral("  typed text "));
  EXPECT_EQ(qobject_cast<QLabel*>(FindDlgItem(&page, 602))->text(), QStringLiteral("shown"));
  EXPECT_TRUE(qobject_cast<QCheckBox*>(FindDlgItem(&page, 603))->isChecked());

  qobject_cast<QLineEdit*>(FindDlgItem(&page, 601))->setText(QStringLiteral("changed"));
  qobject_cast<QCheckBox*>(FindDlgItem(&page, 603))->setChecked(false);
  {
    CDataExchange dx(&page, true);
    DDX_Text(&dx, 601, edit);
    DDX_Check(&dx, 603, check);
  }
  EXPECT_EQ(edit, u"changed");
  EXPECT_FALSE(check);

  // A control that does not exist stops the exchange.
  CDataExchange dx(&page, true);
  std::u16string missing;
  // Id 999 has no control on the page, so the exchange throws CUserException and leaves missing as
  // it was.
  EXPECT_THROW(DDX_Text(&dx, 999, missing), CUserException);
}

}  // namespace
