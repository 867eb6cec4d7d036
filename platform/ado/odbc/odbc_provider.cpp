#include "platform/ado/odbc/odbc_provider.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/ado/coltypes.h"
#include "platform/ado/idle_pool.h"
#include "platform/com/utf.h"

namespace ado::odbc {
namespace {

constexpr HRESULT DB_SEC_E_PERMISSIONDENIED = MakeHResult(0x80040E09u);
constexpr HRESULT DB_E_ABORTLIMITREACHED = MakeHResult(0x80040E31u);
constexpr char16_t kSource[] = u"ODBC";
// A pool may hold several connections to a server that went away; each is found dead and dropped in turn
// before a new one is made.
constexpr int kConnectAttempts = 8;

std::atomic<std::uint64_t> g_insertsPrepared{0};
std::atomic<std::uint64_t> g_deadDropped{0};
std::atomic<std::uint64_t> g_catalogueQuestions{0};  // names of the catalogue questions prepared

std::u16string EnvironmentText(const char* name) {
  const char* v = std::getenv(name);
  return v ? Utf8ToUtf16(v) : std::u16string();
}

std::u16string IbmiDriverName() {
  std::u16string name = TrimBlanks(EnvironmentText(kIbmiDriverVariable));
  if (name.size() >= 2 && name.front() == u'{' && name.back() == u'}') name = name.substr(1, name.size() - 2);
  return name.empty() ? std::u16string(kDefaultIbmiDriver) : name;
}

// KEY=VALUE pairs of an ODBC connection string, values as written (braces kept).
struct Attribute {
  std::u16string key;  // trimmed
  std::u16string raw;  // "KEY=VALUE" as written
};

std::vector<Attribute> SplitAttributes(std::u16string_view text) {
  std::vector<Attribute> out;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && text[i] != u'=' && text[i] != u';') ++i;
    std::u16string key = TrimBlanks(text.substr(start, i - start));
    if (i < n && text[i] == u'=') {
      ++i;
      while (i < n && IsBlank(text[i])) ++i;
      if (i < n && text[i] == u'{') {  // braced value: "}}" stands for "}"
        ++i;
        while (i < n) {
          if (text[i] == u'}') {
            if (i + 1 < n && text[i + 1] == u'}') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
      }
      while (i < n && text[i] != u';') ++i;
    }
    std::u16string raw = TrimBlanks(text.substr(start, i - start));
    if (!raw.empty()) out.push_back({std::move(key), std::move(raw)});
    if (i < n) ++i;  // the ';'
  }
  return out;
}

bool IsUserKey(std::u16string_view k) {
  return EqualsNoCase(k, u"UID") || EqualsNoCase(k, u"USER") || EqualsNoCase(k, u"USERID") ||
         EqualsNoCase(k, u"USERNAME") || EqualsNoCase(k, u"USER ID");
}
bool IsPasswordKey(std::u16string_view k) { return EqualsNoCase(k, u"PWD") || EqualsNoCase(k, u"PASSWORD"); }

ProviderError ErrorFrom(const Diagnostic& d) {
  ProviderError e;
  e.number = HResultForSqlState(d.state);
  e.description = d.message;
  e.sqlState = d.state;
  e.nativeError = static_cast<LONG>(d.native);
  e.source = kSource;
  return e;
}

HRESULT Fail(const Diagnostics& diagnostics, ProviderErrors& errors) {
  for (const Diagnostic& d : diagnostics) errors.push_back(ErrorFrom(d));
  if (errors.empty())
    errors.push_back(MakeProviderError(E_FAIL, u"The ODBC driver failed without a message.", u"HY000", 0, kSource));
  if (std::u16string hint = AdviceFor(diagnostics); !hint.empty())
    errors.push_back(MakeProviderError(errors.front().number, std::move(hint), u"", 0, kSource));
  return errors.front().number;
}

ProviderError LostTransactionError() {
  return MakeProviderError(XACT_E_NOTRANSACTION,
                           u"The server rolled the transaction back after an earlier error, and it could not be made "
                           u"again: nothing of it was stored.",
                           u"40000", 0, kSource);
}

bool AnyConnectionLost(const Diagnostics& diagnostics) {
  for (const Diagnostic& d : diagnostics)
    if (IsConnectionLost(d.state)) return true;
  return false;
}

// A statement every server answers cheaply; any answer, even a refusal, shows the connection is alive.
std::u16string ProbeStatement(std::u16string_view dbms) {
  if (StartsWithNoCase(dbms, u"DB2")) return u"SELECT 1 FROM SYSIBM.SYSDUMMY1";
  return u"SELECT 1";
}

// Whether a query reads no rows of its table whatever the table holds: "SELECT ... FROM table WHERE 1=0" (two
// different whole numbers compared), as the export opens its tables for inserting.
bool ReadsNoRows(std::u16string_view sql) {
  if (TableOfSimpleSelect(sql).empty()) return false;
  std::size_t where = std::u16string_view::npos;
  for (std::size_t i = 0; i + 5 <= sql.size(); ++i) {
    char16_t c = i ? sql[i - 1] : u' ';
    bool before = !(IsAsciiDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$' ||
                    c == u'#' || c == u'@' || c == u'"' || c >= 0x80);
    if (before && EqualsNoCase(sql.substr(i, 5), u"WHERE")) where = i + 5;
  }
  if (where == std::u16string_view::npos || (where < sql.size() && !IsBlank(sql[where]))) return false;
  std::u16string rest;
  for (char16_t c : sql.substr(where))
    if (!IsBlank(c)) rest += c;
  while (!rest.empty() && rest.back() == u';') rest.pop_back();
  std::size_t eq = rest.find(u'=');
  if (eq == std::u16string::npos || eq == 0 || eq + 1 >= rest.size()) return false;
  std::u16string left = rest.substr(0, eq), right = rest.substr(eq + 1);
  for (const std::u16string* side : {&left, &right})
    for (char16_t c : *side)
      if (!IsAsciiDigit(c)) return false;
  auto value = [](std::u16string text) {
    std::size_t first = text.find_first_not_of(u'0');
    return first == std::u16string::npos ? std::u16string() : text.substr(first);
  };
  return value(left) != value(right);
}

// One row per table, in the order given: the table's identity and what PostgreSQL's catalogue holds of its columns
// (every change of a column, and the table's own entry, gets a new row version, xmin: a newer transaction number,
// so the sum of the column entries' numbers changes with any of them, and their count with a column added); NULL for
// a table that is not there. Equal answers mean nothing about the table's columns changed in between.
std::u16string FingerprintQuery(const std::vector<std::u16string>& relations) {
  std::u16string values;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    std::u16string literal = u"'";
    for (char16_t c : relations[i]) {
      if (c == u'\'') literal += c;
      literal += c;
    }
    literal += u"'";
    values += (i ? u", (" : u"(") + NumberText(static_cast<long long>(i)) + u", " + literal + u")";
  }
  return u"SELECT (SELECT c.oid::text || '/' || c.xmin::text || '/' || (SELECT count(*)::text || '/' || "
         u"coalesce(sum(a.xmin::text::bigint), 0)::text FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND "
         u"a.attnum > 0) FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass(q.name)) FROM (VALUES " +
         values + u") AS q(n, name) ORDER BY q.n";
}

// A connection is handed out by the driver manager's pool without the server being asked; a server that
// restarted meanwhile has closed it. Ask once, so a dead connection is replaced before the caller uses it.
bool Alive(Connection& connection) {
  Diagnostics d;
  auto st = connection.NewStatement(d);
  if (!st) return !AnyConnectionLost(d) && !connection.IsDead();
  bool ok = st->ExecuteDirect(ProbeStatement(connection.DbmsName()), d);
  st->CloseCursor();
  return ok || (!AnyConnectionLost(d) && !connection.IsDead());
}

// What the session and its rowsets share: the connection and the statements prepared on it. When the last of
// them is done with it, a connection that only ran queries and inserts goes back to the provider's pool with its
// statements, so the next document neither prepares them again nor has the server drop and re-make them.
// A query prepared on a connection, with its columns as they were described, and the insert target of each.
// The columns of a query as described, shared by the query and every rowset it gives.
struct QueryShape {
  std::vector<ColumnInfo> columns;
  std::vector<std::u16string> targets;  // the quoted base column of each column; empty when it cannot be written
  std::vector<int> sqlTypes;
  std::u16string target;  // the insert target, ready for SQL text
  std::shared_ptr<const ColumnIndex> index;
};

struct KeptQuery {
  std::unique_ptr<Statement> statement;
  std::shared_ptr<QueryShape> shape;
  // A query that reads no rows of one table ("... WHERE 1=0") gives nothing but its columns. Where the catalogue
  // tells when a table changed (PostgreSQL), such a query is not sent again while its table's catalogue entries
  // are as they were: `relation` names the table for the catalogue, `fingerprint` is what the catalogue said of it
  // no later than when the columns were last known to be as described, `confirmedLease` the use of the connection
  // for which the catalogue confirmed them.
  std::u16string relation;
  std::u16string fingerprint;
  std::uint64_t confirmedLease = 0;
};

// A parameter of an insert as it was bound. Its text lies in the insert's texts (BoundInsert), all of an insert's
// texts in one string.
struct BoundParameter {
  int type = 0;
  std::uint64_t size = 0;
  int digits = 0;
  bool null = true;  // binds NULL
  std::uint32_t text = 0, length = 0;
};
struct BoundInsert {
  std::vector<BoundParameter> parameters;
  std::u16string texts;  // each text followed by a NUL
};

struct Link {
  std::unique_ptr<Connection> connection;
  bool oneNumericType = false;
  bool checksTables = false;  // the catalogue tells when a table changed (PostgreSQL)
  std::u16string quote;
  std::u16string poolKey;
  bool reusable = true;     // false once anything else ran on it, or it was found broken
  std::uint64_t lease = 1;  // counts the uses of the connection: every take from the pool is a new one
  std::unique_ptr<Statement> checkStatement;  // Check's, kept: a new statement handle costs more than the check
  // The catalogue question of each set of tables, prepared on the server (PREPARE) the first time it is asked on
  // this connection, so that the server neither parses nor plans it again and the driver is handed a short text:
  // what is sent to ask it, the prepared statement's EXECUTE, or the question itself where preparing was refused.
  std::map<std::vector<std::u16string>, std::u16string> preparedChecks;
  // Check began a transaction with its statement: a document's BeginTrans takes it over, any other first statement
  // ends it (nothing was written in it).
  bool pendingBegin = false;
  std::map<std::u16string, KeptQuery, std::less<>> queries;                   // by command text
  std::map<std::u16string, std::shared_ptr<Statement>, std::less<>> inserts;  // by INSERT text

