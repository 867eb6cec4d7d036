// The ODBC provider's rules that need no database: connection strings, error numbers, column types, the
// values it refuses itself, and an IBM i host without its driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/ado/adoext.h"
#include "platform/ado/odbc/odbc_provider.h"
#include "platform/com/com.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace ado::odbc;
using ado::ColumnInfo;
using ado::ProviderError;

// Narrows UTF-16 to UTF-8 so that gtest can print both strings when they differ.
std::string N(std::u16string_view s) { return Utf16ToUtf8(s); }

// Three kinds of data source: "odbc:" followed by keywords is an ODBC connection string, "odbc:"
// followed by a bare name is a DSN, and anything else is an IBM i host put into SYSTEM.
TEST(OdbcConnectionString, EachKindOfDataSourceWithTheCredentialsOfOpen) {
  // Both variables are cleared, so the IBM i cases get the default driver name and no extra
  // options, whatever the environment of the test run holds.
  ScopedEnv driver(kIbmiDriverVariable, nullptr), options(kIbmiOptionsVariable, nullptr);
  struct Case {
    std::u16string dataSource, user, password, expected;
  };
  // Worked cases: UID, User ID, PWD and pwd are recognized in any case, and a braced value such as
  // {o;ld} is skipped as one value; when Open passes credentials, those keys are removed and UID
  // then PWD are added at the end; empty credentials keep them. "ODBC:" matches in upper case, "
  // ECM PROD " is trimmed to a DSN name, and a trailing semicolon is always added.
  const Case cases[] = {
      {u"odbc:Driver={PostgreSQL Unicode};Server=db1;Port=5432;", u"ecm", u"pw1",
       u"Driver={PostgreSQL Unicode};Server=db1;Port=5432;UID=ecm;PWD=pw1;"},
      // Credentials of Open replace those of the string; without them the string's stay.
      {u"odbc:DRIVER={X};UID=old;Server=s;pwd={o;ld}", u"new", u"pw2", u"DRIVER={X};Server=s;UID=new;PWD=pw2;"},
      {u"odbc:DRIVER={X};UID=old;Server=s;PWD=old", u"", u"", u"DRIVER={X};UID=old;Server=s;PWD=old;"},
      {u"odbc:DRIVER={X};User ID=old;Password=old", u"u", u"", u"DRIVER={X};Password=old;UID=u;"},
      {u"ODBC:ECMPROD", u"KOFAXREL", u"pw", u"DSN=ECMPROD;UID=KOFAXREL;PWD=pw;"},
      {u"odbc: ECM PROD ", u"", u"", u"DSN=ECM PROD;"},
      {u"AS400A", u"KOFAXREL", u"secret", u"DRIVER={IBM i Access ODBC Driver};SYSTEM=AS400A;UID=KOFAXREL;PWD=secret;"},
      {u"as400a.example.com", u"", u"", u"DRIVER={IBM i Access ODBC Driver};SYSTEM=as400a.example.com;"},
      // Values that would end the keyword or open a brace go in braces, so nothing can be slipped in.
      {u"AS400A;DRIVER={Other}", u"u", u"a;b}c",
       u"DRIVER={IBM i Access ODBC Driver};SYSTEM={AS400A;DRIVER={Other}}};"
       u"UID=u;PWD={a;b}}c};"},
      {u"AS400A", u"u", u" padded ", u"DRIVER={IBM i Access ODBC Driver};SYSTEM=AS400A;UID=u;PWD={ padded };"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.dataSource));
    // Each case builds the string from the raw data source and Open's user and password, with the
    // environment cleared above.
    EXPECT_EQ(N(OdbcConnectionString(c.dataSource, c.user, c.password)), N(c.expected));
  }
}

