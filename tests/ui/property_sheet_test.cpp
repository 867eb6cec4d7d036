/*
 * Tests a property sheet whose pages are built from dialog templates in a resource module
 * installed for each test. JournalPage appends each page callback it receives (init, set, kill,
 * ok, querycancel, cancel), tagged with the page caption, to a journal the fixture owns. It can
 * also refuse deactivation or cancel. Each test adds pages, registers a callback with
 * uitest::WhenModal, and calls DoModal. The callback runs while the sheet is modal, drives it, and
 * ends it through OK, Apply, Cancel, Escape or close. Afterwards the test checks the DoModal
 * result and the journal. Pages are created when first shown, so pages that were never shown
 * receive no callbacks.
 */
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/property_sheet.h"
#include "tests/support/ui_test_support.h"

namespace {

// This is the id of the single edit control in every template; DDX, GetDlgItem and the focus check
// all use it.
constexpr UINT kEdit = 1001;

ResourceModule MakeModule() {
  ResourceModule m;
  m.name = u"sheet-test";
  // Templates 100 to 102 share a size of 200 by 120 and one edit control, and differ only in
  // caption. Template 103 copies the items of template 100 at 250 by 150, for the largest-page
  // sizing test.
  for (auto [id, caption] : {std::pair{100u, u"First"}, std::pair{101u, u"Second"}, std::pair{102u, u"Third"}}) {
    m.dialogs[id] = DialogTemplate{
        caption,
        200,
        120,
        u"MS Shell Dlg",
        8,
        {{kEdit, u"Edit", u"", 10, 10, 100, 13, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL}}};
  }
  m.dialogs[103] = DialogTemplate{u"Bigger", 250, 150, u"MS Shell Dlg", 8, m.dialogs[100].items};
  return m;
}

const ResourceModule& Module() {
  // Built once on first use and shared by every test, so the templates stay alive for as long as
  // any sheet uses them.
  static const ResourceModule module = MakeModule();
  return module;
}

// A page that writes down every call the sheet makes.
class JournalPage : public CMFCPropertyPage {
 public:
  JournalPage(UINT id, std::vector<std::string>& journal) : CMFCPropertyPage(id), journal_(journal) {
    // The caption comes from the template with this id, so the module guard must already be in
    // place when a page is constructed. The fixture's module_ member ensures that before any test
    // body runs.
    name_ = QString::fromStdU16String(GetCaption()).toStdString();
  }
  // Ties the edit control to text. The page writes it when deactivated and fills the control when
  // activated, which MembersSurviveMovingBetweenPages relies on.
  void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, kEdit, text); }
  bool OnInitDialog() override {
    journal_.push_back("init " + name_);
    return CMFCPropertyPage::OnInitDialog();
  }
  bool OnSetActive() override {
    journal_.push_back("set " + name_);
    return CMFCPropertyPage::OnSetActive();
  }
  bool OnKillActive() override {
    journal_.push_back("kill " + name_);
    // The call is logged before it is refused, so the journal still shows the attempt that kept
    // the page current.
    if (refuseKill) return false;
    return CMFCPropertyPage::OnKillActive();
  }
  // Does not call the base, so the journal entry is the only effect of OK on a page.
  void OnOK() override { journal_.push_back("ok " + name_); }
  bool OnQueryCancel() override {
    journal_.push_back("querycancel " + name_);
    // Returning false makes the sheet ignore the cancel request and stay open.
    return !refuseCancel;
  }
  void OnCancel() override { journal_.push_back("cancel " + name_); }

  std::u16string text;
  bool refuseKill = false;
  bool refuseCancel = false;

 private:
  std::vector<std::string>& journal_;
  std::string name_;
};

class PropertySheetTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::App(); }
  // Makes the test module current for the lifetime of each test, so pages resolve ids 100 to 103
  // to its templates.
  AfxModuleStateGuard module_{&Module()};
  std::vector<std::string> journal;
  uitest::Watchdog watchdog_;
};

using Journal = std::vector<std::string>;