  // The session's transaction. PostgreSQL gives a transaction up when one of its statements fails and refuses
  // every later statement until the rollback, so each report after the first would be about the transaction, not
  // about its own record. There the inserts of the transaction are kept: after a failed statement the transaction
  // is rolled back and its inserts made again, which leaves it as the other databases leave theirs (without the
  // failed statement). Costs nothing while no statement fails.
  bool inTransaction = false;
  bool abortsTransactionOnError = false;
  bool transactionLost = false;  // rolled back by the server and not made again: it must not be committed
  bool replayable = true;        // false once the transaction ran something that is not kept (DDL)
  struct KeptInsert {
    std::shared_ptr<Statement> statement;
    BoundInsert insert;
  };
  std::vector<KeptInsert> transactionInserts;

  // Asks the server before the connection is used again: whether it is still there, and, where the catalogue
  // tells, whether the tables of the kept queries that read no rows are as they were described. Those whose table
  // is unchanged are confirmed for this use and are not sent again; the others run once more, which describes them
  // anew when their table changed. With `begin` the statement also begins a transaction (the driver sends its
  // begin in the same message), which the document's BeginTrans takes over, so the check costs a document no
  // round trip of its own. False when the connection is dead; an answer with an error leaves nothing confirmed.
  bool Check(bool begin) {
    Diagnostics d;
    std::vector<KeptQuery*> asked;
    std::vector<std::u16string> relations;
    if (checksTables) {
      for (auto& [command, query] : queries) {
        if (query.relation.empty()) continue;
        asked.push_back(&query);
        relations.push_back(query.relation);
      }
    }
    if (!checkStatement) checkStatement = connection->NewStatement(d);
    Statement* st = checkStatement.get();
    if (!st) return !AnyConnectionLost(d) && !connection->IsDead();
    std::u16string question =
        asked.empty() ? ProbeStatement(connection->DbmsName()) : CatalogueQuestion(*st, relations);
    if (question.empty()) return !connection->IsDead();  // the connection failed while preparing
    if (begin) {
      if (!connection->SetAutocommit(false, d)) return !AnyConnectionLost(d) && !connection->IsDead();
      pendingBegin = true;
    }
    bool ok = st->ExecuteDirect(question, d);
    for (std::size_t i = 0; ok && i < asked.size(); ++i) {
      std::optional<std::u16string> text;
      ok = st->Fetch(d) == 1 && st->GetText(1, text, d);
      if (!ok) break;
      KeptQuery& q = *asked[i];
      std::u16string now = text.value_or(u"");
      if (!now.empty() && now == q.fingerprint) {
        q.confirmedLease = lease;
      } else {
        q.fingerprint = std::move(now);
      }
    }
    st->CloseCursor();
    if (ok) return true;
    for (KeptQuery* q : asked) {
      q->fingerprint.clear();
      q->confirmedLease = 0;
    }
    preparedChecks.erase(relations);  // prepared anew next time, should the server have let it go
    if (AnyConnectionLost(d) || connection->IsDead()) return false;
    EndPendingBegin();
    return true;
  }