TEST(OdbcConnectionString, TheIbmiDriverAndItsOptionsComeFromTheEnvironment) {
  // The driver comes from the environment instead of the built-in name, and the options are placed
  // right after SYSTEM.
  ScopedEnv driver(kIbmiDriverVariable, "iSeries Access ODBC Driver");
  ScopedEnv options(kIbmiOptionsVariable, "CMT=0;NAM=0;PWD=ignored;UID=ignored");
  // Because Open supplies both credentials, the PWD and UID in the options are dropped and Open's
  // credentials are appended last.
  EXPECT_EQ(N(OdbcConnectionString(u"AS400B", u"u", u"p")),
            "DRIVER={iSeries Access ODBC Driver};SYSTEM=AS400B;CMT=0;NAM=0;UID=u;PWD=p;");
  // Surrounding spaces and braces are stripped from the driver name before it is braced again;
  // with empty credentials, the options keep their own PWD and UID in their given order.
  ScopedEnv braced(kIbmiDriverVariable, " {IBM i Access ODBC Driver 64-bit} ");
  EXPECT_EQ(N(OdbcConnectionString(u"AS400B", u"", u"")),
            "DRIVER={IBM i Access ODBC Driver 64-bit};SYSTEM=AS400B;CMT=0;NAM=0;PWD=ignored;UID=ignored;");
}

// For an "odbc:" value the ODBC string runs to the end of the ADO string rather than to the next
// semicolon, because it has semicolons of its own; trailing spaces and a final semicolon are
// trimmed, and a quoted value ends at its closing quote.
TEST(OdbcConnectionString, AnOdbcConnectionStringRunsToTheEndOfTheAdoString) {
  struct Case {
    std::u16string ado, expected;
  };
  const Case cases[] = {
      // As the export writes it: "Provider=IBMDA400;Data source=%s;" with the configured server name.
      {u"Provider=IBMDA400;Data source=odbc:Driver={PostgreSQL Unicode};Server=db;Pwd={a;b};",
       u"odbc:Driver={PostgreSQL Unicode};Server=db;Pwd={a;b}"},
      {u"Provider=IBMDA400;Data Source = odbc:DSN=ecm ; ", u"odbc:DSN=ecm"},
      {u"Provider=IBMDA400;Data source=\"odbc:Driver={X};Server=a\";User ID=u", u"odbc:Driver={X};Server=a"},
      {u"Provider=IBMDA400;Data source=odbc:ECMPROD;", u"odbc:ECMPROD"},
      {u"Provider=IBMDA400;Data source=AS400A;", u"AS400A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.ado));
    ado::ConnectRequest request;
    request.connectionString = c.ado;
    // Builds the request the way the ADO layer does; the second case shows that "Data Source = "
    // with spaces and different case still yields the value.
    request.properties = ado::ParseConnectionString(c.ado);
    request.dataSource = request.properties.Get(u"Data Source");
    // A plain host name comes back unchanged; only "odbc:" values are extended past the first
    // semicolon.
    EXPECT_EQ(N(DataSourceOf(request)), N(c.expected));
  }
}

TEST(OdbcConnectionString, PasswordsAreRedactedForPeople) {
  // Any PWD or PASSWORD key, in any case, has its whole value replaced by ***, including a braced
  // value that contains ; and a doubled }; the result ends with a semicolon.
  EXPECT_EQ(N(RedactPasswords(u"Driver={X};Uid=ecm;Pwd={se;cr}}et};Port=1")), "Driver={X};Uid=ecm;Pwd=***;Port=1;");
  EXPECT_EQ(N(RedactPasswords(u"DSN=a;PASSWORD=x")), "DSN=a;PASSWORD=***;");
  EXPECT_EQ(N(QuoteOdbcValue(u"plain")), "plain");
  // Only values that need it are braced; inside braces a closing brace is doubled, so "}{" becomes
  // { + }} + { + }.
  EXPECT_EQ(N(QuoteOdbcValue(u"}{")), "{}}{}");
}

// States in the same group map to the same result: 22001 and 22003 to overflow, three conversion
// states, two integrity states, two login states. The lower-case "42s02" shows that states are
// matched regardless of case, and an empty state falls back to E_FAIL.
TEST(OdbcErrors, SqlStatesBecomeOleDbResults) {
  struct Case {
    const char16_t* state;
    HRESULT hr;
    bool connectionLost;
  };
  const Case cases[] = {
      {u"22001", DB_E_DATAOVERFLOW, false},
      {u"22003", DB_E_DATAOVERFLOW, false},
      {u"22P02", DB_E_CANTCONVERTVALUE, false},
      {u"22018", DB_E_CANTCONVERTVALUE, false},
      {u"22008", DB_E_CANTCONVERTVALUE, false},
      {u"23505", DB_E_INTEGRITYVIOLATION, false},
      {u"23502", DB_E_INTEGRITYVIOLATION, false},
      {u"28P01", DB_SEC_E_AUTH_FAILED, false},
      {u"28000", DB_SEC_E_AUTH_FAILED, false},
      {u"42P01", DB_E_NOTABLE, false},
      {u"42704", DB_E_NOTABLE, false},
      {u"42s02", DB_E_NOTABLE, false},
      {u"3F000", DB_E_NOTABLE, false},
      {u"42601", DB_E_ERRORSINCOMMAND, false},
      {u"42703", DB_E_ERRORSINCOMMAND, false},
      {u"42501", MakeHResult(0x80040E09u), false},
      {u"HYT00", MakeHResult(0x80040E31u), false},
      {u"08001", E_FAIL, true},
      {u"08S01", E_FAIL, true},
      {u"57P01", E_FAIL, true},
      {u"57P03", E_FAIL, true},
      {u"57014", E_FAIL, false},
      {u"IM002", E_FAIL, false},
      {u"HY000", E_FAIL, false},
      {u"", E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.state));
    // Only 08001, 08S01, 57P01 and 57P03 count as a lost connection here; 57014 and the generic
    // states map to E_FAIL as well but do not.
    EXPECT_EQ(HResultForSqlState(c.state), c.hr);
    EXPECT_EQ(IsConnectionLost(c.state), c.connectionLost);
  }
}

