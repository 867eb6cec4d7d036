// The ECM database as the capture host reaches it: through the platform's ADO, with the connection string the
// export uses, whatever the server is (an embedded library folder, an ODBC data source, an IBM i host).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace capture {

enum class ServerKind {
  Embedded,  // "sqlite:DIR" or an existing folder
  Odbc,      // "odbc:DSN" or "odbc:KEY=VALUE;..."
  IbmI,      // any other name: an IBM i host, through its ODBC driver
};

ServerKind ClassifyServer(const std::string& server);
// The folder of an embedded server ("sqlite:DIR" or DIR).
std::string EmbeddedFolder(const std::string& server);
// A server name for messages: an ODBC connection string loses any PWD it carries.
std::string ServerForMessages(const std::string& server);

struct FieldInfo {
  std::string name;
  DataTypeEnum type = adEmpty;
  LONG definedSize = 0;
  int precision = 0;
  int scale = 0;
};

using FieldValues = std::vector<std::optional<std::string>>;  // nullopt for NULL

// A text as an SQL string literal: in single quotes, each quote doubled.
std::string SqlTextLiteral(std::string_view text);

// One connection, opened as the export opens one ("Provider=IBMDA400;Data source=SERVER;").
class EcmDatabase {
 public:
  EcmDatabase();
  ~EcmDatabase();
  EcmDatabase(const EcmDatabase&) = delete;
  EcmDatabase& operator=(const EcmDatabase&) = delete;

  // Every failure leaves the database's own words in `error`.
  bool Open(const std::string& server, const std::string& user, const std::string& password, std::string* error);
  void Close();
  // A statement without rows (DDL, GRANT, an INSERT of no rows).
  bool Execute(const std::string& sql, std::string* error);
  // Opens a statement read-only; `fields` gets its columns; `row` is called per row until it returns false.
  bool Query(const std::string& sql, std::vector<FieldInfo>* fields, const std::function<bool(const FieldValues&)>& row,
             std::string* error);

 private:
  std::string ErrorText(HRESULT hr) const;

  HRESULT apartment_;  // ADO's objects live in this thread's apartment
  CComPtr<_Connection> connection_;
};

}  // namespace capture