TEST_F(PropertySheetTest, ListLookWithPageTitlesAndNoApply) {
  CMFCPropertySheet sheet(u"Caption of the sheet");
  // This flag hides the Apply button, which the callback checks with isVisible.
  sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
  sheet.SetLook(CMFCPropertySheet::PropSheetLook_List, 100);
  JournalPage first(100, journal), second(101, journal);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  int shown = 0;
  // The callback runs once while DoModal is active. The counter proves it ran, since a callback
  // that never runs would check nothing.
  uitest::WhenModal([&](QWidget* w) {
    ++shown;
    EXPECT_EQ(w, &sheet);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Caption of the sheet"));
    EXPECT_EQ(sheet.GetNavigationList()->width(), 100);
    ASSERT_EQ(sheet.GetNavigationList()->count(), 2);
    EXPECT_EQ(sheet.GetNavigationList()->item(0)->text(), QStringLiteral("First"));
    EXPECT_EQ(sheet.GetNavigationList()->item(1)->text(), QStringLiteral("Second"));
    EXPECT_EQ(sheet.GetNavigationList()->currentRow(), 0);
    EXPECT_TRUE(sheet.GetOkButton()->isVisible());
    EXPECT_TRUE(sheet.GetCancelButton()->isVisible());
    EXPECT_FALSE(sheet.GetApplyButton()->isVisible());
    EXPECT_EQ(sheet.GetOkButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(sheet.GetCancelButton()->text(), QStringLiteral("Cancel"));
    // The page stands right of the list, the buttons below it, right-aligned, OK before Cancel.
    const QRect page = sheet.GetPageArea()->geometry();
    EXPECT_GT(page.left(), sheet.GetNavigationList()->geometry().right());
    // The page area takes the template size, which is the largest here because both pages are 200
    // by 120.
    EXPECT_EQ(page.size(), first.GetTemplateSize());
    EXPECT_GT(sheet.GetOkButton()->geometry().top(), page.bottom());
    EXPECT_LT(sheet.GetOkButton()->geometry().right(), sheet.GetCancelButton()->geometry().left());
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.IsCreated());
    // The window becomes active asynchronously; the first control has the focus once it is.
    (void)QTest::qWaitFor([&] { return QApplication::focusWidget() == first.GetDlgItem(kEdit); }, 2000);
    EXPECT_EQ(QApplication::focusWidget(), first.GetDlgItem(kEdit));
    sheet.GetCancelButton()->click();
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(shown, 1);
}

TEST_F(PropertySheetTest, PagesAreCreatedWhenFirstShownAndActivatedEachTime) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal), second(101, journal), third(102, journal);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  uitest::WhenModal([&](QWidget*) {
    EXPECT_EQ(journal, (Journal{"init First", "set First"}));
    journal.clear();
    sheet.GetNavigationList()->setCurrentRow(1);
    // Switching pages first deactivates the old page, then creates the new one on its first
    // showing and activates it.
    EXPECT_EQ(journal, (Journal{"kill First", "init Second", "set Second"}));
    EXPECT_EQ(sheet.GetActivePage(), &second);
    EXPECT_TRUE(second.isVisible());
    EXPECT_FALSE(first.isVisible());
    journal.clear();
    sheet.GetNavigationList()->setCurrentRow(0);
    // Returning to a page that was already created gives only kill and set, with no second init.
    EXPECT_EQ(journal, (Journal{"kill Second", "set First"}));
    sheet.GetCancelButton()->click();
  });
  sheet.DoModal();
}

TEST_F(PropertySheetTest, MembersSurviveMovingBetweenPages) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal), second(101, journal);
  first.text = u"start";
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  uitest::WhenModal([&](QWidget*) {
    auto* edit = first.GetDlgItemAs<QLineEdit>(kEdit);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("start"));
    edit->setText(QStringLiteral("typed"));
    sheet.SetActivePage(1);
    // Leaving the first page saved the typed text into its member through DDX.
    EXPECT_EQ(first.text, u"typed");
    sheet.SetActivePage(0);
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));
    sheet.GetCancelButton()->click();
  });
  sheet.DoModal();
}