  // What Check sends to ask the catalogue about these tables: the prepared statement's EXECUTE, prepared now if it
  // is not yet (outside any transaction, in a statement of its own: once per connection and set of tables); the
  // question itself where preparing was refused; empty when the connection failed.
  std::u16string CatalogueQuestion(Statement& st, const std::vector<std::u16string>& relations) {
    auto it = preparedChecks.find(relations);
    if (it != preparedChecks.end()) return it->second;
    // A name this process never gave before: the driver manager's pool may hand a later connection the same
    // server session, with the statements prepared on it.
    std::u16string name = u"qorvena_catalogue_" + NumberText(static_cast<long long>(++g_catalogueQuestions));
    std::u16string question = FingerprintQuery(relations);
    Diagnostics d;
    bool prepared = st.ExecuteDirect(u"PREPARE " + name + u" AS " + question, d);
    st.CloseCursor();
    if (!prepared && (AnyConnectionLost(d) || connection->IsDead())) return {};
    return preparedChecks.emplace(relations, prepared ? u"EXECUTE " + name : std::move(question)).first->second;
  }

  // Ends the transaction Check began, before anything else runs on the connection outside a document's transaction.
  void EndPendingBegin() {
    if (!pendingBegin) return;
    pendingBegin = false;
    Diagnostics d;
    if (!connection->EndTransaction(false, d) || !connection->SetAutocommit(true, d)) reusable = false;
  }

  // After a failed statement inside the transaction.
  void RecoverTransaction() {
    if (!inTransaction || !abortsTransactionOnError || transactionLost) return;
    Diagnostics d;
    bool ok = replayable && connection->EndTransaction(false, d);
    for (std::size_t i = 0; ok && i < transactionInserts.size(); ++i)
      ok = Run(*transactionInserts[i].statement, transactionInserts[i].insert, d);
    if (!ok) transactionLost = true;
  }

  static bool Run(Statement& st, const BoundInsert& insert, Diagnostics& d) {
    int number = 0;
    for (const BoundParameter& p : insert.parameters) {
      std::u16string_view text(insert.texts.data() + p.text, p.length);
      if (!st.BindText(++number, p.type, p.size, p.digits, p.null ? nullptr : &text, d)) return false;
    }
    return st.Execute(d);
  }

  // Ends the transaction; true when the connection is back in autocommit.
  bool EndTransaction(bool commit, Diagnostics& d) {
    bool ended = connection->EndTransaction(commit && !transactionLost, d);
    if (!ended && commit) {
      Diagnostics ignored;
      connection->EndTransaction(false, ignored);
    }
    inTransaction = false;
    transactionLost = false;
    replayable = true;
    transactionInserts.clear();
    Diagnostics autocommit;
    if (!connection->SetAutocommit(true, autocommit)) reusable = false;
    return ended;
  }

  std::u16string Quote(std::u16string_view name) const {
    if (quote.empty()) return std::u16string(name);
    std::u16string q = quote;
    for (char16_t c : name) {
      q += c;
      if (std::u16string_view(&c, 1) == quote) q += c;
    }
    return q + quote;
  }
};

// Statements kept per connection, of each kind: the export needs four queries and a few inserts per library.
constexpr std::size_t kStatementsKept = 64;

// Connections kept by the provider, by connection string (the password only as a digest). A connection taken from
// the pool is asked once (Alive) before it is handed out, as one from the driver manager's pool is.
IdlePool<Link, std::u16string>& Pool() {
  static auto* pool = new IdlePool<Link, std::u16string>(8, std::chrono::seconds(60));  // as long as the process
  return *pool;
}

// The link of a session: when the session and every rowset of it are gone, it goes back to the pool, unless it
// cannot be used again.
std::shared_ptr<Link> Share(std::unique_ptr<Link> link) {
  return std::shared_ptr<Link>(link.release(), [](Link* p) {
    std::unique_ptr<Link> done(p);
    done->EndPendingBegin();
    if (done->inTransaction) {  // what was left open is undone before anyone else gets the connection
      Diagnostics d;
      if (!done->EndTransaction(false, d)) done->reusable = false;
    }
    if (!done->reusable || done->connection->IsDead()) return;
    std::u16string key = done->poolKey;
    Pool().Give(std::move(key), std::move(done));
  });
}

// The pool's key for a connection string: the string with its passwords blanked out, and a digest of the whole
// string, so that the password itself is not kept after the connection is made.
std::u16string PoolKey(std::u16string_view connectionString) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char16_t c : connectionString) {
    h = (h ^ (c & 0xFF)) * 1099511628211ull;
    h = (h ^ (c >> 8)) * 1099511628211ull;
  }
  return RedactPasswords(connectionString) + u"#" + NumberText(static_cast<long long>(h));
}

}  // namespace

std::u16string AdviceFor(const Diagnostics& diagnostics) {
  for (const Diagnostic& d : diagnostics) {
    // SQL7008: the file is not journaled, so it cannot be changed under commitment control.
    if (d.native == -7008 || d.message.find(u"SQL7008") != std::u16string::npos)
      return u"The ECM tables cannot take part in a transaction because their files are not journaled. Journal "
             u"them on the IBM i (STRJRNPF), or set the custom property commitMode of the document class to record "
             u"to commit each record on its own.";
  }
  return {};
}