// An IBM i library whose files are not journaled refuses every change under commitment control; the administrator
// learns the two ways out. Other failures get nothing added.
TEST(OdbcErrors, AFileThatIsNotJournaledGetsAdvice) {
  // The first diagnostic names SQL7008 with state 55019 and native code -7008; the second names it
  // only in the message under the generic HY000, so the advice must be found from the message text
  // as well.
  const Diagnostics notJournaled[] = {
      {{u"55019", -7008,
        u"[IBM][System i Access ODBC Driver][DB2 for i5/OS]SQL7008 - TPEC in ECMLIB not valid for "
        u"operation."}},
      {{u"HY000", 0, u"SQL7008 - TBLB in ECMLIB not valid for operation."}},
  };
  for (const Diagnostics& d : notJournaled) {
    SCOPED_TRACE(N(d[0].message));
    EXPECT_EQ(N(AdviceFor(d)),
              "The ECM tables cannot take part in a transaction because their files are not journaled. Journal them "
              "on the IBM i (STRJRNPF), or set the custom property commitMode of the document class to record to "
              "commit each record on its own.");
  }
  // An unrelated error and an empty list both yield an empty string, meaning no advice.
  EXPECT_EQ(AdviceFor({{u"23505", 1, u"duplicate key value violates unique constraint"}}), u"");
  EXPECT_EQ(AdviceFor({}), u"");
}

