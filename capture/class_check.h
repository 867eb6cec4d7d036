// What would make the documents of a class fail or land in the wrong columns, found before any batch: from the
// class's settings and links alone, from the registry (can its connector be created), and from the database
// (can the release user sign on, read and insert the four tables, are their columns there).
#pragma once

#include <string>
#include <vector>

#include "capture/model.h"

namespace capture {

struct ClassFinding {
  enum Severity { Error, Warning };
  Severity severity = Error;
  std::string where;  // "/links/3" for a link of the class file; empty for the class as a whole
  std::string message;
};

// The settings and links: links from index fields, batch fields or platform values the class does not have,
// destinations that are no catalogue column, several links to one column, required columns left unmapped, text
// constants their column would refuse, the server, the library name, the commit mode. Warnings for what is only
// suspicious.
std::vector<ClassFinding> CheckClassContent(const DocumentClass& documentClass);

// Whether the class's export connector can be created (its ProgID is registered).
std::vector<ClassFinding> CheckClassConnector(const DocumentClass& documentClass);

// Signs on as the export does, opens the four tables with the export's zero-row statements, compares their
// columns with the ones the export writes, and tries an insert of no rows; what is missing in the database's
// words. `report` gets a line for each step that worked.
std::vector<ClassFinding> CheckClassDatabase(const DocumentClass& documentClass, std::vector<std::string>* report);

bool HasErrors(const std::vector<ClassFinding>& findings);

// Why the database would refuse a text constant for the catalogue column `key` (too long, not a number, too many
// digits), in the database's words; empty when it fits.
std::string TextConstantRefusal(std::u16string_view key, std::u16string_view text);

}  // namespace capture
