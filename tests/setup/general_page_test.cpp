/*
 * Drives the setup sheet's general page and checks what it reads from and writes to the fake host
 * data, whose journal records each get, put and collection call as text. Each page test fills the
 * fake's fields, then runs the sheet with a callback that inspects the page and closes it with Ok
 * or Cancel. RunSheet hands back the sheet's result. Reads narrows the journal to read calls, so
 * order checks skip everything else. The version tests check the product-version formatter and
 * reader against this test program's own file and against a copy whose version signature has been
 * damaged.
 */
#include <QDir>
#include <QFile>

#include "platform/com/modulepath.h"
#include "setup/module_version.h"
#include "tests/setup/setup_fixture.h"

namespace {

using namespace setuptest;

class GeneralPageTest : public SheetFixture {};

// Keeps only entries that begin with "get " or "CustomProperties.Item", in journal order. rfind
// with position 0 can match only at the start, so an entry that holds these words further in is
// left out.
Journal Reads(const Journal& journal) {
  Journal reads;
  for (const std::string& call : journal) {
    if (call.rfind("get ", 0) == 0 || call.rfind("CustomProperties.Item", 0) == 0) reads.push_back(call);
  }
  return reads;
}

TEST_F(GeneralPageTest, ReadsTheClassOnFirstShowInOrder) {
  // Leaving the mapping page with required columns unmapped asks; the answer lets it go.
  CXTaskDialogAutoAnswer ignoreRequirement(542);
  data->name = u"Instance";
  data->connectString = u"SERVER";
  data->userName = u"USER";
  data->password = u"PW";
  data->properties->values[u"serverAPILibrary"] = u"LIB";
  RunSheet([&] {
    // The journal is taken inside the callback, once the page is up, so it holds every read made
    // while the sheet opened.
    const Journal reads = Reads(data->journal);
    // The setup script read the links and value names before the sheet opened.
    const Journal expected = {"get Links",
                              "get BatchVariableNames",
                              "get BatchClassName",
                              "get DocClassName",
                              "get Name",
                              "get ConnectString",
                              "get UserName",
                              "get Password",
                              "get CustomProperties",
                              "CustomProperties.Item serverAPILibrary"};
    EXPECT_EQ(reads, expected);
    // Pairs each control with the text it must show. The two class names are not set in this test,
    // so they come from the fixture's defaults.
    const struct {
      UINT id;
      const char* text;
    } shown[] = {{IDC_BATCH_CLASS, "Invoices"},   {IDC_DOCUMENT_CLASS, "Supplier Invoice"},
                 {IDC_INSTANCE_NAME, "Instance"}, {IDC_SERVER_NAME, "SERVER"},
                 {IDC_USER_NAME, "USER"},         {IDC_PASSWORD, "PW"},
                 {IDC_API_LIBRARY, "LIB"}};
    for (const auto& s : shown) {
      QWidget* w = general->GetDlgItem(s.id);
      // Class names sit in labels and the other fields in line edits, so the text is read through
      // whichever cast matches.
      const QString text =
          qobject_cast<QLineEdit*>(w) ? qobject_cast<QLineEdit*>(w)->text() : qobject_cast<QLabel*>(w)->text();
      EXPECT_EQ(text, QString::fromUtf8(s.text)) << s.id;
    }
    // Moving to the other page and back does not read the host again.
    data->journal.clear();
    ShowMappingPage();
    sheet->SetActivePage(0);
    EXPECT_EQ(Reads(data->journal), Journal{});
    EXPECT_EQ(general->GetDlgItemAs<QLineEdit>(IDC_SERVER_NAME)->text(), QStringLiteral("SERVER"));
    sheet->GetCancelButton()->click();
  });
}

TEST_F(GeneralPageTest, AClassNeverSetUpShowsEmptyFields) {
  // Making the Name and CustomProperties reads fail stands for a class never configured. The page
  // still opens and shows empty fields, while the document class, read through a separate
  // property, still shows.
  data->failing = {"Name", "CustomProperties"};
  RunSheet([&] {
    for (UINT id : {IDC_INSTANCE_NAME, IDC_SERVER_NAME, IDC_USER_NAME, IDC_PASSWORD, IDC_API_LIBRARY}) {
      EXPECT_EQ(general->GetDlgItemAs<QLineEdit>(id)->text(), QString()) << id;
    }
    EXPECT_EQ(general->GetDlgItemAs<QLabel>(IDC_DOCUMENT_CLASS)->text(), QStringLiteral("Supplier Invoice"));
    // The whole name is in view on one line.
    auto* docClass = general->GetDlgItemAs<QLabel>(IDC_DOCUMENT_CLASS);
    // The whole name fits when the label is at least as wide as the pixel advance of its full
    // text.
    EXPECT_LE(docClass->fontMetrics().horizontalAdvance(docClass->text()), docClass->width());
    sheet->GetCancelButton()->click();
  });
}

TEST_F(GeneralPageTest, OkWritesTheFieldsInOrderExactlyAsTyped) {
  data->userName = u"old user";
  data->password = u"old";
  data->properties->values[u"serverAPILibrary"] = u"OLDLIB";
  const int result = RunSheet([&] {
    general->GetDlgItemAs<QLineEdit>(IDC_USER_NAME)->clear();
    general->GetDlgItemAs<QLineEdit>(IDC_PASSWORD)->clear();
    // The user name is cleared both before and after the other edits, so it ends up empty. The
    // password's leading and trailing spaces must survive the write untrimmed.
    SetEditText(*general, IDC_PASSWORD, QStringLiteral("  pass word  "));
    SetEditText(*general, IDC_API_LIBRARY, QStringLiteral("NEWLIB"));
    general->GetDlgItemAs<QLineEdit>(IDC_USER_NAME)->clear();
    // Only the writes made by Ok are left to compare.
    data->journal.clear();
    sheet->GetOkButton()->click();
  });
  EXPECT_EQ(result, IDOK);
  // Every field is put, in the order it was read, even the name and connect string that stayed
  // empty. The API library property is removed and then added with its new value, not changed in
  // place.
  EXPECT_EQ(data->Writes(),
            (Journal{"put Name=", "put ConnectString=", "put UserName=", "put Password=  pass word  ",
                     "CustomProperties.Remove serverAPILibrary", "CustomProperties.Add serverAPILibrary=NEWLIB"}));
  EXPECT_EQ(data->userName, u"");
  EXPECT_EQ(data->password, u"  pass word  ");
  // The sheet itself stores nothing else: links and Apply are the setup script's.
  EXPECT_EQ(data->applyCount, 0);
}

TEST_F(GeneralPageTest, FailedWritesDoNotStopTheOthers) {
  // The ConnectString and Password puts fail, but the user name put between them and the property
  // writes after them still go through.
  data->failing = {"ConnectString", "Password"};
  RunSheet([&] {
    SetEditText(*general, IDC_USER_NAME, QStringLiteral("U"));
    sheet->GetOkButton()->click();
  });
  EXPECT_EQ(data->userName, u"U");
  // After its remove-then-add pair, the property is present exactly once.
  EXPECT_EQ(data->properties->values.count(u"serverAPILibrary"), 1u);
}

TEST_F(GeneralPageTest, OkOnTheGeneralPageDoesNotAskTheMappingPage) {
  int asked = 0;
  // Stands in for the mapping page's leave check and counts its calls. Returning true lets the
  // sheet change page.
  leaveCheck = [&](CPropertyPageSetupMapping&) {
    ++asked;
    return true;
  };
  RunSheet([&] {
    ShowMappingPage();
    sheet->SetActivePage(0);
    EXPECT_EQ(asked, 1);
    SetEditText(*general, IDC_SERVER_NAME, QStringLiteral("S2"));
    sheet->GetOkButton()->click();
  });
  // Ok pressed while the general page is active asks no further check, and the new server name is
  // still written.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(data->connectString, u"S2");
}

// A copy of this test program whose version block no longer carries the fixed-file-info signature.
std::string CopyWithBrokenSignature() {
  // Returns an empty string if the program file cannot be read, no signature is found, or the copy
  // cannot be written in full. The caller treats empty as failure.
  QFile self(QString::fromStdString(GetOwnModulePath()));
  if (!self.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = self.readAll();
  // The block's key with its terminator, then padding, then the fixed-file-info signature.
  const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(u"VS_VERSION_INFO"), 32);
  const QByteArray signature("\xBD\x04\xEF\xFE", 4);
  int patched = 0;
  // Searching again from at + 1 visits every occurrence of the key in the file.
  for (int at = bytes.indexOf(key); at >= 0; at = bytes.indexOf(key, at + 1)) {
    // The signature may sit 0 to 3 padding bytes past the key, so each of the four offsets is
    // tried.
    for (int gap = 0; gap < 4; ++gap) {
      if (bytes.mid(at + 32 + gap, 4) == signature) {
        // Zeroing the first byte is enough to stop the signature matching.
        bytes[at + 32 + gap] = 0;
        ++patched;
      }
    }
  }
  if (patched == 0) return {};
  // The process id keeps concurrent runs of the test from writing the same file.
  const std::string path =
      QDir::tempPath().toStdString() + "/qorvena-broken-version-" + std::to_string(QCoreApplication::applicationPid());
  QFile copy(QString::fromStdString(path));
  // A short write counts as failure, so the caller never receives a truncated copy.
  if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) return {};
  return path;
}