// The oneNumericType flag decides NUMERIC: true gives adDecimal with typeText DECIMAL, false gives
// adNumeric with defined size 19 and typeText NUMERIC; other types do not depend on it.
TEST(OdbcColumns, DescribedColumnsBecomeAdoFields) {
  struct Case {
    const char* what;
    ColumnDescription description;
    bool oneNumericType;
    DataTypeEnum type;
    LONG definedSize;
    int precision, scale;
    LONG attributes;
    const char* typeText;
  };
  using U = Updatable;
  using Nl = Nullable;
  // Every description gets the same name and base table, so the name and table checks below hold
  // for every case.
  auto col = [](int type, std::uint64_t size, int digits, Nl nullable, U updatable) {
    ColumnDescription d;
    d.name = u"c";
    d.sqlType = type;
    d.size = size;
    d.digits = digits;
    d.nullable = nullable;
    d.updatable = updatable;
    d.baseTable = u"tbhb";
    return d;
  };
  // kW marks a column as updatable, kN as nullable and possibly null, and kF as fixed length; the
  // cases combine them.
  constexpr LONG kW = adFldUpdatable, kN = adFldIsNullable | adFldMayBeNull, kF = adFldFixed;
  // Worked rules: Nullable::Unknown still gives kN, Updatable::Unknown gives adFldUnknownUpdatable
  // instead of kW, and ReadOnly gives neither. Varchar and bit are not fixed; text gets size 0 and
  // adFldLong. Real becomes adSingle but is described as DOUBLE with precision 15, and types
  // without precision or scale report 255.
  const Case cases[] = {
      {"PostgreSQL numeric", col(sqltype::kNumeric, 8, 0, Nl::Yes, U::Write), true, adDecimal, 16, 8, 0, kW | kN | kF,
       "DECIMAL(8,0)"},
      {"IBM i numeric", col(sqltype::kNumeric, 6, 0, Nl::Yes, U::Write), false, adNumeric, 19, 6, 0, kW | kN | kF,
       "NUMERIC(6,0)"},
      {"decimal", col(sqltype::kDecimal, 15, 2, Nl::No, U::Unknown), false, adDecimal, 16, 15, 2,
       adFldUnknownUpdatable | kF, "DECIMAL(15,2)"},
      {"wide char", col(sqltype::kWChar, 15, 0, Nl::Yes, U::Write), true, adWChar, 15, 255, 255, kW | kN | kF,
       "CHAR(15)"},
      {"char", col(sqltype::kChar, 2, 0, Nl::Unknown, U::ReadOnly), false, adChar, 2, 255, 255, kN | kF, "CHAR(2)"},
      {"varchar", col(sqltype::kVarChar, 10, 0, Nl::Yes, U::Write), false, adVarChar, 10, 255, 255, kW | kN,
       "VARCHAR(10)"},
      {"wide varchar", col(sqltype::kWVarChar, 10, 0, Nl::Yes, U::Write), false, adVarWChar, 10, 255, 255, kW | kN,
       "VARCHAR(10)"},
      {"text", col(sqltype::kWLongVarChar, 8190, 0, Nl::Yes, U::Write), true, adLongVarWChar, 0, 255, 255,
       kW | kN | adFldLong, "CLOB"},
      {"integer", col(sqltype::kInteger, 10, 0, Nl::No, U::Write), true, adInteger, 4, 10, 255, kW | kF, "INTEGER"},
      {"smallint", col(sqltype::kSmallInt, 5, 0, Nl::No, U::Write), true, adSmallInt, 2, 5, 255, kW | kF, "SMALLINT"},
      {"bigint", col(sqltype::kBigInt, 19, 0, Nl::No, U::Write), true, adBigInt, 8, 19, 255, kW | kF, "BIGINT"},
      {"real", col(sqltype::kReal, 7, 0, Nl::No, U::Write), true, adSingle, 8, 15, 255, kW | kF, "DOUBLE"},
      {"double", col(sqltype::kDouble, 15, 0, Nl::No, U::Write), true, adDouble, 8, 15, 255, kW | kF, "DOUBLE"},
      {"date", col(sqltype::kDate, 10, 0, Nl::Yes, U::Write), true, adDBDate, 6, 255, 255, kW | kN | kF, "DATE"},
      {"timestamp", col(sqltype::kTimestamp, 26, 6, Nl::Yes, U::Write), true, adDBTimeStamp, 16, 255, 255, kW | kN | kF,
       "TIMESTAMP"},
      {"bit", col(sqltype::kBit, 1, 0, Nl::Yes, U::Write), true, adBoolean, 0, 255, 255, kW | kN, "BOOLEAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case also checks the name and table, which the col lambda sets to the same values for
    // all cases.
    ColumnInfo info = ColumnFromDescription(c.description, c.oneNumericType);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.definedSize, c.definedSize);
    EXPECT_EQ(info.precision, c.precision);
    EXPECT_EQ(info.numericScale, c.scale);
    EXPECT_EQ(info.attributes, c.attributes);
    EXPECT_EQ(N(info.typeText), c.typeText);
    EXPECT_EQ(N(info.name), "c");
    EXPECT_EQ(N(info.tableName), "tbhb");
  }
}

