// Leaving the Data Mapping page with a required column unmapped asks the administrator what to do.
#include <QKeyEvent>

#include "setup/required_check.h"
#include "taskdialog/XTaskDialog.h"
#include "tests/setup/setup_fixture.h"

namespace {

using namespace setuptest;

// The eight required catalogue keys. Several tests map all but one or two of them through
// MapRequiredExcept, so that only the named ones stay unmapped.
const char16_t* const kRequired[] = {u"TPEC.PESID", u"TPEC.PERCD", u"TPEC.PEDWN", u"TPEC.PEPGN",
                                     u"TBHB.BHIND", u"TBHB.BHSEN", u"TBLB.BLCIT", u"TBLB.BLINQ"};

// The exact main instruction the prompt must carry. The last test also compares it with the
// resource text loaded directly.
const std::u16string kInstruction =
    u"One or more fields that are marked as 'Required' have not been mapped. What would you like to do?";
// Expected text of the Ignore link: the caption comes before the newline and its explanation after
// it.
const std::u16string kIgnoreLink =
    u"Ignore Requirement\nDo not map the Required fields and close this dialog immediately.";

// Builds the expected Map link text for one column. The name is the display name normally, such as
// "Quantity Invoiced", and the key, such as "TBLB.BLINQ", once field names are shown.
std::u16string MapLink(std::u16string_view name) {
  return u"Map Required Fields\nReturn to the dialog and map the required fields, beginning with '" +
         std::u16string(name) + u"'.";
}

// Links are pushed into the fake document class before RunSheet, which loads them into a new model
// on each run.
class RequiredCheckTest : public SheetFixture {
 protected:
  // Maps every required column except the given ones.
  void MapRequiredExcept(std::initializer_list<std::u16string_view> unmapped) {
    // Each kept key is linked to the index field Vendor, which NewClass defines, so that key
    // counts as mapped.
    for (const char16_t* key : kRequired) {
      if (std::find(unmapped.begin(), unmapped.end(), std::u16string_view(key)) != unmapped.end()) continue;
      data->links->links.push_back({u"Vendor", KFX_REL_INDEXFIELD, key});
    }
  }
  // Leaving page 1 for page 0 is what runs the leave check. processEvents lets the switch and any
  // prompt finish before the driver goes on.
  void LeaveTheMappingPage() {
    ShowMappingPage();
    sheet->SetActivePage(0);
    QApplication::processEvents();
  }
};

TEST_F(RequiredCheckTest, ThePromptNamesTheFirstUnmappedRequiredColumn) {
  MapRequiredExcept({u"TBLB.BLINQ"});
  // Answers every prompt with 542, the id paired with the Ignore link, and records each prompt for
  // the checks after the run.
  CXTaskDialogAutoAnswer ignore(542);
  RunSheet([&] {
    LeaveTheMappingPage();
    // Answered with Ignore, the page change goes through to the General page.
    EXPECT_EQ(sheet->GetActivePage(), general.get());
    sheet->GetCancelButton()->click();
  });
  ASSERT_EQ(ignore.Prompts().size(), 1u);
  const auto& prompt = ignore.Prompts()[0];
  EXPECT_EQ(prompt.title, u"Required field not Mapped");
  EXPECT_EQ(prompt.mainInstruction, kInstruction);
  // Two command links in a fixed order: 541 is the Map link named after the unmapped column, and
  // 542 is Ignore.
  EXPECT_EQ(prompt.buttons,
            (std::vector<std::pair<int, std::u16string>>{{541, MapLink(u"Quantity Invoiced")}, {542, kIgnoreLink}}));
  EXPECT_EQ(prompt.defaultButton, 541);
  EXPECT_EQ(prompt.flags, TDF_USE_COMMAND_LINKS);  // no cancellation: only the two links leave it
  EXPECT_EQ(prompt.commonButtons, 0);
  EXPECT_FALSE(prompt.mainIconIsHandle);
  EXPECT_EQ(prompt.mainIconId, IDI_WARNING);
  EXPECT_TRUE(prompt.content.empty());
  EXPECT_TRUE(prompt.footer.empty());
}

TEST_F(RequiredCheckTest, WithFieldNamesShownThePromptNamesTheKey) {
  MapRequiredExcept({u"TBLB.BLINQ"});
  CXTaskDialogAutoAnswer ignore(542);
  RunSheet([&] {
    ShowMappingPage();
    // Clicking the check box switches the grid to keys, so the prompt names "TBLB.BLINQ" instead
    // of its display name.
    QTest::mouseClick(mapping->GetDlgItemAs<QCheckBox>(IDC_DISPLAY_FIELD_NAMES), Qt::LeftButton);
    sheet->SetActivePage(0);
    sheet->GetCancelButton()->click();
  });
  ASSERT_EQ(ignore.Prompts().size(), 1u);
  EXPECT_EQ(ignore.Prompts()[0].buttons.at(0).second, MapLink(u"TBLB.BLINQ"));
}

TEST_F(RequiredCheckTest, MapRequiredFieldsKeepsThePageAndSelectsTheRow) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CXTaskDialogAutoAnswer>()> answer;
  };
  // A Map answer and a prompt that cannot be shown (kFailAll) must both keep the sheet on the
  // mapping page.
  const Case cases[] = {
      {"the first link", [] { return std::make_unique<CXTaskDialogAutoAnswer>(541); }},
      {"a prompt that cannot be shown",
       [] { return std::make_unique<CXTaskDialogAutoAnswer>(CXTaskDialogAutoAnswer::kFailAll); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh document class, because RunSheet resets only the model, sheet and
    // pages, while the links pushed below stay in data.
    data = NewClass();
    MapRequiredExcept({u"TBLB.BLINQ"});
    auto answer = c.answer();
    const int result = RunSheet([&] {
      ShowMappingPage();
      // Another row is selected first, which proves the check moves the selection to the unmapped
      // row.
      mapping->GetGrid()->SetCurSel(Row(u"TPEC.PETPI"));
      QTest::mouseClick(sheet->GetOkButton(), Qt::LeftButton);  // OK runs the check first
      EXPECT_EQ(sheet->GetActivePage(), mapping.get());
      EXPECT_TRUE(sheet->isVisible());
      EXPECT_EQ(mapping->GetGrid()->GetCurSel(), Row(u"TBLB.BLINQ"));
      sheet->GetCancelButton()->click();
    });
    // The driver closes the sheet with Cancel, so IDCANCEL shows that OK did not close it.
    EXPECT_EQ(result, IDCANCEL);
  }
}

TEST_F(RequiredCheckTest, IgnoreRequirementLetsTheSheetCloseWithoutASecondPrompt) {
  // Two required columns stay unmapped. The single prompt names "Sender ID", and after Ignore, OK
  // closes the sheet with IDOK.
  MapRequiredExcept({u"TPEC.PESID", u"TBLB.BLCIT"});
  CXTaskDialogAutoAnswer ignore(542);
  const int result = RunSheet([&] {
    ShowMappingPage();
    QTest::mouseClick(sheet->GetOkButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(ignore.Prompts().size(), 1u);
  EXPECT_EQ(ignore.Prompts()[0].buttons.at(0).second, MapLink(u"Sender ID"));
}

TEST_F(RequiredCheckTest, ATextConstantCountsAsMappedOnlyWithText) {
  MapRequiredExcept({u"TPEC.PEPGN"});
  // A text constant with the text GRP1 for the one remaining key.
  data->links->links.push_back({u"GRP1", KFX_REL_TEXTCONSTANT, u"TPEC.PEPGN"});
  CXTaskDialogAutoAnswer answer(541);
  RunSheet([&] {
    ShowMappingPage();
    sheet->SetActivePage(0);
    EXPECT_EQ(answer.Prompts().size(), 0u) << "a constant with text is a mapping";
    ShowMappingPage();
    ChooseInMappingMenu(*mapping, Row(u"TPEC.PEPGN"), {"Text Constant"});  // empties the constant
    sheet->SetActivePage(0);
    EXPECT_EQ(answer.Prompts().size(), 1u);
    EXPECT_EQ(sheet->GetActivePage(), mapping.get());
    sheet->GetCancelButton()->click();
  });
}

// All eight required columns stay unmapped here, yet OK from the General page and Cancel from the
// mapping page record no prompt.
TEST_F(RequiredCheckTest, OkOnTheGeneralPageAndCancelNeverAsk) {
  CXTaskDialogAutoAnswer answer(541);
  EXPECT_EQ(RunSheet([&] { QTest::mouseClick(sheet->GetOkButton(), Qt::LeftButton); }), IDOK);
  EXPECT_EQ(RunSheet([&] {
              ShowMappingPage();
              sheet->GetCancelButton()->click();
            }),
            IDCANCEL);
  EXPECT_TRUE(answer.Prompts().empty());
}

// The prompt as the administrator sees it: the emulated task dialog, driven with keys and clicks.
TEST_F(RequiredCheckTest, ThePromptWindowIgnoresEscapeAndAnswersItsLinks) {
  MapRequiredExcept({u"TBLB.BLINQ"});
  struct Case {
    int link;
    int sheetResult;
  };
  // Map (541) keeps the sheet open, so the driver cancels and the result is IDCANCEL. Ignore (542)
  // lets OK close the sheet with IDOK.
  for (const Case c : {Case{541, IDCANCEL}, Case{542, IDOK}}) {
    SCOPED_TRACE(c.link);
    const int result = RunSheet([&] {
      ShowMappingPage();
      // Armed before OK is clicked, because the click does not return until the modal prompt
      // closes. The predicate accepts the active modal widget only when it is a task dialog.
      uitest::WhenWidget(
          [] {
            return CXTaskDialog::FromHandle(QApplication::activeModalWidget()) ? QApplication::activeModalWidget()
                                                                               : nullptr;
          },
          [&](QWidget* prompt) {
            EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Required field not Mapped"));
            QTest::keyClick(prompt, Qt::Key_Escape);
            QApplication::processEvents();
            EXPECT_TRUE(prompt->isVisible()) << "Escape must not close the prompt";
            QWidget* link = CXTaskDialog::FromHandle(prompt)->GetDlgItem(c.link);
            ASSERT_NE(link, nullptr);
            QTest::mouseClick(link, Qt::LeftButton);
          },
          "the required-field prompt");
      QTest::mouseClick(sheet->GetOkButton(), Qt::LeftButton);
      // Only after Map is the sheet still open, with the unmapped row selected.
      if (sheet->isVisible()) {
        EXPECT_EQ(mapping->GetGrid()->GetCurSel(), Row(u"TBLB.BLINQ"));
        sheet->GetCancelButton()->click();
      }
    });
    EXPECT_EQ(result, c.sheetResult);
  }
}

// The guard makes the module's resources current, so these lookups work outside any sheet.
TEST(ResourceTexts, MissingResourcesAndInsertsShowAsQuestionMarks) {
  AfxModuleStateGuard module(QorvenaResources());
  EXPECT_EQ(LoadResourceText(IDS_REQUIRED_TITLE), u"Required field not Mapped");
  EXPECT_EQ(LoadResourceText(4711), u"???");
  EXPECT_EQ(FormatResourceText(4711, {u"x"}), u"???");
  EXPECT_EQ(FormatResourceText(IDS_REQUIRED_MAP, {u"Quantity Invoiced"}), MapLink(u"Quantity Invoiced"));
  // The insert has no argument: the system's formatting fails, and the text shows as missing.
  EXPECT_EQ(FormatResourceText(IDS_REQUIRED_MAP, {}), u"???");
  EXPECT_EQ(FormatResourceText(IDS_REQUIRED_INSTRUCTION, {}), kInstruction);
}

}  // namespace