std::u16string TableOfSimpleSelect(std::u16string_view sql) {
  struct Token {
    std::u16string text;  // identifiers as written (quoted ones with their quotes)
    bool word = false;
  };
  std::vector<Token> tokens;
  std::size_t i = 0, n = sql.size();
  while (i < n) {
    char16_t c = sql[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == u'"') {
      std::size_t b = i++;
      while (i < n) {
        if (sql[i] == u'"') {
          if (i + 1 < n && sql[i + 1] == u'"') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      tokens.push_back({std::u16string(sql.substr(b, i - b)), true});
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$' || c == u'#' ||
               c == u'@' || IsAsciiDigit(c) || c >= 0x80) {
      std::size_t b = i;
      while (i < n && ((sql[i] >= u'A' && sql[i] <= u'Z') || (sql[i] >= u'a' && sql[i] <= u'z') || sql[i] == u'_' ||
                       sql[i] == u'$' || sql[i] == u'#' || sql[i] == u'@' || IsAsciiDigit(sql[i]) || sql[i] >= 0x80))
        ++i;
      tokens.push_back({std::u16string(sql.substr(b, i - b)), true});
    } else {
      tokens.push_back({std::u16string(1, c), false});
      ++i;
    }
  }
  std::size_t from = tokens.size();
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (tokens[k].word && EqualsNoCase(tokens[k].text, u"FROM")) {
      if (from != tokens.size()) return {};  // a second FROM: a subquery
      from = k;
    }
  if (from == tokens.size() || from + 1 >= tokens.size() || !tokens[from + 1].word) return {};
  std::size_t k = from + 1;
  std::u16string table = tokens[k].text;
  if (k + 2 < tokens.size() && tokens[k + 1].text == u"." && tokens[k + 2].word) {
    table += u"." + tokens[k + 2].text;
    k += 2;
  }
  ++k;
  if (k < tokens.size() && !(tokens[k].word && EqualsNoCase(tokens[k].text, u"WHERE")) && tokens[k].text != u";")
    return {};  // a join, a list of tables, an alias ...
  return table;
}

namespace {

class OdbcRowset : public Rowset {
 public:
  OdbcRowset(std::shared_ptr<Link> link, std::shared_ptr<const QueryShape> shape,
             std::vector<std::vector<CComVariant>> rows)
      : link_(std::move(link)), shape_(std::move(shape)), rows_(std::move(rows)) {}

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }
  std::shared_ptr<const ColumnIndex> NameIndex() const override { return shape_->index; }
  std::vector<std::vector<CComVariant>> TakeRows() override { return std::move(rows_); }
  bool CanInsert() const override {
    if (table_.empty()) return false;
    for (const auto& t : targets_)
      if (!t.empty()) return true;
    return false;
  }

  HRESULT Insert(const std::vector<const VARIANT*>& values, StoredValues& stored, ProviderErrors& errors) override {
    if (!CanInsert()) {
      errors.push_back(
          MakeProviderError(DB_E_ERRORSINCOMMAND, u"The statement has no table to insert into.", u"42807", 0, kSource));
      return errors.back().number;
    }
    ColumnFlags& key = key_;
    key.assign(columns_.size(), false);
    // Where each column's text lies in insert.texts; length npos for none (NULL).
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    textAt_.assign(columns_.size(), {0, kNone});
    BoundInsert insert;
    for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
      if (!values[i] || targets_[i].empty()) continue;
      key[i] = true;
      const VARIANT& v = *values[i];
      if (v.vt == VT_NULL || v.vt == VT_EMPTY) continue;
      CComVariant converted;
      std::u16string_view text;
      if (v.vt == VT_BSTR) {
        text = BstrView(v.bstrVal);
      } else {
        if (FAILED(VariantChangeType(&converted, &v, 0, VT_BSTR))) {
          errors.push_back(MakeProviderError(DB_E_CANTCONVERTVALUE,
                                             u"The value given for column " + Label(i) + u" cannot be sent as text.",
                                             u"22018", kNativeNotANumber, kSource));
          continue;
        }
        text = BstrView(converted.bstrVal);
      }
      // Refused here, in the words the embedded database uses, as the IBM i refuses it: a value that does not
      // fit its column never reaches the server, which would name neither the column nor its type.
      if (!CheckColumnValue(columns_[i], v, checked_, refusal_)) {
        refusal_.source = kSource;
        errors.push_back(std::exchange(refusal_, ProviderError()));
        continue;
      }
      if (insert.texts.empty()) insert.texts.reserve(512);
      textAt_[i] = {static_cast<std::uint32_t>(insert.texts.size()), static_cast<std::uint32_t>(text.size())};
      insert.texts += text;
      insert.texts += u'\0';
    }
    if (!errors.empty()) return DB_E_ERRORSOCCURRED;
    if (link_->transactionLost) {
      errors.push_back(LostTransactionError());
      return errors.back().number;
    }

    std::shared_ptr<Statement> st;
    if (HRESULT hr = InsertStatement(key, st, errors); FAILED(hr)) return hr;
    // The row as a read shows it: a text given as text is stored as given (left empty for the recordset to take
    // over), so only converted values and NULLs are spelt out.
    stored.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      bool given = i < values.size() && values[i];
      if (textAt_[i].second == kNone) {
        if (given) stored.emplace_back(static_cast<std::uint32_t>(i), CComVariant()).second.vt = VT_NULL;
      } else if (values[i]->vt != VT_BSTR) {
        stored.emplace_back(static_cast<std::uint32_t>(i),
                            CComVariant(std::u16string_view(insert.texts).substr(textAt_[i].first, textAt_[i].second)));
      }
    }
    Diagnostics d;
    insert.parameters.reserve(columns_.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (!key[i]) continue;
      BoundParameter& p = insert.parameters.emplace_back();
      p.type = ParameterType(i);
      p.size = p.type == sqlTypes_[i] ? Size(i) : 0;
      p.digits = p.type == sqlTypes_[i] && columns_[i].numericScale != 255 ? columns_[i].numericScale : 0;
      p.null = textAt_[i].second == kNone;
      if (!p.null) {
        p.text = textAt_[i].first;
        p.length = textAt_[i].second;
      }
    }
    if (!Link::Run(*st, insert, d)) {
      if (AnyConnectionLost(d)) link_->reusable = false;
      HRESULT hr = Fail(d, errors);
      link_->RecoverTransaction();
      return hr;
    }
    if (link_->inTransaction && link_->abortsTransactionOnError)
      link_->transactionInserts.push_back({st, std::move(insert)});
    return S_OK;
  }

 private:
  std::u16string Label(std::size_t i) const {
    const ColumnInfo& c = columns_[i];
    return c.tableName.empty() ? c.name : c.tableName + u"." + c.name;
  }

  // Text and exact numbers go with the column's own type, so the driver knows length, precision and scale;
  // anything else as text for the server to convert, since some drivers parse dates and times themselves and
  // send a changed value.
  int ParameterType(std::size_t i) const {
    switch (sqlTypes_[i]) {
      case sqltype::kChar:
      case sqltype::kVarChar:
      case sqltype::kLongVarChar:
      case sqltype::kWChar:
      case sqltype::kWVarChar:
      case sqltype::kWLongVarChar:
      case sqltype::kDecimal:
      case sqltype::kNumeric: return sqlTypes_[i];
      default: return sqltype::kWVarChar;
    }
  }
  std::uint64_t Size(std::size_t i) const {
    const ColumnInfo& c = columns_[i];
    if (c.type == adDecimal || c.type == adNumeric) return c.precision;
    return c.definedSize > 0 ? static_cast<std::uint64_t>(c.definedSize) : 0;
  }

  HRESULT InsertStatement(const ColumnFlags& key, std::shared_ptr<Statement>& st, ProviderErrors& errors) {
    if (auto it = inserts_.find(key); it != inserts_.end()) {
      st = it->second;
      return S_OK;
    }
    std::u16string sql = InsertStatementText(table_, key, [&](std::size_t i) { return targets_[i]; });
    if (auto it = link_->inserts.find(sql); it != link_->inserts.end()) {  // prepared for an earlier document
      st = it->second;
      inserts_.emplace(key, it->second);
      return S_OK;
    }
    Diagnostics d;
    std::shared_ptr<Statement> statement = link_->connection->NewStatement(d);
    if (!statement || !statement->Prepare(sql, d)) {
      if (AnyConnectionLost(d)) link_->reusable = false;
      HRESULT hr = Fail(d, errors);
      link_->RecoverTransaction();
      return hr;
    }
    ++g_insertsPrepared;
    st = statement;
    inserts_.emplace(key, statement);
    if (link_->inserts.size() >= kStatementsKept) link_->inserts.clear();  // open rowsets keep theirs
    link_->inserts.emplace(std::move(sql), std::move(statement));
    return S_OK;
  }

  std::shared_ptr<Link> link_;
  std::shared_ptr<const QueryShape> shape_;
  const std::vector<ColumnInfo>& columns_ = shape_->columns;
  const std::vector<std::u16string>& targets_ = shape_->targets;
  const std::vector<int>& sqlTypes_ = shape_->sqlTypes;
  const std::u16string& table_ = shape_->target;
  std::vector<std::vector<CComVariant>> rows_;
  std::map<ColumnFlags, std::shared_ptr<Statement>> inserts_;  // by the set of columns written
  BoundValue checked_;                                         // working storage of the value check
  ProviderError refusal_;
  ColumnFlags key_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> textAt_;
};

