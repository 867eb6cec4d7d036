/*
 * Tests how the mapping model loads value names from the host and how the menu helpers build the
 * index field and value submenus, each item carrying a command ID from its own range. Value names
 * come from the batch variable names collection, queried first for a newer interface, then an
 * older one, and enumerated item by item. Items are numbered from their range base by position. A
 * row maps a command back to a position in the host's list when chosen, so IDs past a range, or
 * for a field without a name, change nothing.
 */
#include "setup/mapping_sources.h"
#include "tests/setup/setup_fixture.h"

namespace {

using namespace setuptest;
using fakehost::FakeNames;
using fakehost::TextItems;

// Expected journal entries for the newer and the older interface query. Only their presence and
// order in the journal are compared.
const std::string kQueryV2 = "BatchVariableNames.QueryInterface {2F8DEB57-941D-4E2C-81B5-D16E3B82C2C8}";
const std::string kQueryV1 = "BatchVariableNames.QueryInterface {852FDE3C-8C75-4550-9749-07F8FF6CE9B1}";

class ValueNamesTest : public ::testing::Test {
 protected:
  CComPtr<FakeSetupData> data = MakeComObject<FakeSetupData>();
  CMappingModel model{data.get()};
};

TEST_F(ValueNamesTest, AsksForTheNewerCollectionFirst) {
  data->SetValueNames({u"Batch Name", u"Document ID"});
  // A stale list must be replaced, not appended to.
  model.ValueNames() = {u"left over"};
  EXPECT_TRUE(model.LoadValueNames());
  EXPECT_EQ(model.ValueNames(), (std::vector<std::u16string>{u"Batch Name", u"Document ID"}));
  // Once the newer interface answers, the older one is never asked for.
  EXPECT_EQ(data->journal, (Journal{"get BatchVariableNames", kQueryV2, "BatchVariableNames._NewEnum"}));
}

TEST_F(ValueNamesTest, FallsBackToTheOlderCollection) {
  // A collection with only the older interface fails the newer query first, and the older one then
  // succeeds.
  data->variableNames = MakeComObject<FakeNames<IBatchVariableNames>>(data->journal, TextItems({u"Old Name"}));
  EXPECT_TRUE(model.LoadValueNames());
  EXPECT_EQ(model.ValueNames(), (std::vector<std::u16string>{u"Old Name"}));
  EXPECT_EQ(data->journal, (Journal{"get BatchVariableNames", kQueryV2, kQueryV1, "BatchVariableNames._NewEnum"}));
}

TEST_F(ValueNamesTest, NothingToEnumerate) {
  model.ValueNames() = {u"left over"};
  // An object with neither interface gives no names and still empties the old list.
  data->variableNames = MakeComObject<fakehost::FakeOtherDispatch>();
  EXPECT_FALSE(model.LoadValueNames());
  EXPECT_TRUE(model.ValueNames().empty());

  // A failing read of the collection itself also leaves the list empty.
  data->failing = {"BatchVariableNames"};
  data->SetValueNames({u"x"});
  EXPECT_FALSE(model.LoadValueNames());
  EXPECT_TRUE(model.ValueNames().empty());

  CMappingModel orphan(nullptr);
  // A model with no host data reports failure.
  EXPECT_FALSE(orphan.LoadValueNames());
}

TEST_F(ValueNamesTest, TakesTheTextOfEachItem) {
  // A number becomes its decimal digits and an empty string stays as an empty name. The dispatch
  // item gives no text and is dropped, so four items yield three names.
  std::vector<CComVariant> items = TextItems({u"A"});
  items.emplace_back(LONG{42});
  items.emplace_back(static_cast<IDispatch*>(MakeComObject<fakehost::FakeOtherDispatch>().get()));
  items.emplace_back(std::u16string_view(u""));
  data->variableNames = MakeComObject<FakeNames<IBatchVariableNames2>>(data->journal, items);
  EXPECT_TRUE(model.LoadValueNames());
  EXPECT_EQ(model.ValueNames(), (std::vector<std::u16string>{u"A", u"42", u""}));
}

class MenuSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::App();
    menu.CreatePopupMenu();
  }
  CComPtr<FakeSetupData> data = MakeComObject<FakeSetupData>();
  CMappingModel model{data.get()};
  CMenu menu;
};

