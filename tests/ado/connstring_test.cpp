/*
 * Tests how connection strings are read. ParseConnectionString builds a property set searched with
 * Find, and ScanConnectionString walks each key=value part through a callback that can stop the
 * scan. ProviderKindFor picks a provider kind from a data source, and FindProvider looks up a
 * provider by that kind.
 */
#include <gtest/gtest.h>

#include "platform/ado/provider.h"
#include "tests/support/ado_test_support.h"

namespace {

using adotest::Narrow;

// Keys match in any case, and blanks around keys and values are trimmed. A double-quoted value
// keeps its semicolons, and a doubled quote inside single quotes becomes one. Of duplicate keys
// the last wins, a part without "=" is skipped, and an empty value is still found.
TEST(ConnectionString, ParsesKeysCaseInsensitivelyAndValuesAsWritten) {
  struct Case {
    std::u16string text;
    std::u16string key;
    std::u16string value;  // expected value of key
  };
  const Case cases[] = {
      {u"Provider=IBMDA400;Data source=SYSTEM1;", u"provider", u"IBMDA400"},
      {u"Provider=IBMDA400;Data source=SYSTEM1;", u"DATA SOURCE", u"SYSTEM1"},
      {u"  Provider = IBMDA400 ;  Data Source =  sqlite:/tmp/x  ", u"Data Source", u"sqlite:/tmp/x"},
      {u"Data Source=\"odbc:Driver={X};Server=a\";User ID=u", u"data source", u"odbc:Driver={X};Server=a"},
      {u"Password='it''s';", u"Password", u"it's"},
      {u"A=1;A=2", u"a", u"2"},  // the last one wins
      {u"junk;Provider=P", u"Provider", u"P"},
      {u"Provider=", u"Provider", u""},
  };
  for (const auto& c : cases) {
    auto props = ado::ParseConnectionString(c.text);
    const std::u16string* v = props.Find(c.key);
    ASSERT_NE(v, nullptr) << Narrow(c.text);
    EXPECT_EQ(*v, c.value) << Narrow(c.text);
  }
  // A key that is absent yields a null pointer, not an empty string.
  EXPECT_EQ(ado::ParseConnectionString(u"Provider=IBMDA400").Find(u"Data Source"), nullptr);
}

// Where each value stands in the text, for a provider that takes the rest of the string as it was written.
TEST(ConnectionString, ScansEveryPartWithWhereItsValueBegins) {
  // valueAt is the offset in the text where the value begins; for a quoted value it is the
  // position of the opening quote.
  struct Part {
    std::u16string key, value;
    bool quoted;
    std::size_t valueAt;
  };
  struct Case {
    std::u16string text;
    std::vector<Part> parts;
  };
  // In "A=1;B = two ;" the value "two" starts at 8, after "B = ". In the second row the text after
  // the closing quote ("junk") is dropped, and Y's quote sits at 14. An empty key is reported. For
  // "K=" at the end, valueAt is 10, the length of the text. The leading tab and the CR LF after
  // "=" are skipped, so the value starts at 15.
  const Case cases[] = {
      {u"A=1;B = two ;", {{u"A", u"1", false, 2}, {u"B", u"two", false, 8}}},
      {u"X=\"a;b\"junk;Y='it''s'", {{u"X", u"a;b", true, 2}, {u"Y", u"it's", true, 14}}},
      {u"junk;=v;K=", {{u"", u"v", false, 6}, {u"K", u"", false, 10}}},
      {u"\tData Source=\r\nodbc:DSN=x;Pwd=y", {{u"Data Source", u"odbc:DSN=x", false, 15}, {u"Pwd", u"y", false, 30}}},
      {u"no pairs at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    std::vector<Part> parts;
    ado::ScanConnectionString(c.text, [&](const ado::ConnectionStringPart& p) {
      parts.push_back({p.key, p.value, p.quoted, p.valueAt});
      return true;
    });
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(Narrow(parts[i].key), Narrow(c.parts[i].key)) << i;
      EXPECT_EQ(Narrow(parts[i].value), Narrow(c.parts[i].value)) << i;
      EXPECT_EQ(parts[i].quoted, c.parts[i].quoted) << i;
      EXPECT_EQ(parts[i].valueAt, c.parts[i].valueAt) << i;
    }
  }
  // The scan stops where the caller has what it wants.
  int seen = 0;
  // The callback returns false on key B, so C is never visited and the count is 2.
  ado::ScanConnectionString(u"A=1;B=2;C=3", [&](const ado::ConnectionStringPart& p) {
    ++seen;
    return p.key != u"B";
  });
  EXPECT_EQ(seen, 2);
}

// The "sqlite:" prefix matches in any case and picks sqlite even for a folder that does not exist.
// A bare path picks sqlite only if the folder exists. The "odbc:" prefix, plain names and paths
// that do not exist all pick odbc.
TEST(ConnectionString, DataSourceChoosesTheProvider) {
  adotest::TempDir dir;
  std::u16string existing = Utf8ToUtf16(dir.path().string());
  EXPECT_EQ(ado::ProviderKindFor(u"sqlite:/no/such/folder"), u"sqlite");
  EXPECT_EQ(ado::ProviderKindFor(u"SQLITE:" + existing), u"sqlite");
  EXPECT_EQ(ado::ProviderKindFor(existing), u"sqlite");
  EXPECT_EQ(ado::ProviderKindFor(u"odbc:DSN=ecm"), u"odbc");
  EXPECT_EQ(ado::ProviderKindFor(u"ERPSYS01"), u"odbc");
  EXPECT_EQ(ado::ProviderKindFor(existing + u"/missing"), u"odbc");
  EXPECT_NE(ado::FindProvider(u"sqlite"), nullptr);
}

}  // namespace