CComVariant ReadValue(Statement& st, int column, const ColumnInfo& c, Diagnostics& d, bool& ok) {
  CComVariant v;
  v.vt = VT_NULL;
  switch (c.type) {
    case adSmallInt:
    case adInteger:
    case adTinyInt:
    case adBigInt: {
      std::optional<std::int64_t> n;
      ok = st.GetInteger(column, n, d);
      if (!ok || !n) return v;
      if (c.type == adBigInt) {
        v.vt = VT_I8;
        v.llVal = *n;
      } else if (c.type == adInteger) {
        v = CComVariant(static_cast<LONG>(*n));
      } else {
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(*n);
      }
      return v;
    }
    case adSingle:
    case adDouble: {
      std::optional<double> x;
      ok = st.GetDouble(column, x, d);
      if (ok && x) v = CComVariant(*x);
      return v;
    }
    default: {
      std::optional<std::u16string> text;
      ok = st.GetText(column, text, d);
      if (ok && text) v = CComVariant(*text);
      return v;
    }
  }
}

class OdbcSession : public Session {
 public:
  explicit OdbcSession(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  HRESULT OpenRowset(std::u16string_view command, std::unique_ptr<Rowset>& rowset, ProviderErrors& errors) override {
    rowset.reset();
    link_->EndPendingBegin();
    if (link_->transactionLost) {
      errors.push_back(LostTransactionError());
      return errors.back().number;
    }
    HRESULT hr = RunQuery(command, rowset, errors);
    if (FAILED(hr)) link_->RecoverTransaction();
    return hr;
  }

  HRESULT Execute(std::u16string_view command, LONG* recordsAffected, ProviderErrors& errors) override {
    link_->EndPendingBegin();
    link_->reusable = false;  // the command may have changed the session
    if (link_->transactionLost) {
      errors.push_back(LostTransactionError());
      return errors.back().number;
    }
    if (link_->inTransaction) link_->replayable = false;
    Diagnostics d;
    auto st = link_->connection->NewStatement(d);
    if (!st || !st->ExecuteDirect(command, d)) {
      HRESULT hr = Fail(d, errors);
      link_->RecoverTransaction();
      return hr;
    }
    std::int64_t total = 0;
    for (;;) {
      std::int64_t n = -1;
      if (st->RowCount(n, d) && n > 0) total += n;
      d.clear();
      if (!st->MoreResults(d)) break;
    }
    if (!d.empty()) return Fail(d, errors);
    if (recordsAffected) *recordsAffected = static_cast<LONG>(total);
    return S_OK;
  }

  HRESULT BeginTransaction(ProviderErrors& errors) override {
    Diagnostics d;
    if (link_->pendingBegin) {
      link_->pendingBegin = false;  // the check began it
    } else if (!link_->connection->SetAutocommit(false, d)) {
      return Failed(d, errors);
    }
    link_->inTransaction = true;
    link_->transactionLost = false;
    link_->replayable = true;
    link_->transactionInserts.clear();
    return S_OK;
  }

  HRESULT CommitTransaction(ProviderErrors& errors) override {
    if (!link_->inTransaction) return S_OK;
    bool lost = link_->transactionLost;
    Diagnostics d;
    bool committed = link_->EndTransaction(true, d);
    if (lost) {
      errors.push_back(LostTransactionError());
      return errors.back().number;
    }
    return committed ? S_OK : Failed(d, errors);
  }

  HRESULT RollbackTransaction(ProviderErrors& errors) override {
    if (!link_->inTransaction) return S_OK;
    Diagnostics d;
    if (link_->EndTransaction(false, d)) return S_OK;
    link_->reusable = false;
    return Failed(d, errors);
  }

 private:
  HRESULT RunQuery(std::u16string_view command, std::unique_ptr<Rowset>& rowset, ProviderErrors& errors) {
    Diagnostics d;
    // A query prepared for an earlier document runs again as it is, with the columns as they were described. Should
    // it fail (the table was changed since, say), it is prepared and described anew.
    KeptQuery query;
    bool executed = false;
    if (auto it = link_->queries.find(command); it != link_->queries.end()) {
      if (it->second.confirmedLease == link_->lease) {  // no rows, and the columns are as described
        const KeptQuery& q = it->second;
        rowset = std::make_unique<OdbcRowset>(link_, q.shape, std::vector<std::vector<CComVariant>>());
        return S_OK;
      }
      query = std::move(it->second);
      link_->queries.erase(it);
      executed = query.statement->Execute(d);
      if (!executed) {
        if (AnyConnectionLost(d)) {
          link_->reusable = false;
          return Fail(d, errors);
        }
        link_->RecoverTransaction();
        query = KeptQuery();
        d.clear();
      }
    }
    if (!query.statement) {
      query.statement = link_->connection->NewStatement(d);
      if (!query.statement || !query.statement->Prepare(command, d)) return Failed(d, errors);
      int count = 0;
      if (!query.statement->ResultColumns(count, d)) return Failed(d, errors);
      if (count == 0) {  // no rows: run it. It may have changed the session, so the connection is not kept.
        link_->reusable = false;
        if (!query.statement->Execute(d)) return Fail(d, errors);
        while (query.statement->MoreResults(d)) {
        }
        return d.empty() ? S_OK : Fail(d, errors);
      }
      if (!Describe(command, count, query, d)) return Failed(d, errors);
    }
    Statement& st = *query.statement;
    if (!executed && !st.Execute(d)) return Failed(d, errors);
    std::vector<std::vector<CComVariant>> rows;
    for (;;) {
      int got = st.Fetch(d);
      if (got < 0) return Failed(d, errors);
      if (got == 0) break;
      std::vector<CComVariant> row;
      const std::vector<ColumnInfo>& columns = query.shape->columns;
      row.reserve(columns.size());
      for (std::size_t i = 0; i < columns.size(); ++i) {
        bool ok = true;
        row.push_back(ReadValue(st, static_cast<int>(i) + 1, columns[i], d, ok));
        if (!ok) return Failed(d, errors);
      }
      rows.push_back(std::move(row));
    }
    st.CloseCursor();
    rowset = std::make_unique<OdbcRowset>(link_, query.shape, std::move(rows));
    if (link_->queries.size() >= kStatementsKept) link_->queries.clear();
    link_->queries.emplace(std::u16string(command), std::move(query));
    return S_OK;
  }

  // The columns of a prepared query, and where and how its records are inserted.
  bool Describe(std::u16string_view command, int count, KeptQuery& kept, Diagnostics& d) {
    kept.shape = std::make_shared<QueryShape>();
    QueryShape& query = *kept.shape;
    std::vector<ColumnDescription> described(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      if (!kept.statement->Describe(i + 1, described[static_cast<std::size_t>(i)], d)) return false;
      const ColumnDescription& cd = described[static_cast<std::size_t>(i)];
      query.columns.push_back(ColumnFromDescription(cd, link_->oneNumericType));
      query.sqlTypes.push_back(cd.sqlType);
    }

    // The insert target: the base table the driver names for the first column, else the statement's table.
    std::u16string schema, table;
    for (const auto& cd : described) {
      if (!cd.baseTable.empty()) {
        schema = cd.schema;
        table = cd.baseTable;
        break;
      }
    }
    if (!table.empty()) {
      query.target = (schema.empty() ? u"" : link_->Quote(schema) + u".") + link_->Quote(table);
      if (link_->checksTables && ReadsNoRows(command)) kept.relation = query.target;
    } else {
      query.target = TableOfSimpleSelect(command);
    }
    query.targets.assign(query.columns.size(), std::u16string());
    for (std::size_t i = 0; i < query.columns.size(); ++i) {
      const ColumnDescription& cd = described[i];
      bool sameTable = table.empty() ? !query.target.empty() : (cd.baseTable == table && cd.schema == schema);
      if (!sameTable || cd.updatable == Updatable::ReadOnly) {
        query.columns[i].attributes &= ~(adFldUpdatable | adFldUnknownUpdatable);
        continue;
      }
      query.targets[i] = link_->Quote(cd.baseColumn.empty() ? cd.name : cd.baseColumn);
    }
    query.index = ColumnIndex::Build(query.columns);
    return true;
  }

  HRESULT Failed(const Diagnostics& d, ProviderErrors& errors) {
    if (AnyConnectionLost(d)) link_->reusable = false;
    return Fail(d, errors);
  }

  std::shared_ptr<Link> link_;
};

// Takes the password out of what the driver said, should a driver ever repeat it.
void Scrub(ProviderErrors& errors, std::u16string_view password) {
  if (password.size() < 4) return;  // shorter texts turn up in ordinary words
  for (ProviderError& e : errors) {
    for (std::size_t at = e.description.find(password); at != std::u16string::npos;
         at = e.description.find(password, at)) {
      e.description.replace(at, password.size(), u"********");
      at += 8;
    }
  }
}

bool IsIbmiHost(std::u16string_view dataSource) { return !StartsWithNoCase(dataSource, u"odbc:"); }

// Sign-ons the server refused, by connection string (the password only as a digest, as the pool keeps it). An
// IBM i disables a user profile after a few refused sign-ons (system value QMAXSIGN), which stops every station
// that signs on with it; a batch would otherwise try once per document. A server that cannot be reached is not
// remembered: it may come back with the next document.
class RefusedSignOns {
 public:
  // The refusal of this connection string, if it is recent enough to stand for the server's answer.
  bool Recall(const std::u16string& key, ProviderErrors& errors) {
    std::lock_guard lock(mutex_);
    auto it = refused_.find(key);
    if (it == refused_.end()) return false;
    auto age = std::chrono::steady_clock::now() - it->second.when;
    if (age >= kRefusedSignOnHold) {
      refused_.erase(it);
      return false;
    }
    errors.insert(errors.end(), it->second.errors.begin(), it->second.errors.end());
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kRefusedSignOnHold).count();
    // The same text for every document of the refusal's time, so that a release sees one cause.
    errors.push_back(MakeProviderError(
        errors.front().number,
        u"No new sign-on was attempted: the server refused this user name and password at " + it->second.clock +
            u". The next sign-on is tried when the user name or password of the document class changes, or " +
            NumberText(minutes) + u" minutes after the refusal.",
        u"28000", 0, kSource));
    return true;
  }
  void Remember(const std::u16string& key, const ProviderErrors& errors) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::lock_guard lock(mutex_);
    refused_[key] = {errors, std::chrono::steady_clock::now(), AsciiToUtf16(clock)};
  }

  static bool IsRefusal(const ProviderErrors& errors) {
    static const char16_t* const kWords[] = {u"password authentication failed",
                                             u"authentication failed",
                                             u"password is not correct",
                                             u"password incorrect",
                                             u"invalid password",
                                             u"password has expired",
                                             u"user id is invalid",
                                             u"user profile",
                                             u"cwbsy"};
    for (const ProviderError& e : errors) {
      if (StartsWithNoCase(e.sqlState, u"28")) return true;
      std::u16string lower = LowerAscii(e.description);
      for (const char16_t* word : kWords)
        if (lower.find(word) != std::u16string::npos) return true;
    }
    return false;
  }

 private:
  static constexpr auto kRefusedSignOnHold = std::chrono::minutes(5);
  struct Refusal {
    ProviderErrors errors;
    std::chrono::steady_clock::time_point when;
    std::u16string clock;  // the local time of the refusal, for people
  };
  std::mutex mutex_;
  std::map<std::u16string, Refusal> refused_;
};

