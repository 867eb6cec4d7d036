#include "capture/store.h"

#include <functional>

#include "platform/com/utf.h"

namespace capture {

namespace {

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS document_class (
  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  batch_class TEXT NOT NULL,
  instance_name TEXT NOT NULL,
  server_name TEXT NOT NULL,
  user_name TEXT NOT NULL,
  password TEXT NOT NULL,
  connector TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS custom_property (
  class TEXT NOT NULL COLLATE NOCASE REFERENCES document_class(name) ON DELETE CASCADE,
  position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY (class, position));
CREATE TABLE IF NOT EXISTS link (
  class TEXT NOT NULL COLLATE NOCASE REFERENCES document_class(name) ON DELETE CASCADE,
  position INTEGER NOT NULL, source TEXT NOT NULL, source_type INTEGER NOT NULL, destination TEXT NOT NULL,
  PRIMARY KEY (class, position));
CREATE TABLE IF NOT EXISTS index_field (
  class TEXT NOT NULL COLLATE NOCASE REFERENCES document_class(name) ON DELETE CASCADE,
  position INTEGER NOT NULL, name TEXT NOT NULL, table_name TEXT NOT NULL,
  PRIMARY KEY (class, position));
CREATE TABLE IF NOT EXISTS batch_field (
  class TEXT NOT NULL COLLATE NOCASE REFERENCES document_class(name) ON DELETE CASCADE,
  position INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY (class, position));
CREATE TABLE IF NOT EXISTS value_name (
  class TEXT NOT NULL COLLATE NOCASE REFERENCES document_class(name) ON DELETE CASCADE,
  position INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY (class, position));
)sql";

const char* const kChildTables[] = {"custom_property", "link", "index_field", "batch_field", "value_name"};

using ado::sqlite::File;
using Statement = ado::sqlite::FileStatement;
using Result = Statement::Result;

std::string Failure(const File& file, const std::string& path) { return path + ": " + file.LastError(); }

}  // namespace

std::unique_ptr<ClassStore> ClassStore::Open(const std::string& path, std::string* error) {
  std::unique_ptr<File> file = File::OpenPrivate(
      path, {"the class store", "PRAGMA foreign_keys=ON", kSchema, kSchemaVersion, "a newer capture host"}, error);
  if (!file) return nullptr;
  return std::unique_ptr<ClassStore>(new ClassStore(std::move(file), path));
}

ClassStore::~ClassStore() = default;

bool ClassStore::Names(std::vector<std::u16string>& names, std::string* error) const {
  names.clear();
  Statement s(*file_, "SELECT name FROM document_class ORDER BY name COLLATE NOCASE");
  if (!s.ok()) {
    if (error) *error = Failure(*file_, path_);
    return false;
  }
  Result rc;
  while ((rc = s.Step()) == Result::Row) names.push_back(s.Text16(0));
  if (rc != Result::Done) {
    if (error) *error = Failure(*file_, path_);
    return false;
  }
  return true;
}

bool ClassStore::Load(std::u16string_view name, DocumentClass& c, bool* found, std::string* error) const {
  if (found) *found = false;
  auto fail = [&] {
    if (error) *error = Failure(*file_, path_);
    return false;
  };
  if (!file_->Exec("BEGIN", error)) return false;
  // One read transaction, so a class is never seen half replaced.
  struct EndRead {
    File& file;
    ~EndRead() { file.Exec("COMMIT"); }
  } endRead{*file_};

  DocumentClass loaded;
  {
    Statement s(*file_,
                "SELECT name, batch_class, instance_name, server_name, user_name, password, connector "
                "FROM document_class WHERE name = ?");
    if (!s.ok()) return fail();
    s.Bind(1, name);
    Result rc = s.Step();
    if (rc == Result::Done) return true;
    if (rc != Result::Row) return fail();
    loaded.name = s.Text16(0);
    loaded.batchClassName = s.Text16(1);
    loaded.instanceName = s.Text16(2);
    loaded.serverName = s.Text16(3);
    loaded.userName = s.Text16(4);
    loaded.password = s.Text16(5);
    loaded.connectorProgId = s.Text16(6);
  }
  auto rows = [&](const char* sql, const std::function<void(const Statement&)>& take) {
    Statement s(*file_, sql);
    if (!s.ok()) return false;
    s.Bind(1, loaded.name);
    Result rc;
    while ((rc = s.Step()) == Result::Row) take(s);
    return rc == Result::Done;
  };
  bool ok = rows("SELECT name, value FROM custom_property WHERE class = ? ORDER BY position",
                 [&](const Statement& st) {
                   loaded.customProperties.push_back({st.Text16(0), st.Text16(1)});
                 }) &&
            rows("SELECT source, source_type, destination FROM link WHERE class = ? ORDER BY position",
                 [&](const Statement& st) {
                   loaded.links.push_back({st.Text16(0), static_cast<LONG>(st.Integer(1)), st.Text16(2)});
                 }) &&
            rows("SELECT name, table_name FROM index_field WHERE class = ? ORDER BY position",
                 [&](const Statement& st) {
                   loaded.indexFields.push_back({st.Text16(0), st.Text16(1)});
                 }) &&
            rows("SELECT name FROM batch_field WHERE class = ? ORDER BY position",
                 [&](const Statement& st) { loaded.batchFields.push_back(st.Text16(0)); }) &&
            rows("SELECT name FROM value_name WHERE class = ? ORDER BY position",
                 [&](const Statement& st) { loaded.valueNames.push_back(st.Text16(0)); });
  if (!ok) return fail();
  c = std::move(loaded);
  if (found) *found = true;
  return true;
}

bool ClassStore::Create(const DocumentClass& c, std::string* error) { return Write(c, true, error); }
bool ClassStore::Save(const DocumentClass& c, std::string* error) { return Write(c, false, error); }

bool ClassStore::Write(const DocumentClass& c, bool mustBeNew, std::string* error) {
  if (c.name.empty()) {
    if (error) *error = "a document class needs a name";
    return false;
  }
  if (!file_->Exec("BEGIN IMMEDIATE", error)) return false;
  bool committed = false;
  struct Guard {
    File& file;
    bool& committed;
    ~Guard() {
      if (!committed) file.Exec("ROLLBACK");
    }
  } guard{*file_, committed};
  auto fail = [&](std::string text = {}) {
    if (error) *error = text.empty() ? Failure(*file_, path_) : text;
    return false;
  };

  std::u16string storedName = c.name;
  {
    Statement s(*file_, "SELECT name FROM document_class WHERE name = ?");
    if (!s.ok()) return fail();
    s.Bind(1, c.name);
    Result rc = s.Step();
    if (rc == Result::Row) {
      if (mustBeNew) return fail("the document class '" + Utf16ToUtf8(s.Text16(0)) + "' already exists");
    } else if (rc != Result::Done) {
      return fail();
    }
  }
  {
    // The cascade removes the children; the explicit deletes also clear rows a store without it left behind.
    Statement del(*file_, "DELETE FROM document_class WHERE name = ?");
    if (!del.ok()) return fail();
    del.Bind(1, c.name);
    if (del.Step() != Result::Done) return fail();
    for (const char* table : kChildTables) {
      std::string sql = std::string("DELETE FROM ") + table + " WHERE class = ?";
      Statement orphan(*file_, sql);
      if (!orphan.ok()) return fail();
      orphan.Bind(1, c.name);
      if (orphan.Step() != Result::Done) return fail();
    }
  }
  {
    Statement s(*file_,
                "INSERT INTO document_class (name, batch_class, instance_name, server_name, user_name, password, "
                "connector) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!s.ok()) return fail();
    const std::u16string* texts[] = {&c.name,     &c.batchClassName, &c.instanceName,   &c.serverName,
                                     &c.userName, &c.password,       &c.connectorProgId};
    for (int i = 0; i < 7; ++i) s.Bind(i + 1, *texts[i]);
    if (s.Step() != Result::Done) return fail();
  }
  auto insertAll = [&](const char* sql, std::size_t count, const std::function<void(Statement&, std::size_t)>& bind) {
    Statement s(*file_, sql);
    if (!s.ok()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      s.Bind(1, c.name).Bind(2, static_cast<std::int64_t>(i + 1));
      bind(s, i);
      if (s.Step() != Result::Done) return false;
      s.Reset();
    }
    return true;
  };
  bool ok = insertAll("INSERT INTO custom_property VALUES (?, ?, ?, ?)", c.customProperties.size(),
                      [&](Statement& st, std::size_t i) {
                        st.Bind(3, c.customProperties[i].name).Bind(4, c.customProperties[i].value);
                      }) &&
            insertAll("INSERT INTO link VALUES (?, ?, ?, ?, ?)", c.links.size(),
                      [&](Statement& st, std::size_t i) {
                        st.Bind(3, c.links[i].source).Bind(4, c.links[i].sourceType).Bind(5, c.links[i].destination);
                      }) &&
            insertAll("INSERT INTO index_field VALUES (?, ?, ?, ?)", c.indexFields.size(),
                      [&](Statement& st, std::size_t i) {
                        st.Bind(3, c.indexFields[i].name).Bind(4, c.indexFields[i].table);
                      }) &&
            insertAll("INSERT INTO batch_field VALUES (?, ?, ?)", c.batchFields.size(),
                      [&](Statement& st, std::size_t i) { st.Bind(3, c.batchFields[i]); }) &&
            insertAll("INSERT INTO value_name VALUES (?, ?, ?)", c.valueNames.size(),
                      [&](Statement& st, std::size_t i) { st.Bind(3, c.valueNames[i]); });
  if (!ok) return fail();
  if (!file_->Exec("COMMIT", error)) return false;
  committed = true;
  return true;
}

bool ClassStore::Remove(std::u16string_view name, bool* found, std::string* error) {
  if (found) *found = false;
  Statement s(*file_, "DELETE FROM document_class WHERE name = ?");
  if (!s.ok()) {
    if (error) *error = Failure(*file_, path_);
    return false;
  }
  s.Bind(1, name);
  if (s.Step() != Result::Done) {
    if (error) *error = Failure(*file_, path_);
    return false;
  }
  if (found) *found = file_->Changes() > 0;
  return true;
}

}  // namespace capture
