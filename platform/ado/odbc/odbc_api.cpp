/*
 * Wraps the ODBC calls behind Connection and Statement, passing UTF-16 text as SQLWCHAR. Every
 * failing call appends the handle's diagnostic records to the caller's Diagnostics through
 * Collect. One environment is set up per process by Environment. Connection handles come from
 * TakeHandle, which reuses disconnected handles kept by GiveBack before it allocates a new one. A
 * Statement from Connection::NewStatement is prepared or executed directly, then fetched row by
 * row with the Get calls; CloseCursor readies it for the next execution.
 */
#include "platform/ado/odbc/odbc_api.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ado/text.h"

namespace ado::odbc {
namespace {

// W and FromW reinterpret char16_t as SQLWCHAR, so the build stops where the two differ in size.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use 16-bit wide characters");
// Parameter keeps its indicator as int64_t and hands the driver its address as an SQLLEN*, which
// needs the two to match.
static_assert(sizeof(SQLLEN) == sizeof(std::int64_t));

// The W functions take non-const SQLWCHAR*, so callers first copy their string_view into a string
// they can hand over.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

std::u16string FromW(const SQLWCHAR* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// Drops trailing characters for which IsBlank holds.
void TrimLineEnds(std::u16string& s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
}

// Reads records 1, 2, … until SQLGetDiagRecW stops succeeding, which happens after the last one.
// An invalid handle has no records to read, so a fixed record stands in for them.
void Collect(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, Diagnostics& out) {
  if (rc == SQL_INVALID_HANDLE) {
    out.push_back({u"HY000", 0, u"Invalid ODBC handle."});
    return;
  }
  std::size_t before = out.size();
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::vector<SQLWCHAR> message(1024);
    SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    // On truncation, length holds the full message length in characters. The buffer is grown to
    // that plus the NUL and the same record is read again; for example, a 1500-character message
    // leads to a buffer of 1501.
    if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.resize(static_cast<std::size_t>(length) + 1);
      r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(), static_cast<SQLSMALLINT>(message.size()),
                         &length);
    }
    if (!SQL_SUCCEEDED(r)) break;
    Diagnostic d;
    d.state = FromW(state, 5);
    d.native = native;
    // Clamps to the buffer minus its NUL, should the message still not fit after the second read.
    std::size_t n =
        static_cast<std::size_t>(length) < message.size() ? static_cast<std::size_t>(length) : message.size() - 1;
    d.message = FromW(message.data(), n);
    TrimLineEnds(d.message);
    out.push_back(std::move(d));
  }
  // A failing return with no readable records still gets one generic record, so no failure goes
  // unreported; SQL_NO_DATA is not treated as a failure.
  if (out.size() == before && !SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
    out.push_back({u"HY000", 0, u"The ODBC driver reported a failure without a message."});
}

// The process's environment, with pooling requested before it is allocated, as the driver manager requires.
SQLHENV Environment(Diagnostics& diagnostics) {
  // The setup runs once for the whole process. A failure is recorded once and copied into the
  // diagnostics of every later caller; it is never retried.
  static std::once_flag once;
  static SQLHENV env = SQL_NULL_HENV;
  static Diagnostics failure;
  std::call_once(once, [] {
    // Pooling is a process-wide attribute, set on the null handle before any environment exists.
    SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                  SQL_IS_UINTEGER);
    SQLHENV e = SQL_NULL_HENV;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    if (!SQL_SUCCEEDED(rc)) {
      failure.push_back({u"HY001", 0, u"The ODBC environment cannot be allocated."});
      return;
    }
    // The ODBC version must be set before any connection handle is allocated on this environment;
    // if it cannot be set, the environment is given up.
    rc = SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) {
      Collect(SQL_HANDLE_ENV, e, rc, failure);
      SQLFreeHandle(SQL_HANDLE_ENV, e);
      return;
    }
    // A pooled connection is handed out only for the same connection string (user and password included).
    SQLSetEnvAttr(e, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_STRICT_MATCH), SQL_IS_UINTEGER);
    env = e;  // lives as long as the process: freeing it would close the pool
  });
  if (env == SQL_NULL_HENV) diagnostics.insert(diagnostics.end(), failure.begin(), failure.end());
  return env;
}

// The buffer size is passed in bytes and the returned length is in bytes, hence the division. A
// truncated answer is clamped to 255 characters, so 600 bytes gives 300 characters, cut to 255. A
// failing call gives empty text.
std::u16string InfoText(SQLHDBC dbc, SQLUSMALLINT item) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, item, buffer, sizeof buffer, &length))) return {};
  std::size_t n = static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
  if (n >= 256) n = 255;
  return FromW(buffer, n);
}