bool MissingDriver(const Diagnostics& d) {
  for (const Diagnostic& x : d) {
    if (x.state == u"IM002" || x.state == u"IM003") return true;
    if (x.message.find(u"Can't open lib") != std::u16string::npos) return true;
  }
  return false;
}

class OdbcProvider : public Provider {
 public:
  HRESULT Connect(const ConnectRequest& request, std::shared_ptr<Session>& session, ProviderErrors& errors) override {
    std::u16string dataSource = DataSourceOf(request);
    std::u16string connectionString = OdbcConnectionString(dataSource, request.userId, request.password);
    HRESULT hr = S_OK;
    std::u16string key = PoolKey(connectionString);
    if (refused_.Recall(key, errors)) {
      hr = errors.front().number;
    } else if (!TakeFromPool(key, session)) {
      hr = ConnectTo(connectionString, dataSource, key, session, errors);
      Scrub(errors, request.password);
      if (FAILED(hr) && RefusedSignOns::IsRefusal(errors)) refused_.Remember(key, errors);
    }
    for (char16_t& c : connectionString) c = u'\0';
    return hr;
  }

 private:
  // A kept connection, asked before it is handed out (on PostgreSQL together with the begin of the document's
  // transaction); a dead one is dropped.
  static bool TakeFromPool(const std::u16string& key, std::shared_ptr<Session>& session) {
    while (std::unique_ptr<Link> kept = Pool().Take(key)) {
      ++kept->lease;
      if (!kept->Check(kept->checksTables)) {
        ++g_deadDropped;
        continue;
      }
      session = std::make_shared<OdbcSession>(Share(std::move(kept)));
      return true;
    }
    return false;
  }