// An IBM i host is reached through its own ODBC driver; where that is not installed, the administrator learns
// what to install or configure, and never sees the password.
TEST(OdbcIbmiHost, AMissingDriverIsNamedAndThePasswordNeverShown) {
  // Names a driver that the driver manager cannot find, so the IBM i path fails at the driver.
  ScopedEnv driver(kIbmiDriverVariable, "No Such IBM i Driver");
  // This test calls COM directly instead of using a fixture apartment, so it initializes and
  // uninitializes COM itself.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CComPtr<_Connection> c;
  ASSERT_EQ(
      CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, reinterpret_cast<void**>(&c)),
      S_OK);
  // Any failing result will do; what matters is in the error descriptions read below.
  EXPECT_NE(
      c->Open(CComBSTR(u"Provider=IBMDA400;Data source=AS400X;"), CComBSTR(u"KOFAXREL"), CComBSTR(u"Sup3r-Secret"), -1),
      S_OK);
  CComPtr<Errors> errors;
  ASSERT_EQ(c->get_Errors(&errors), S_OK);
  LONG count = 0;
  errors->get_Count(&count);
  // At least two errors are needed; together they name the missing driver and the variable that
  // configures it.
  ASSERT_GE(count, 2);
  std::string all;
  for (LONG i = 0; i < count; ++i) {
    CComPtr<Error> e;
    errors->get_Item(CComVariant(i), &e);
    CComBSTR text;
    e->get_Description(&text);
    all += N(text.View()) + "\n";
  }
  EXPECT_NE(all.find("No Such IBM i Driver"), std::string::npos) << all;
  EXPECT_NE(all.find(kIbmiDriverVariable), std::string::npos) << all;
  EXPECT_EQ(all.find("Sup3r-Secret"), std::string::npos) << all;
  LONG state = -1;
  c->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  // The connection must be released before CoUninitialize ends the apartment it was created in.
  c.Release();
  CoUninitialize();
}

// A table is returned only for a single-table SELECT with no alias, join, comma list or subquery,
// and is otherwise empty; quoted names with doubled quotes, a trailing semicolon and names with #
// or @ are kept exactly as written.
TEST(OdbcInsertTarget, TheTableOfASimpleSelectWhereTheDriverNamesNone) {
  struct Case {
    const char16_t* sql;
    const char* table;
  };
  const Case cases[] = {
      {u"SELECT * FROM ECMLIB.TPEC WHERE 1=0", "ECMLIB.TPEC"},
      {u"select * from tblb", "tblb"},
      {u"SELECT * FROM \"Lib One\".\"T\"\"x\" WHERE 1=0;", "\"Lib One\".\"T\"\"x\""},
      {u"SELECT A, B FROM LIB#1.T@2", "LIB#1.T@2"},
      {u"SELECT * FROM A, B", ""},
      {u"SELECT * FROM A JOIN B ON 1=1", ""},
      {u"SELECT * FROM A X", ""},
      {u"SELECT * FROM (SELECT * FROM A) Q", ""},
      {u"SELECT 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.sql));
    EXPECT_EQ(N(TableOfSimpleSelect(c.sql)), c.table);
  }
}

TEST(OdbcIbmiHost, EveryNameThatIsNotTheEmbeddedDatabaseGoesToThisProvider) {
  EXPECT_NE(ado::FindProvider(u"odbc"), nullptr);
  // A bare host name and both "odbc:" forms are all routed to the ODBC provider.
  for (const char16_t* name : {u"AS400A", u"odbc:DSN=x", u"odbc:ecm"}) EXPECT_EQ(ado::ProviderKindFor(name), u"odbc");
}

}  // namespace