// Works the same way as InfoText, for one attribute of a result column; empty text when the driver
// does not answer.
std::u16string AttributeText(SQLHSTMT st, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLColAttributeW(st, column, field, buffer, sizeof buffer, &length, nullptr))) return {};
  std::size_t n = static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
  if (n >= 256) n = 255;
  return FromW(buffer, n);
}

// Connection handles, kept after they are disconnected and used again. unixODBC (2.3.11) opens character-set
// converters for every new connection handle and, when the connection came from its pool, never closes them: tens
// of kilobytes lost per document. A handle that is used again keeps the converters it has.
constexpr std::size_t kIdleHandles = 16;
// Guards g_idleHandles only; the counter below is atomic on its own.
std::mutex g_handleMutex;
std::vector<SQLHDBC> g_idleHandles;
std::atomic<std::uint64_t> g_handlesAllocated{0};

// Takes the most recently returned idle handle first. When a new handle cannot be allocated, the
// diagnostics are read from the environment handle, since no connection handle exists yet.
SQLHDBC TakeHandle(SQLHENV env, Diagnostics& diagnostics) {
  {
    std::lock_guard lock(g_handleMutex);
    if (!g_idleHandles.empty()) {
      SQLHDBC dbc = g_idleHandles.back();
      g_idleHandles.pop_back();
      return dbc;
    }
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_ENV, env, rc, diagnostics);
    return SQL_NULL_HDBC;
  }
  // Counts only new allocations, so it stays at 1 when each connection is given back before the
  // next one opens.
  ++g_handlesAllocated;
  return dbc;
}

// Keeps at most kIdleHandles handles; any handle given back beyond that is freed. A handle must be
// disconnected, or never connected, before it comes here.
void GiveBack(SQLHDBC dbc) {
  std::lock_guard lock(g_handleMutex);
  if (g_idleHandles.size() < kIdleHandles) {
    g_idleHandles.push_back(dbc);
  } else {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

}  // namespace

std::uint64_t ConnectionHandlesAllocated() { return g_handlesAllocated.load(); }

// The environment comes first, then a handle, then the connect; each step that fails returns null
// with its diagnostics.
std::unique_ptr<Connection> Connection::Open(std::u16string_view connectionString, Diagnostics& diagnostics) {
  SQLHENV env = Environment(diagnostics);
  if (env == SQL_NULL_HENV) return nullptr;
  SQLHDBC dbc = TakeHandle(env, diagnostics);
  if (dbc == SQL_NULL_HDBC) return nullptr;
  // A copy is made for W; its length is passed explicitly, so no terminating NUL is needed.
  std::u16string text(connectionString);
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
  // The copy held the password; do not leave it in freed memory.
  for (char16_t& c : text) c = u'\0';
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_DBC, dbc, rc, diagnostics);
    // A handle that failed to connect was never connected, so it can go straight back to the idle
    // list.
    GiveBack(dbc);
    return nullptr;
  }
  // Each record is its own transaction, whatever a previous user of a pooled connection set.
  SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  std::unique_ptr<Connection> c(new Connection);
  c->dbc_ = dbc;
  c->dbmsName_ = InfoText(dbc, SQL_DBMS_NAME);
  c->driverName_ = InfoText(dbc, SQL_DRIVER_NAME);
  c->quote_ = InfoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
  // A single space is how the driver reports that it has no identifier quote character; it is
  // stored as empty so IdentifierQuote reports none.
  if (c->quote_ == u" ") c->quote_.clear();
  return c;
}

// Disconnects before giving the handle back, as GiveBack requires.
Connection::~Connection() {
  if (!dbc_) return;
  SQLDisconnect(dbc_);
  GiveBack(dbc_);
}

// A failing attribute query counts as alive, so only a driver's explicit answer marks the
// connection dead.
bool Connection::IsDead() const {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

bool Connection::SetAutocommit(bool on, Diagnostics& diagnostics) {
  SQLRETURN rc =
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                         reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
  if (SQL_SUCCEEDED(rc)) return true;
  Collect(SQL_HANDLE_DBC, dbc_, rc, diagnostics);
  return false;
}

bool Connection::EndTransaction(bool commit, Diagnostics& diagnostics) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (SQL_SUCCEEDED(rc)) return true;
  Collect(SQL_HANDLE_DBC, dbc_, rc, diagnostics);
  return false;
}