  HRESULT ConnectTo(const std::u16string& connectionString, const std::u16string& dataSource,
                    const std::u16string& poolKey, std::shared_ptr<Session>& session, ProviderErrors& errors) {
    Diagnostics d;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      d.clear();
      std::unique_ptr<Connection> connection = Connection::Open(connectionString, d);
      if (!connection) {
        HRESULT hr = Fail(d, errors);
        if (IsIbmiHost(dataSource) && MissingDriver(d)) {
          errors.push_back(MakeProviderError(
              E_FAIL,
              u"The ODBC driver '" + IbmiDriverName() +
                  u"' for IBM i hosts is not installed or not registered in odbcinst.ini. Install the IBM i Access "
                  u"ODBC driver, or name the installed driver in the environment variable " +
                  AsciiToUtf16(kIbmiDriverVariable) + u"; other databases are given as odbc:DSN or odbc:DRIVER=....",
              u"IM002", 0, kSource));
        }
        return hr;
      }
      if (!Alive(*connection)) {
        ++g_deadDropped;
        continue;  // disconnecting a dead connection drops it from the pool
      }
      auto link = std::make_unique<Link>();
      std::u16string dbms = connection->DbmsName();
      link->oneNumericType = StartsWithNoCase(dbms, u"PostgreSQL");
      link->abortsTransactionOnError = StartsWithNoCase(dbms, u"PostgreSQL");
      link->checksTables = StartsWithNoCase(dbms, u"PostgreSQL");
      link->quote = connection->IdentifierQuote();
      link->connection = std::move(connection);
      link->poolKey = poolKey;
      session = std::make_shared<OdbcSession>(Share(std::move(link)));
      return S_OK;
    }
    errors.push_back(MakeProviderError(E_FAIL,
                                       u"Every connection the driver manager handed out was found closed by the "
                                       u"server.",
                                       u"08S01", 0, kSource));
    return E_FAIL;
  }

  RefusedSignOns refused_;
};

OdbcProvider& Instance() {
  static OdbcProvider* provider = new OdbcProvider;  // lives as long as the process
  return *provider;
}

[[maybe_unused]] const bool g_registered = (RegisterProvider(u"odbc", &Instance()), true);

}  // namespace

std::u16string DataSourceOf(const ConnectRequest& request) {
  if (!StartsWithNoCase(request.dataSource, u"odbc:")) return request.dataSource;
  std::u16string_view text = request.connectionString;
  std::u16string found;
  ScanConnectionString(text, [&](const ConnectionStringPart& part) {
    if (!EqualsNoCase(part.key, u"Data Source") || part.quoted ||
        !StartsWithNoCase(text.substr(part.valueAt), u"odbc:"))
      return true;
    std::u16string rest(text.substr(part.valueAt));
    while (!rest.empty() && (rest.back() == u';' || IsBlank(rest.back()))) rest.pop_back();
    found = std::move(rest);
    return false;
  });
  return found.empty() ? request.dataSource : found;
}