TEST_F(MenuSourcesTest, IndexFieldsWithTheCurrentOneChecked) {
  // Two names differ only in case, and only the exact match is checked.
  data->indexFields->names = {u"Vendor", u"Amount", u"amount"};
  AppendIndexFieldMenu(menu, &model, u"Amount");
  ASSERT_EQ(menu.GetMenuItemCount(), 1);
  EXPECT_EQ(menu.GetMenuString(0, MF_BYPOSITION), u"Document Index Fields");
  CMenu* fields = menu.GetSubMenu(0);
  ASSERT_NE(fields, nullptr);
  ASSERT_EQ(fields->GetMenuItemCount(), 3);
  // Field IDs start at 28417 for the first field and rise by one per position.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fields->GetMenuItemID(i), 28417u + i);
  EXPECT_EQ(fields->GetMenuState(28417, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(fields->GetMenuState(28418, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(fields->GetMenuState(28419, MF_BYCOMMAND) & MF_CHECKED, 0u);  // case matters
}

// A field whose name the host cannot give is not offered: an item without a name would show nothing, would carry
// the check mark of every row that is not mapped to an index field, and choosing it would map a required column
// to a name that is never stored.
TEST_F(MenuSourcesTest, AFieldWhoseNameCannotBeReadIsNotOffered) {
  data->indexFields->names = {u"Vendor", u"Lost", u"Amount"};
  // Field 2, "Lost", has no readable name. The other items keep their positional IDs, leaving a
  // gap at 28418.
  data->indexFields->unnamed = {2};
  AppendIndexFieldMenu(menu, &model, u"");
  CMenu* fields = menu.GetSubMenu(0);
  ASSERT_NE(fields, nullptr);
  ASSERT_EQ(fields->GetMenuItemCount(), 2);
  EXPECT_EQ(fields->GetMenuItemID(0), 28417u);
  EXPECT_EQ(fields->GetMenuString(0, MF_BYPOSITION), u"Vendor");
  EXPECT_EQ(fields->GetMenuItemID(1), 28419u);
  EXPECT_EQ(fields->GetMenuString(1, MF_BYPOSITION), u"Amount");
  // An empty current name checks no item.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(fields->GetMenuState(i, MF_BYPOSITION) & MF_CHECKED, 0u) << i;

  // Its command, should it come all the same, changes nothing: the required column stays unmapped.
  model.BuildCatalogue();
  model.LoadLinks();
  CMappedProperty* pending = nullptr;
  CMappedProperty row(&model, &pending, nullptr);
  ASSERT_TRUE(row.BindSlot(model.FindByKey(u"TPEC.PESID")));
  // ID 28418 would pick the unnamed field, so the choice is refused.
  EXPECT_FALSE(row.ChooseIndexField(28418));
  EXPECT_EQ(model.Entry(row.GetSlot()).sourceType, KFX_REL_UNDEFINED_LINK);
  EXPECT_FALSE(row.IsSatisfied());
  EXPECT_TRUE(row.ChooseIndexField(28419));
  EXPECT_EQ(model.Entry(row.GetSlot()).source.View(), u"Amount");
}

TEST_F(MenuSourcesTest, NoIndexFieldsStillGivesTheSubmenu) {
  // With no fields the submenu is still added, only empty.
  AppendIndexFieldMenu(menu, &model, u"");
  ASSERT_EQ(menu.GetMenuItemCount(), 1);
  EXPECT_EQ(menu.GetSubMenu(0)->GetMenuItemCount(), 0);
  // Unless the host cannot list them at all.
  CMenu other;
  other.CreatePopupMenu();
  data->failing = {"IndexFields"};
  AppendIndexFieldMenu(other, &model, u"");
  EXPECT_EQ(other.GetMenuItemCount(), 0);
}

TEST_F(MenuSourcesTest, ValuesOnlyWhenThereAreAny) {
  AppendValueMenu(menu, &model);
  // Without value names nothing is appended.
  EXPECT_EQ(menu.GetMenuItemCount(), 0);
  model.ValueNames() = {u"Batch Name", u"Document ID"};
  AppendValueMenu(menu, &model);
  ASSERT_EQ(menu.GetMenuItemCount(), 1);
  EXPECT_EQ(menu.GetMenuString(0, MF_BYPOSITION), u"Kofax Capture Values");
  CMenu* values = menu.GetSubMenu(0);
  ASSERT_EQ(values->GetMenuItemCount(), 2);
  // Value items start at 28160.
  EXPECT_EQ(values->GetMenuItemID(0), 28160u);
  EXPECT_EQ(values->GetMenuString(28161, MF_BYCOMMAND), u"Document ID");
  EXPECT_EQ(values->GetMenuState(28160, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

TEST_F(MenuSourcesTest, LongListsStayInsideTheirCommandRanges) {
  // 300 names overflow both ranges. Index fields keep 255 items, 28417 to 28671, and values keep
  // 256, 28160 to 28415; the rest are left off.
  for (int i = 1; i <= 300; ++i) {
    data->indexFields->names.push_back(u"Field " + QString::number(i).toStdU16String());
    model.ValueNames().push_back(u"Value " + QString::number(i).toStdU16String());
  }
  AppendIndexFieldMenu(menu, &model, u"Field 300");
  AppendValueMenu(menu, &model);
  CMenu* fields = menu.GetSubMenu(0);
  CMenu* values = menu.GetSubMenu(1);
  ASSERT_EQ(fields->GetMenuItemCount(), 255);
  ASSERT_EQ(values->GetMenuItemCount(), 256);
  EXPECT_EQ(fields->GetMenuItemID(0), 28417u);
  EXPECT_EQ(fields->GetMenuItemID(254), 28671u);
  EXPECT_EQ(fields->GetMenuString(254, MF_BYPOSITION), u"Field 255");
  EXPECT_EQ(values->GetMenuItemID(0), 28160u);
  EXPECT_EQ(values->GetMenuItemID(255), 28415u);
  // The value range ends at 28415, below the first field ID, so no value ID counts as an index
  // field command.
  for (int i = 0; i < 255; ++i) EXPECT_TRUE(IsIndexFieldCommand(fields->GetMenuItemID(i)));
  for (int i = 0; i < 256; ++i) {
    EXPECT_TRUE(IsValueCommand(values->GetMenuItemID(i)));
    EXPECT_FALSE(IsIndexFieldCommand(values->GetMenuItemID(i)));
  }
  // Commands past the ranges are no choices at all.
  CMappedProperty* pending = nullptr;
  model.BuildCatalogue();
  model.LoadLinks();
  CMappedProperty row(&model, &pending, nullptr);
  ASSERT_TRUE(row.BindSlot(0));
  // 28716 lies past the last field item, and 28416 is the first ID after the value range.
  EXPECT_FALSE(row.ChooseIndexField(28416 + 300));
  EXPECT_FALSE(row.ChooseValue(28160 + 256));
  EXPECT_TRUE(row.ChooseIndexField(28671));
  EXPECT_EQ(model.Entry(0).source.View(), u"Field 255");
  EXPECT_TRUE(row.ChooseValue(28415));
  EXPECT_EQ(model.Entry(0).source.View(), u"Value 256");
}

}  // namespace