TEST(ModuleVersionTest, ReadsTheProductVersionOfAModuleFile) {
  // The major and minor numbers come from the high and low 16 bits of the first word, and the
  // third part from the high 16 bits of the second. The second word's low bits are dropped, so
  // 0x00000007 gives 0 and 0x00C80000 gives 200.
  EXPECT_EQ(FormatProductVersion(0x00010005, 0x00020000), u"1.5.2");
  EXPECT_EQ(FormatProductVersion(0x000A0000, 0x00000007), u"10.0.0");
  EXPECT_EQ(FormatProductVersion(0xFFFF0001, 0x00C80000), u"65535.1.200");

  std::u16string text;
  ASSERT_FALSE(GetOwnModulePath().empty());
  // This test program's own file carries the version 1.5.2.
  EXPECT_TRUE(ReadProductVersion(GetOwnModulePath(), text));
  EXPECT_EQ(text, u"1.5.2");

  // No file, a file that is no module, a module without a version resource, a damaged signature.
  const std::string broken = CopyWithBrokenSignature();
  ASSERT_FALSE(broken.empty());
  // The module that holds SysAllocStringLen serves as a module without a version resource.
  const std::string withoutVersion = ModulePathFromAddress(reinterpret_cast<const void*>(&SysAllocStringLen));
  for (const std::string& path :
       {std::string("/nonexistent/module.so"), std::string("/etc/hostname"), withoutVersion, broken, std::string()}) {
    // Presetting the text shows that a failed read leaves the output as it was, including for the
    // empty path.
    text = u"untouched";
    EXPECT_FALSE(ReadProductVersion(path, text)) << path;
    EXPECT_EQ(text, u"untouched") << path;
  }
  QFile::remove(QString::fromStdString(broken));
}