std::u16string QuoteOdbcValue(std::u16string_view value) {
  bool braces = value.find_first_of(u";{}") != std::u16string_view::npos ||
                (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
  if (!braces) return std::u16string(value);
  std::u16string q = u"{";
  for (char16_t c : value) {
    q += c;
    if (c == u'}') q += u'}';
  }
  return q + u"}";
}

std::u16string OdbcConnectionString(std::u16string_view dataSource, std::u16string_view userId,
                                    std::u16string_view password) {
  std::u16string out;
  auto add = [&](std::u16string_view raw) {
    out += raw;
    out += u';';
  };
  if (StartsWithNoCase(dataSource, u"odbc:")) {
    std::u16string_view rest = dataSource.substr(5);
    if (rest.find(u'=') != std::u16string_view::npos) {
      for (const Attribute& a : SplitAttributes(rest)) {
        if (!userId.empty() && IsUserKey(a.key)) continue;
        if (!password.empty() && IsPasswordKey(a.key)) continue;
        add(a.raw);
      }
    } else {
      add(u"DSN=" + QuoteOdbcValue(TrimBlanks(rest)));
    }
  } else {
    add(u"DRIVER={" + IbmiDriverName() + u"}");
    add(u"SYSTEM=" + QuoteOdbcValue(TrimBlanks(dataSource)));
    for (const Attribute& a : SplitAttributes(EnvironmentText(kIbmiOptionsVariable))) {
      if ((!userId.empty() && IsUserKey(a.key)) || (!password.empty() && IsPasswordKey(a.key))) continue;
      add(a.raw);
    }
  }
  if (!userId.empty()) add(u"UID=" + QuoteOdbcValue(userId));
  if (!password.empty()) add(u"PWD=" + QuoteOdbcValue(password));
  return out;
}

std::u16string RedactPasswords(std::u16string_view connectionString) {
  std::u16string out;
  for (const Attribute& a : SplitAttributes(connectionString)) {
    out += IsPasswordKey(a.key) ? a.key + u"=***" : a.raw;
    out += u';';
  }
  return out;
}

HRESULT HResultForSqlState(std::u16string_view state) {
  std::u16string s = UpperAscii(state);
  if (s == u"22001" || s == u"22003") return DB_E_DATAOVERFLOW;
  if (s.rfind(u"22", 0) == 0) return DB_E_CANTCONVERTVALUE;
  if (s.rfind(u"23", 0) == 0) return DB_E_INTEGRITYVIOLATION;
  if (s.rfind(u"28", 0) == 0) return DB_SEC_E_AUTH_FAILED;
  if (s == u"42501") return DB_SEC_E_PERMISSIONDENIED;
  if (s == u"42P01" || s == u"42704" || s == u"42S02" || s == u"3F000") return DB_E_NOTABLE;
  if (s.rfind(u"42", 0) == 0) return DB_E_ERRORSINCOMMAND;
  if (s == u"HYT00" || s == u"HYT01") return DB_E_ABORTLIMITREACHED;
  return E_FAIL;
}

bool IsConnectionLost(std::u16string_view state) {
  std::u16string s = UpperAscii(state);
  return s.rfind(u"08", 0) == 0 || s == u"57P01" || s == u"57P02" || s == u"57P03";
}

ColumnInfo ColumnFromDescription(const ColumnDescription& d, bool oneNumericType) {
  ColumnInfo c;
  auto sized = [&](const char16_t* name) { return name + (u"(" + NumberText(static_cast<long long>(d.size)) + u")"); };
  auto exact = [&](const char16_t* name) {
    return name + (u"(" + NumberText(static_cast<long long>(d.size)) + u"," + NumberText(d.digits) + u")");
  };
  std::u16string declared;
  switch (d.sqlType) {
    case sqltype::kChar:
    case sqltype::kWChar: declared = sized(u"CHAR"); break;
    case sqltype::kVarChar:
    case sqltype::kWVarChar: declared = d.size ? sized(u"VARCHAR") : u"VARCHAR"; break;
    case sqltype::kLongVarChar:
    case sqltype::kWLongVarChar: declared = u"CLOB"; break;
    case sqltype::kDecimal: declared = exact(u"DECIMAL"); break;
    case sqltype::kNumeric: declared = exact(oneNumericType ? u"DECIMAL" : u"NUMERIC"); break;
    case sqltype::kInteger: declared = u"INTEGER"; break;
    case sqltype::kSmallInt:
    case sqltype::kTinyInt: declared = u"SMALLINT"; break;
    case sqltype::kBigInt: declared = u"BIGINT"; break;
    case sqltype::kReal:
    case sqltype::kFloat:
    case sqltype::kDouble: declared = u"DOUBLE"; break;
    case sqltype::kDate: declared = u"DATE"; break;
    case sqltype::kTime: declared = u"TIME"; break;
    case sqltype::kTimestamp: declared = u"TIMESTAMP"; break;
    case sqltype::kBinary:
    case sqltype::kVarBinary:
    case sqltype::kLongVarBinary: declared = u"VARBINARY"; break;
    default: break;
  }
  DescribeDeclaredType(declared, c);
  switch (d.sqlType) {  // what the driver says beats what the declared text implies
    case sqltype::kWChar: c.type = adWChar; break;
    case sqltype::kVarChar: c.type = adVarChar; break;
    case sqltype::kWVarChar: c.type = adVarWChar; break;
    case sqltype::kLongVarChar: c.type = adLongVarChar; break;
    case sqltype::kTinyInt: c.type = adTinyInt; break;
    case sqltype::kReal: c.type = adSingle; break;
    case sqltype::kBinary:
    case sqltype::kVarBinary:
    case sqltype::kLongVarBinary: c.definedSize = static_cast<LONG>(d.size > 0x7FFFFFFF ? 0x7FFFFFFF : d.size); break;
    case sqltype::kBit:
      c.type = adBoolean;
      c.typeText = u"BOOLEAN";
      break;
    default: break;
  }
  c.name = d.name;
  c.tableName = d.baseTable;
  if (d.updatable == Updatable::Write) c.attributes |= adFldUpdatable;
  if (d.updatable == Updatable::Unknown) c.attributes |= adFldUnknownUpdatable;
  if (d.nullable != Nullable::No) c.attributes |= adFldIsNullable | adFldMayBeNull;
  return c;
}

std::uint64_t InsertStatementsPrepared() { return g_insertsPrepared.load(); }
std::uint64_t DeadConnectionsDropped() { return g_deadDropped.load(); }

}  // namespace ado::odbc