std::unique_ptr<Statement> Connection::NewStatement(Diagnostics& diagnostics) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_DBC, dbc_, rc, diagnostics);
    return nullptr;
  }
  std::unique_ptr<Statement> s(new Statement);
  s->stmt_ = st;
  return s;
}

Statement::~Statement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

bool Statement::Prepare(std::u16string_view sql, Diagnostics& diagnostics) {
  std::u16string text(sql);
  SQLRETURN rc = SQLPrepareW(stmt_, W(text), static_cast<SQLINTEGER>(text.size()));
  if (SQL_SUCCEEDED(rc)) return true;
  Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return false;
}

bool Statement::ResultColumns(int& count, Diagnostics& diagnostics) {
  SQLSMALLINT n = 0;
  SQLRETURN rc = SQLNumResultCols(stmt_, &n);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
    return false;
  }
  count = n;
  return true;
}

// The name buffer holds 256 characters and nameLength counts characters, so the name is clamped to
// 255. d is reset first so no field of an earlier description remains, and updatable stays Unknown
// when the driver does not answer.
bool Statement::Describe(int column, ColumnDescription& d, Diagnostics& diagnostics) {
  SQLWCHAR name[256] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
  SQLULEN size = 0;
  auto col = static_cast<SQLUSMALLINT>(column);
  SQLRETURN rc = SQLDescribeColW(stmt_, col, name, 256, &nameLength, &type, &size, &digits, &nullable);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
    return false;
  }
  d = ColumnDescription{};
  d.name = FromW(name, nameLength < 256 ? static_cast<std::size_t>(nameLength) : 255);
  d.sqlType = type;
  d.size = size;
  d.digits = digits;
  d.nullable = nullable == SQL_NO_NULLS ? Nullable::No : nullable == SQL_NULLABLE ? Nullable::Yes : Nullable::Unknown;
  SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
  // SQLColAttributeW returns a numeric attribute through its last argument, not through the
  // buffer.
  if (SQL_SUCCEEDED(SQLColAttributeW(stmt_, col, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable))) {
    d.updatable = updatable == SQL_ATTR_READONLY ? Updatable::ReadOnly
                  : updatable == SQL_ATTR_WRITE  ? Updatable::Write
                                                 : Updatable::Unknown;
  }
  d.baseColumn = AttributeText(stmt_, col, SQL_DESC_BASE_COLUMN_NAME);
  d.baseTable = AttributeText(stmt_, col, SQL_DESC_BASE_TABLE_NAME);
  d.schema = AttributeText(stmt_, col, SQL_DESC_SCHEMA_NAME);
  return true;
}

// Worked example: with size 0, "abc" binds columnSize 3 in a 64-character buffer. Next, "abcdef"
// raises columnSize to 6 and rebinds without a new buffer. Then "ab" keeps 6, so nothing is
// rebound and only the buffer and indicator change.
bool Statement::BindText(int number, int sqlType, std::uint64_t size, int digits, const std::u16string_view* value,
                         Diagnostics& diagnostics) {
  if (number < 1) return false;
  // Growing the deque at its end leaves earlier Parameters in place, so buffers and indicators the
  // driver already holds stay valid.
  if (parameters_.size() < static_cast<std::size_t>(number)) parameters_.resize(static_cast<std::size_t>(number));
  Parameter& p = parameters_[static_cast<std::size_t>(number) - 1];
  const std::size_t length = value ? value->size() : 0;
  // A column size of 0 would make some drivers refuse even an empty text; a column without a declared length is
  // bound with the longest text it was given so far.
  SQLULEN columnSize =
      size ? size : std::max<SQLULEN>(length ? length : 1, p.bound && p.sqlType == sqlType ? p.columnSize : 1);
  bool rebind = !p.bound || p.sqlType != sqlType || p.columnSize != columnSize || p.digits != digits;
  // The driver holds the old buffer's address, so a new buffer, at least doubled and at least 64
  // characters, forces a rebind.
  if (length + 1 > p.capacity) {
    std::size_t capacity = std::max<std::size_t>({length + 1, p.capacity * 2, 64});
    p.buffer = std::make_unique<char16_t[]>(capacity);
    p.capacity = capacity;
    rebind = true;
  }
  if (value) {
    std::copy(value->begin(), value->end(), p.buffer.get());
    p.buffer[length] = u'\0';
    // The indicator counts bytes, not characters, and excludes the NUL.
    p.indicator = static_cast<std::int64_t>(length * sizeof(SQLWCHAR));
  } else {
    p.indicator = SQL_NULL_DATA;
  }
  // Still bound: the driver reads the new text and indicator from the same addresses at Execute.
  if (!rebind) return true;
  SQLRETURN rc = SQLBindParameter(
      stmt_, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, SQL_C_WCHAR, static_cast<SQLSMALLINT>(sqlType),
      columnSize, static_cast<SQLSMALLINT>(digits), reinterpret_cast<SQLWCHAR*>(p.buffer.get()),
      static_cast<SQLLEN>(p.capacity * sizeof(SQLWCHAR)), reinterpret_cast<SQLLEN*>(&p.indicator));
  if (SQL_SUCCEEDED(rc)) {
    p.bound = true;
    p.sqlType = sqlType;
    p.columnSize = columnSize;
    p.digits = digits;
    return true;
  }
  // Marked unbound so that the next call binds again whatever it is given.
  p.bound = false;
  Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return false;
}