TEST_F(GeneralPageTest, VersionLabelShowsTheProductVersionOfTheModule) {
  RunSheet([&] {
    EXPECT_TRUE(general->GetDlgItem(IDC_VERSION_LABEL)->isVisible());
    EXPECT_TRUE(general->GetDlgItem(IDC_VERSION)->isVisible());
    EXPECT_EQ(general->GetDlgItemAs<QLabel>(IDC_VERSION_LABEL)->text(), QStringLiteral("Version:"));
    EXPECT_EQ(general->GetDlgItemAs<QLabel>(IDC_VERSION)->text(), QStringLiteral("1.5.2"));
    sheet->GetCancelButton()->click();
  });
}

TEST_F(GeneralPageTest, VersionLabelHiddenWithoutAReadableVersion) {
  // The injected reader always fails, so the page hides both version controls and keeps its
  // default version text.
  versionReader = [](std::u16string& text) { return ReadProductVersion("/nonexistent/module.so", text); };
  RunSheet([&] {
    EXPECT_FALSE(general->GetDlgItem(IDC_VERSION_LABEL)->isVisible());
    EXPECT_FALSE(general->GetDlgItem(IDC_VERSION)->isVisible());
    EXPECT_EQ(general->m_strVersion, u"1.0.0");
    sheet->GetCancelButton()->click();
  });
}

TEST_F(GeneralPageTest, PageWithoutAModelReadsNothing) {
  QWidget parent;  // outlives the page, which it does not own
  CPropertyPageSetupGeneral page;
  // Replacing the reader keeps creation from touching any module file.
  page.SetVersionReader([](std::u16string&) { return false; });
  // A page with no setup data attached must still build its controls and leave them empty.
  ASSERT_TRUE(page.Create(&parent));
  EXPECT_EQ(page.GetDlgItemAs<QLineEdit>(IDC_SERVER_NAME)->text(), QString());
  page.OnOK();  // nothing to write to
  // The fixture's journal stays empty because this page never reaches the fixture's data.
  EXPECT_TRUE(data->journal.empty());
  page.setParent(nullptr);
}

}  // namespace