TEST_F(PropertySheetTest, RefusedDeactivationKeepsThePageAndTheSheetOpen) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal), second(101, journal);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  uitest::WhenModal([&](QWidget*) {
    sheet.SetActivePage(1);
    second.refuseKill = true;
    journal.clear();
    // Choosing the other page in the list.
    sheet.GetNavigationList()->setCurrentRow(0);
    // The refused kill leaves the second page current, and the list selection returns to row 1.
    EXPECT_EQ(journal, (Journal{"kill Second"}));
    EXPECT_EQ(sheet.GetActivePage(), &second);
    EXPECT_EQ(sheet.GetNavigationList()->currentRow(), 1);
    // OK while that page is current.
    journal.clear();
    QTest::mouseClick(sheet.GetOkButton(), Qt::LeftButton);
    // OK also asks the current page to deactivate, and a refusal keeps the sheet open.
    EXPECT_EQ(journal, (Journal{"kill Second"}));
    EXPECT_TRUE(sheet.isVisible());
    // Once it lets go, OK closes the sheet.
    second.refuseKill = false;
    journal.clear();
    QTest::mouseClick(sheet.GetOkButton(), Qt::LeftButton);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // After the current page lets go, OK is delivered to every created page in the order they were
  // added.
  EXPECT_EQ(journal, (Journal{"kill Second", "ok First", "ok Second"}));
}

TEST_F(PropertySheetTest, OkDeactivatesOnlyTheCurrentPageAndAppliesShownPages) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal), second(101, journal), third(102, journal);
  second.refuseKill = true;  // never current when OK is pressed: never asked
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  uitest::WhenModal([&](QWidget*) {
    journal.clear();
    QTest::keyClick(&sheet, Qt::Key_Return);  // the default button
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // The second and third pages were never shown, so they were never created and receive neither
  // kill nor ok. This is why the refuseKill set on the second page has no effect.
  EXPECT_EQ(journal, (Journal{"kill First", "ok First"}));
}

TEST_F(PropertySheetTest, CancelEscapeAndCloseRunTheCancelPath) {
  // Runs once each for the Cancel button, the Escape key and closing the window. The cases share
  // one journal expectation: querycancel goes only to the active page, then cancel goes to every
  // created page in the order they were added.
  for (int how = 0; how < 3; ++how) {
    journal.clear();
    CMFCPropertySheet sheet(u"Sheet");
    JournalPage first(100, journal), second(101, journal);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    uitest::WhenModal([&](QWidget*) {
      sheet.SetActivePage(1);
      journal.clear();
      if (how == 0) sheet.GetCancelButton()->click();
      if (how == 1) QTest::keyClick(&sheet, Qt::Key_Escape);
      if (how == 2) sheet.close();
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL) << how;
    EXPECT_EQ(journal, (Journal{"querycancel Second", "cancel First", "cancel Second"})) << how;
  }
}

TEST_F(PropertySheetTest, ARefusedCancelKeepsTheSheetOpen) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal);
  first.refuseCancel = true;
  sheet.AddPage(&first);
  uitest::WhenModal([&](QWidget*) {
    sheet.GetCancelButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    first.refuseCancel = false;
    // The second click succeeds because the page no longer refuses, and DoModal then returns
    // IDCANCEL.
    sheet.GetCancelButton()->click();
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
}

TEST_F(PropertySheetTest, StartPageAndLargestPageSize) {
  // The third argument picks the page shown first, so page index 1 ("Bigger") opens and the first
  // page is never created.
  CMFCPropertySheet sheet(u"Sheet", nullptr, 1);
  JournalPage first(100, journal), bigger(103, journal);
  sheet.AddPage(&first);
  sheet.AddPage(&bigger);
  uitest::WhenModal([&](QWidget*) {
    EXPECT_EQ(sheet.GetActivePage(), &bigger);
    EXPECT_FALSE(first.IsCreated());
    // The page area matches the larger 250 by 150 template even though the other page is smaller.
    EXPECT_EQ(sheet.GetPageArea()->size(), bigger.GetTemplateSize());
    sheet.PressButton(PSBTN_OK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(journal, (Journal{"init Bigger", "set Bigger", "kill Bigger", "ok Bigger"}));
}

TEST_F(PropertySheetTest, ApplyButtonShowsWithoutTheFlagAndAppliesWithoutClosing) {
  CMFCPropertySheet sheet(u"Sheet");
  JournalPage first(100, journal);
  sheet.AddPage(&first);
  uitest::WhenModal([&](QWidget*) {
    EXPECT_TRUE(sheet.GetApplyButton()->isVisible());
    // Apply starts disabled and is enabled only after a page reports a change through SetModified.
    EXPECT_FALSE(sheet.GetApplyButton()->isEnabled());
    first.SetModified();
    EXPECT_TRUE(sheet.GetApplyButton()->isEnabled());
    journal.clear();
    sheet.GetApplyButton()->click();
    // Apply runs the same kill-and-ok sequence as OK on the current page, keeps the sheet open and
    // disables itself again.
    EXPECT_EQ(journal, (Journal{"kill First", "ok First"}));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.GetApplyButton()->isEnabled());
    sheet.GetCancelButton()->click();
  });
  sheet.DoModal();
}

TEST_F(PropertySheetTest, PagesOutliveOrPredeceaseTheSheet) {
  auto page = std::make_unique<JournalPage>(100, journal);
  {
    CMFCPropertySheet sheet(u"Sheet");
    auto gone = std::make_unique<JournalPage>(101, journal);
    sheet.AddPage(page.get());
    sheet.AddPage(gone.get());
    uitest::WhenModal([&](QWidget*) { sheet.GetCancelButton()->click(); });
    sheet.DoModal();
    // Destroying a page while the sheet still exists clears its slot, so GetPage(1) returns null.
    gone.reset();  // destroyed first: the sheet forgets it
    EXPECT_EQ(sheet.GetPage(1), nullptr);
  }
  // The sheet is gone; the page is still ours and whole.
  EXPECT_EQ(page->parent(), nullptr);
  EXPECT_NE(page->GetDlgItem(kEdit), nullptr);
}

}  // namespace