bool Statement::Execute(Diagnostics& diagnostics) {
  SQLRETURN rc = SQLExecute(stmt_);
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
  Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return false;
}

bool Statement::ExecuteDirect(std::u16string_view sql, Diagnostics& diagnostics) {
  std::u16string text(sql);
  SQLRETURN rc = SQLExecDirectW(stmt_, W(text), static_cast<SQLINTEGER>(text.size()));
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
  Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return false;
}

bool Statement::RowCount(std::int64_t& count, Diagnostics& diagnostics) {
  SQLLEN n = -1;
  SQLRETURN rc = SQLRowCount(stmt_, &n);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
    return false;
  }
  count = n;
  return true;
}

bool Statement::MoreResults(Diagnostics& diagnostics) {
  SQLRETURN rc = SQLMoreResults(stmt_);
  if (SQL_SUCCEEDED(rc)) return true;
  if (rc != SQL_NO_DATA) Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return false;
}

int Statement::Fetch(Diagnostics& diagnostics) {
  SQLRETURN rc = SQLFetch(stmt_);
  if (SQL_SUCCEEDED(rc)) return 1;
  if (rc == SQL_NO_DATA) return 0;
  Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
  return -1;
}

// Reads the column in pieces of up to 511 characters, keeping one place in the buffer for the NUL.
// A 1200-character text arrives as 511, 511 and 178; SQL_SUCCESS marks the last piece. When the
// indicator is SQL_NO_TOTAL or larger than a piece, that piece is a full 511.
bool Statement::GetText(int column, std::optional<std::u16string>& value, Diagnostics& diagnostics) {
  value.reset();
  std::u16string text;
  SQLWCHAR buffer[512];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    // SQL_NO_DATA ends the loop and keeps what was gathered so far.
    if (rc == SQL_NO_DATA) break;  // everything has been read
    if (!SQL_SUCCEEDED(rc)) {
      Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
      return false;
    }
    // A NULL column leaves value as nullopt.
    if (indicator == SQL_NULL_DATA) return true;
    constexpr std::size_t kChars = sizeof buffer / sizeof(SQLWCHAR) - 1;
    std::size_t got = (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > kChars)
                          ? kChars
                          : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
    text.append(reinterpret_cast<const char16_t*>(buffer), got);
    if (rc == SQL_SUCCESS) break;  // the last piece
  }
  value = std::move(text);
  return true;
}

// The driver converts the column to a signed 64-bit integer; NULL leaves value as nullopt.
bool Statement::GetInteger(int column, std::optional<std::int64_t>& value, Diagnostics& diagnostics) {
  value.reset();
  SQLBIGINT v = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &v, sizeof v, &indicator);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
    return false;
  }
  if (indicator != SQL_NULL_DATA) value = v;
  return true;
}

// The driver converts the column to a double; NULL leaves value as nullopt.
bool Statement::GetDouble(int column, std::optional<double>& value, Diagnostics& diagnostics) {
  value.reset();
  SQLDOUBLE v = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &v, sizeof v, &indicator);
  if (!SQL_SUCCEEDED(rc)) {
    Collect(SQL_HANDLE_STMT, stmt_, rc, diagnostics);
    return false;
  }
  if (indicator != SQL_NULL_DATA) value = v;
  return true;
}

// Closes the open cursor so the statement can be executed again; its result is not checked.
void Statement::CloseCursor() { SQLFreeStmt(stmt_, SQL_CLOSE); }

}  // namespace ado::odbc
