/*
 * Reads and checks the JSON of batches and document classes, and turns each input mistake into a
 * message that names the source and either a JSON-pointer path or a line and column. A Reader
 * holds the checks both formats share and throws InputFault, which each public function catches
 * and copies into `error`. BatchReader reads a batch in passes with a streaming parser. Load
 * checks nesting, then runs one pass that parses every document and records a digest of each
 * document and of the batch's own members. ForEachDocument runs a later pass and hands over only
 * documents whose digest still matches. Class files are parsed whole, and ClassToJson writes a
 * class back under the same member names.
 */
#include "capture/json_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/com/utf.h"

namespace capture {

namespace {

using Json = nlohmann::ordered_json;

// A text whose objects and lists are open more than this many levels at once is refused by
// CheckNesting before either parser runs: 64 nested '[' pass and a 65th fails.
constexpr int kMaxNesting = 64;

// Raised inside the readers; turned into the caller's error text at the boundary.
struct InputFault {
  // The complete text for the caller, with source name and position; the catch sites copy it into
  // `error` unchanged.
  std::string message;
};

std::string Quote(std::u16string_view text) { return "'" + Utf16ToUtf8(text) + "'"; }

// Names a value's JSON type in the words the messages use; all three number kinds read as 'a
// number'.
std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "something else";
  }
}

// A JSON path element, escaped as JSON pointers escape them.
std::string PathPart(std::string_view key) {
  // Each byte is escaped once, so a key 'a/b~c' becomes 'a~1b~0c' and a '/' in a member name
  // cannot be read as a path separator.
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// A stream over text that is not copied.
class ViewBuffer : public std::streambuf {
 public:
  // The get area spans the whole view, so the viewed text must stay alive and unchanged for as
  // long as the stream reads from it.
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }

 protected:
  // Seeks only inside the text: a target before the start or past the end gives -1, the stream's
  // failure position. CheckNesting relies on seekg(0) to rewind before LineColumn.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    char* target = (dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr()) + off;
    if (target < eback() || target > egptr()) return pos_type(off_type(-1));
    setg(eback(), target, egptr());
    return pos_type(target - eback());
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
};

// Holds the source name put in front of every message and the checks both formats share. Each
// check returns the value or throws through Fail, so a caller sees only the first mistake.
class Reader {
 public:
  // `textsOnly`: a class file's settings are texts as written; a number there is a mistake, not a value.
  explicit Reader(std::string source, bool textsOnly = false) : source_(std::move(source)), textsOnly_(textsOnly) {}

  // An empty path stands for the root and is shown as '/'. For example, source 'b.json' and path
  // '/documents/2/name' give 'b.json: at /documents/2/name: ' followed by the message.
  [[noreturn]] void Fail(const std::string& path, const std::string& message) const {
    throw InputFault{source_ + ": at " + (path.empty() ? "/" : path) + ": " + message};
  }

  // Parses the text; syntax errors name the line and column.
  Json Parse(std::string_view text) const {
    // The nesting check reads a stream of its own over the text, so the parser below still sees
    // the whole text.
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    CheckNesting(in);
    try {
      return Json::parse(text);
    } catch (const Json::exception& e) {
      // CheckNesting read the first stream to its end, so LineColumn needs a fresh one to count
      // from the start.
      ViewBuffer again(text);
      std::istream from(&again);
      SyntaxFault(e, from);
    }
  }

  // A parser's fault as the caller's error: a syntax error with its line and column in `text`.
  [[noreturn]] void SyntaxFault(const Json::exception& e, std::istream& text) const {
    std::string what = e.what();
    // Only a parse_error carries a byte position; any other parser exception takes the branch
    // below and is reported without a line or column.
    if (const auto* syntax = dynamic_cast<const Json::parse_error*>(&e)) {
      auto [line, column] = LineColumn(text, syntax->byte);
      // Keep the parser's own description, without its internal prefix and position.
      if (auto pos = what.find(": "); pos != std::string::npos) what = what.substr(pos + 2);
      // The result reads 'source:line:column: not valid JSON: ' followed by the parser's own
      // description.
      throw InputFault{source_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": not valid JSON: " + what};
    }
    // A number out of range: the parser gives no position, but says which number.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    throw InputFault{source_ + ": not valid JSON: " + what};
  }

  // Refuses absurd nesting before the parser sees it.
  void CheckNesting(std::istream& in) const {
    // Scans byte by byte and skips the inside of strings, so brackets in a text such as "[[[" are
    // not counted.
    int depth = 0;
    bool inString = false, escaped = false;
    std::size_t offset = 0;
    for (int next = in.get(); next != std::char_traits<char>::eof(); next = in.get(), ++offset) {
      char c = static_cast<char>(next);
      if (inString) {
        // A backslash escapes exactly the next byte, so an escaped quote does not end the string.
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inString = false;
        continue;
      }
      if (c == '"') inString = true;
      else if (c == '{' || c == '[') {
        // offset is the 0-based position of this bracket. LineColumn takes a 1-based byte, so
        // offset + 1 points the message at the bracket itself.
        if (++depth > kMaxNesting) {
          // The state is cleared before rewinding so that seekg is not refused; LineColumn then
          // recounts from byte 0.
          in.clear();
          in.seekg(0);
          auto [line, column] = LineColumn(in, offset + 1);
          throw InputFault{source_ + ":" + std::to_string(line) + ":" + std::to_string(column) +
                           ": nested deeper than " + std::to_string(kMaxNesting) + " levels"};
        }
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
  }

  // Returns the value itself, so a caller can check a value and use it in one step.
  const Json& Object(const Json& value, const std::string& path) const {
    if (!value.is_object()) Fail(path, "expected an object, found " + KindName(value));
    return value;
  }

  // Members of an object; anything not in `known` is a fault, except names starting with '_' (comments).
  void OnlyMembers(const Json& object, const std::string& path, std::initializer_list<std::string_view> known) const {
    // Unknown members are refused, so a misspelt name gives an error and is not passed over; the
    // message lists every allowed name.
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string& key = it.key();
      // A name such as '_note' is skipped in every object checked here. An empty key is not a
      // comment and falls to the check below.
      if (!key.empty() && key[0] == '_') continue;
      bool ok = false;
      for (std::string_view k : known) ok = ok || k == key;
      if (!ok) {
        std::string list;
        for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        Fail(path + "/" + PathPart(key), "unknown member '" + key + "' (expected one of: " + list + ")");
      }
    }
  }

  // A text; numbers are taken as written, null as empty.
  std::u16string Text(const Json& value, const std::string& path) const {
    // Outside textsOnly_ mode a number becomes the text dump() gives for it, so 42 becomes "42".
    if (value.is_string()) return Utf8ToUtf16(value.get_ref<const std::string&>());
    if (!textsOnly_ && value.is_number()) return Utf8ToUtf16(value.dump());
    if (!textsOnly_ && value.is_null()) return {};
    // Objects, lists and true/false are refused, and so are numbers and null in textsOnly_ mode.
    Fail(path, "expected a text, found " + KindName(value));
  }

  // A missing member gives an empty text; a member that is present must still pass Text.
  std::u16string OptionalText(const Json& object, const std::string& path, const char* name) const {
    auto it = object.find(name);
    if (it == object.end()) return {};
    return Text(*it, path + "/" + name);
  }

  // Missing and empty are both faults. The missing case names the enclosing object's path and the
  // empty case names the member's own path.
  std::u16string RequiredText(const Json& object, const std::string& path, const char* name) const {
    auto it = object.find(name);
    if (it == object.end()) Fail(path, std::string("the member '") + name + "' is missing");
    std::u16string text = Text(*it, path + "/" + name);
    if (text.empty()) Fail(path + "/" + name, "must not be empty");
    return text;
  }

  // {"name": "text", ...}
  TextMap TextObject(const Json& object, const std::string& path, const char* name) const {
    // A missing member gives an empty map. A member that is present must be an object with
    // non-empty names. No OnlyMembers check runs here, so names starting with '_' become entries
    // like any other.
    TextMap map;
    auto it = object.find(name);
    if (it == object.end()) return map;
    std::string here = path + "/" + name;
    Object(*it, here);
    for (auto m = it->begin(); m != it->end(); ++m) {
      if (m.key().empty()) Fail(here, "a name must not be empty");
      map[Utf8ToUtf16(m.key())] = Text(m.value(), here + "/" + PathPart(m.key()));
    }
    return map;
  }

  std::vector<std::u16string> TextList(const Json& object, const std::string& path, const char* name) const {
    // Every element must be a non-empty text, and positions in messages count from 0, as in JSON
    // pointers.
    std::vector<std::u16string> list;
    auto it = object.find(name);
    if (it == object.end()) return list;
    std::string here = path + "/" + name;
    if (!it->is_array()) Fail(here, "expected a list, found " + KindName(*it));
    for (std::size_t i = 0; i < it->size(); ++i) {
      std::string at = here + "/" + std::to_string(i);
      std::u16string text = Text((*it)[i], at);
      if (text.empty()) Fail(at, "must not be empty");
      list.push_back(std::move(text));
    }
    return list;
  }

 private:
  static std::pair<std::size_t, std::size_t> LineColumn(std::istream& text, std::size_t byte) {
    // The parser counts the byte it stopped at from 1.
    std::size_t end = byte > 0 ? byte - 1 : 0;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < end; ++i) {
      int c = text.get();
      if (c == std::char_traits<char>::eof()) break;
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return {line, column};
  }

  std::string source_;
  bool textsOnly_ = false;
};

// Reads a whole file as bytes into `text`. A folder is refused before opening with its own
// message, and the error_code form of is_directory means an unreadable path simply counts as no
// folder.
bool ReadFile(const std::string& path, std::string& text, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    if (error) *error = path + ": cannot be read: it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno from the failed open supplies the system's own reason in the message.
    if (error) *error = path + ": cannot be read: " + std::generic_category().message(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // bad() means the read itself failed; an empty file succeeds with an empty text.
  if (in.bad()) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  text = buffer.str();
  return true;
}

// Accepts an integer from KFX_REL_INDEXFIELD to KFX_REL_BATCHFIELD, or one of two spellings per
// type: the short name SourceTypeName writes, or the constant's own name. Floats, integers out of
// range and any other text fall to Fail.
LONG ParseSourceType(const Reader& reader, const Json& value, const std::string& path) {
  if (value.is_number_integer()) {
    auto n = value.get<long long>();
    if (n >= KFX_REL_INDEXFIELD && n <= KFX_REL_BATCHFIELD) return static_cast<LONG>(n);
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s == "indexField" || s == "KFX_REL_INDEXFIELD") return KFX_REL_INDEXFIELD;
    if (s == "textConstant" || s == "KFX_REL_TEXTCONSTANT") return KFX_REL_TEXTCONSTANT;
    if (s == "platformValue" || s == "KFX_REL_VARIABLE") return KFX_REL_VARIABLE;
    if (s == "batchField" || s == "KFX_REL_BATCHFIELD") return KFX_REL_BATCHFIELD;
  }
  reader.Fail(path, "expected a source type: indexField, textConstant, platformValue, batchField or 0 to 3");
}

// Fills `doc` from one element of a batch's document list. Only the shape is checked here; names
// are matched against the class later, in CheckDocumentAgainstClass.
void ParseDocument(const Reader& r, const Json& value, const std::string& path, BatchDocument& doc) {
  r.Object(value, path);
  r.OnlyMembers(value, path, {"name", "kofaxPdfFileName", "originalFileName", "indexFields", "values"});
  doc.name = r.OptionalText(value, path, "name");
  doc.kofaxPdfFileName = r.OptionalText(value, path, "kofaxPdfFileName");
  doc.originalFileName = r.OptionalText(value, path, "originalFileName");
  doc.values = r.TextObject(value, path, "values");
  auto fields = value.find("indexFields");
  if (fields == value.end()) return;
  std::string here = path + "/indexFields";
  r.Object(*fields, here);
  for (auto f = fields->begin(); f != fields->end(); ++f) {
    std::string at = here + "/" + PathPart(f.key());
    if (f.key().empty()) r.Fail(here, "a field name must not be empty");
    std::u16string name = Utf8ToUtf16(f.key());
    // A field given as a text, number or null is a plain index field; only a list makes it a
    // table.
    if (!f.value().is_array()) {
      doc.indexFields[name] = r.Text(f.value(), at);
      continue;
    }
    // A list is a table: one object of field values per row.
    TableRows& rows = doc.tables[name];
    // An empty list still creates the table with no rows. Rows get no OnlyMembers check, so every
    // cell name is kept as a field, names starting with '_' included.
    for (std::size_t i = 0; i < f.value().size(); ++i) {
      std::string rowAt = at + "/" + std::to_string(i);
      const Json& row = f.value()[i];
      if (!row.is_object()) r.Fail(rowAt, "expected a table row (an object of field values), found " + KindName(row));
      TextMap cells;
      for (auto c = row.begin(); c != row.end(); ++c) {
        if (c.key().empty()) r.Fail(rowAt, "a field name must not be empty");
        cells[Utf8ToUtf16(c.key())] = r.Text(c.value(), rowAt + "/" + PathPart(c.key()));
      }
      rows.push_back(std::move(cells));
    }
  }
}

// The batch's own members; `documents` is how many documents its list has (the list itself is read apart).
void ParseBatchHeader(const Reader& r, const Json& root, std::size_t documents, Batch& batch) {
  // The root here is what BatchEvents kept, and its 'documents' is an empty placeholder list,
  // which is why the document count is passed in separately.
  r.Object(root, "");
  r.OnlyMembers(root, "", {"name", "batchClass", "documentClass", "batchFields", "values", "documents"});
  batch.name = r.OptionalText(root, "", "name");
  batch.batchClass = r.OptionalText(root, "", "batchClass");
  batch.documentClass = r.RequiredText(root, "", "documentClass");
  batch.batchFields = r.TextObject(root, "", "batchFields");
  batch.values = r.TextObject(root, "", "values");
  auto docs = root.find("documents");
  // A 'documents' member that is not a list is not diverted by BatchEvents and stays in the root,
  // which is how it reaches the list check below.
  if (docs == root.end()) r.Fail("", "the member 'documents' is missing");
  if (!docs->is_array()) r.Fail("/documents", "expected a list of documents, found " + KindName(*docs));
  // A batch with an empty document list is refused even when all its other members are good.
  if (documents == 0) r.Fail("/documents", "the batch has no documents");
}

// Builds the JSON of a batch from the parser's events, keeping the batch's own members but handing each element
// of its document list over as soon as it is complete, so that no more than one document is held at a time.
class BatchEvents {
 public:
  using DocumentHandler = std::function<void(std::size_t index, Json& document)>;

  BatchEvents(const Reader& reader, DocumentHandler onDocument) : reader_(reader), onDocument_(std::move(onDocument)) {}

  Json& Root() { return root_; }
  std::size_t Documents() const { return documents_; }

  // The SAX callbacks that sax_parse calls. Each returns true to keep parsing; a false would stop
  // the parse.
  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool v) { return Value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Value(Json(v)); }
  bool string(Json::string_t& v) { return Value(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return Value(Json(Json::binary_t(std::move(v)))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // Repeats are checked only among the root object's own members. Inside a document, Place stores
  // a repeated name over the earlier one.
  bool key(Json::string_t& k) {
    if (stack_.size() == 1 && inRoot_) {
      // A member given twice would silently replace the first, a list of documents included.
      if (!seen_.insert(k).second) reader_.Fail("/" + PathPart(k), "the member '" + k + "' is given twice");
    }
    key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // Rethrows the parser's exception so that Pass can turn it into a message with a line and
    // column.
    throw e;
  }

 private:
  // Where the next value goes: the member being read, the next list element, or a document of its own.
  Json* Place() {
    // With an empty stack the value is the whole text. Each element of the document list goes into
    // document_, which is reset first. Other lists get the value appended, and objects get it
    // under the last key.
    if (stack_.empty()) return &root_;
    Json* top = stack_.back();
    if (top == &documentList_) {
      document_ = Json();
      return &document_;
    }
    if (top->is_object()) return &(*top)[key_];
    top->push_back(Json());
    return &top->back();
  }

  // A document that is a single text, number or null is complete at once and is handed over here.
  // A document that is an object or list is handed over when it closes.
  bool Value(Json&& value) {
    Json* place = Place();
    *place = std::move(value);
    if (place == &document_) HandOver();
    return true;
  }

  bool Open(Json&& container) {
    // Only the outermost container decides inRoot_, so a text whose top level is a list never has
    // its members tracked or diverted.
    if (stack_.empty()) inRoot_ = container.is_object();
    // Only a list under the root's 'documents' is diverted. documentList_ is pushed as a marker so
    // its elements go to document_, and the root gets an empty list in its place, which keeps the
    // header digest independent of the documents.
    if (stack_.size() == 1 && inRoot_ && key_ == "documents" && container.is_array()) {
      root_["documents"] = Json::array();
      stack_.push_back(&documentList_);
      return true;
    }
    Json* place = Place();
    *place = std::move(container);
    stack_.push_back(place);
    return true;
  }

  // Closing the marker list only pops it; closing document_ completes a document.
  bool Close() {
    Json* closed = stack_.back();
    stack_.pop_back();
    if (closed == &document_) HandOver();
    return true;
  }

  // documents_ doubles as the index passed to the handler and as the pass's final document count.
  // The handler may move from the reference, because document_ is reset afterwards either way.
  void HandOver() {
    onDocument_(documents_++, document_);
    document_ = Json();
  }

  const Reader& reader_;
  DocumentHandler onDocument_;
  Json root_;
  Json documentList_;  // stands for the list of documents while it is read; never filled
  Json document_;      // the document being read
  // Open containers, innermost last: pointers into root_ or document_, or the documentList_
  // marker.
  std::vector<Json*> stack_;
  std::string key_;
  // Whether the whole text is an object; root members are tracked only then.
  bool inRoot_ = false;
  // Names of root members seen so far, used for the given-twice check.
  std::set<std::string> seen_;
  std::size_t documents_ = 0;
};

// Every member except 'documentClass' may be left out. `c` is reset first, but a fault leaves it
// partly filled, which is why ParseClass parses into a local and assigns only on success.
void ParseClassJson(const Reader& r, const Json& root, DocumentClass& c) {
  r.Object(root, "");
  r.OnlyMembers(root, "",
                {"documentClass", "batchClass", "connector", "instanceName", "serverName", "userName", "password",
                 "customProperties", "indexFields", "batchFields", "valueNames", "links"});
  c = DocumentClass{};
  c.name = r.RequiredText(root, "", "documentClass");
  c.batchClassName = r.OptionalText(root, "", "batchClass");
  // When 'connector' is given it must be non-empty; when it is absent, the class default stays.
  if (root.contains("connector")) c.connectorProgId = r.RequiredText(root, "", "connector");
  c.instanceName = r.OptionalText(root, "", "instanceName");
  c.serverName = r.OptionalText(root, "", "serverName");
  c.userName = r.OptionalText(root, "", "userName");
  c.password = r.OptionalText(root, "", "password");

  // ordered_json keeps the file's order, so properties come out in the order written. Names
  // starting with '_' are kept here as properties.
  if (auto props = root.find("customProperties"); props != root.end()) {
    r.Object(*props, "/customProperties");
    for (auto p = props->begin(); p != props->end(); ++p) {
      if (p.key().empty()) r.Fail("/customProperties", "a property name must not be empty");
      c.customProperties.push_back({Utf8ToUtf16(p.key()), r.Text(p.value(), "/customProperties/" + PathPart(p.key()))});
    }
  }

  if (auto fields = root.find("indexFields"); fields != root.end()) {
    if (!fields->is_array()) r.Fail("/indexFields", "expected a list, found " + KindName(*fields));
    std::set<std::u16string> names;
    for (std::size_t i = 0; i < fields->size(); ++i) {
      std::string at = "/indexFields/" + std::to_string(i);
      const Json& f = (*fields)[i];
      IndexFieldDef def;
      // A field is either a bare name, which has no table, or an object with 'name' and an
      // optional 'table'.
      if (f.is_string()) {
        def.name = r.Text(f, at);
        if (def.name.empty()) r.Fail(at, "must not be empty");
      } else {
        r.Object(f, at);
        r.OnlyMembers(f, at, {"name", "table"});
        def.name = r.RequiredText(f, at, "name");
        def.table = r.OptionalText(f, at, "table");
      }
      // Names must be unique across all fields, including the fields of tables.
      if (!names.insert(def.name).second) r.Fail(at, "the index field " + Quote(def.name) + " is defined twice");
      c.indexFields.push_back(std::move(def));
    }
    // A document names fields and tables side by side, so a table may not share a field's name.
    for (std::size_t i = 0; i < c.indexFields.size(); ++i)
      if (c.HasTable(c.indexFields[i].name))
        r.Fail("/indexFields/" + std::to_string(i),
               "the index field " + Quote(c.indexFields[i].name) + " has the name of a table");
  }

  // Batch field names must be non-empty (TextList) and unique.
  c.batchFields = r.TextList(root, "", "batchFields");
  std::set<std::u16string> batchFields;
  for (std::size_t i = 0; i < c.batchFields.size(); ++i)
    if (!batchFields.insert(c.batchFields[i]).second)
      r.Fail("/batchFields/" + std::to_string(i), "the batch field " + Quote(c.batchFields[i]) + " is defined twice");
  // An absent member means the defaults; an empty list means no value names at all.
  c.valueNames = root.contains("valueNames") ? r.TextList(root, "", "valueNames") : DefaultValueNames();

  // Each link needs all three members. Source and destination go through Text rather than
  // RequiredText, so unlike most names here they may be empty.
  if (auto links = root.find("links"); links != root.end()) {
    if (!links->is_array()) r.Fail("/links", "expected a list, found " + KindName(*links));
    for (std::size_t i = 0; i < links->size(); ++i) {
      std::string at = "/links/" + std::to_string(i);
      const Json& l = (*links)[i];
      r.Object(l, at);
      r.OnlyMembers(l, at, {"source", "type", "destination"});
      LinkDef link;
      auto source = l.find("source");
      if (source == l.end()) r.Fail(at, "the member 'source' is missing");
      link.source = r.Text(*source, at + "/source");
      auto type = l.find("type");
      if (type == l.end()) r.Fail(at, "the member 'type' is missing");
      link.sourceType = ParseSourceType(r, *type, at + "/type");
      auto destination = l.find("destination");
      if (destination == l.end()) r.Fail(at, "the member 'destination' is missing");
      link.destination = r.Text(*destination, at + "/destination");
      c.links.push_back(std::move(link));
    }
  }
}

// The batch's own members against the class.
void CheckHeaderAgainstClass(const Reader& r, const Batch& batch, const DocumentClass& c) {
  // Batch classes are compared only when both the batch and the class name one; if either is
  // empty, the check passes.
  if (!batch.batchClass.empty() && !c.batchClassName.empty() && batch.batchClass != c.batchClassName)
    r.Fail("/batchClass", "the batch class " + Quote(batch.batchClass) + " is not the batch class " +
                              Quote(c.batchClassName) + " of the document class " + Quote(c.name));
  // Every batch field the batch gives must be declared by the class; declared fields may be left
  // out of the batch.
  for (const auto& [name, value] : batch.batchFields) {
    bool known = false;
    for (const auto& f : c.batchFields) known = known || f == name;
    if (!known)
      r.Fail("/batchFields/" + PathPart(Utf16ToUtf8(name)),
             "the document class " + Quote(c.name) + " has no batch field " + Quote(name));
  }
}

// One document's fields and tables against the class.
void CheckDocumentAgainstClass(const Reader& r, const BatchDocument& doc, std::size_t index, const DocumentClass& c) {
  // Stops at the first mismatch. A plain field must be a class field outside any table. A table
  // must exist in the class, and each cell name must be a field of that same table.
  std::string at = "/documents/" + std::to_string(index) + "/indexFields/";
  for (const auto& [name, value] : doc.indexFields) {
    const IndexFieldDef* def = c.FindIndexField(name);
    if (!def)
      r.Fail(at + PathPart(Utf16ToUtf8(name)),
             "the document class " + Quote(c.name) + " has no index field " + Quote(name));
    if (!def->table.empty())
      r.Fail(at + PathPart(Utf16ToUtf8(name)), "the index field " + Quote(name) + " belongs to the table " +
                                                   Quote(def->table) + ": give it in that table's rows");
  }
  for (const auto& [table, rows] : doc.tables) {
    std::string tableAt = at + PathPart(Utf16ToUtf8(table));
    if (!c.HasTable(table)) r.Fail(tableAt, "the document class " + Quote(c.name) + " has no table " + Quote(table));
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const auto& [field, value] : rows[row]) {
        const IndexFieldDef* def = c.FindIndexField(field);
        if (!def || def->table != table)
          r.Fail(tableAt + "/" + std::to_string(row) + "/" + PathPart(Utf16ToUtf8(field)),
                 "the table " + Quote(table) + " has no field " + Quote(field));
      }
    }
  }
}

// Sets the message when asked and always returns false, so a failure can return in one statement.
bool Failed(const std::string& message, std::string* error) {
  if (error) *error = message;
  return false;
}

// A digest of a JSON value as parsed (FNV-1a over its canonical text): equal for equal values, whatever the
// blanks and line breaks of the file.
std::uint64_t Digest(const Json& value) {
  // The dump is compact and replaces invalid UTF-8, so it does not throw. It follows member order,
  // which ordered_json keeps, so reordering members changes the digest.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : value.dump(-1, ' ', false, Json::error_handler_t::replace)) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// Where the batch's text comes from: a file, opened afresh for every pass, or a text in memory.
struct BatchReader::Source {
  std::string name;
  std::string path;       // a file, or
  // A view only: the text given to OpenText must outlive every later pass of the reader.
  std::string_view text;  // a text
  bool isFile = false;

  // A stream from the start; null when the file cannot be opened any more.
  std::unique_ptr<std::istream> Open(std::unique_ptr<std::streambuf>& buffer) const {
    // A file is reopened for each pass, so each pass sees the file as it is at that moment.
    // `buffer` owns the view stream's buffer and must outlive the returned stream.
    if (isFile) {
      auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
      // The errno left by the failed open is what callers put in their message.
      if (!*file) return nullptr;
      return file;
    }
    buffer = std::make_unique<ViewBuffer>(text);
    return std::make_unique<std::istream>(buffer.get());
  }

  // Reads the batch, handing its documents to `onDocument`; the batch's members (documents left out) to `root`.
  void Pass(const Reader& reader, const BatchEvents::DocumentHandler& onDocument, Json* root,
            std::size_t* documents) const {
    // sax_parse consumes the stream once. On a parse fault the source is reopened so that
    // SyntaxFault can count the line and column from its start.
    std::unique_ptr<std::streambuf> buffer;
    std::unique_ptr<std::istream> in = Open(buffer);
    if (!in) throw InputFault{name + ": cannot be read: " + std::generic_category().message(errno)};
    BatchEvents events(reader, onDocument);
    try {
      Json::sax_parse(*in, &events);
    } catch (const Json::exception& e) {
      std::unique_ptr<std::streambuf> again;
      std::unique_ptr<std::istream> from = Open(again);
      if (!from) throw InputFault{name + ": cannot be read: " + std::generic_category().message(errno)};
      reader.SyntaxFault(e, *from);
    }
    // An InputFault thrown by a handler or by BatchEvents::key passes through the catch above
    // unchanged, because it is not a Json::exception.
    if (in->bad()) throw InputFault{name + ": cannot be read"};
    if (root) *root = std::move(events.Root());
    if (documents) *documents = events.Documents();
  }
};

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;

namespace {
// Device and inode show whether the path now names another file; size and modification time in
// nanoseconds show whether it was rewritten.
bool StateOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode, std::uint64_t& size,
             std::int64_t& modified) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  device = info.st_dev;
  inode = info.st_ino;
  size = static_cast<std::uint64_t>(info.st_size);
  modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}
}  // namespace

// True for a text in memory or before anything is opened. False when the file can no longer be
// stat'ed or when any of the four values differs from what Open recorded.
bool BatchReader::FileUnchanged() const {
  if (!source_ || !source_->isFile) return true;
  FileState now;
  return StateOf(source_->path, now.device, now.inode, now.size, now.modified) && now == file_;
}

// A folder or an unopenable path is refused before source_ is replaced, so such a failure keeps
// any earlier batch. The file's state is recorded before Load reads it.
bool BatchReader::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Failed(path + ": cannot be read: it is a folder", error);
  if (!std::ifstream(path, std::ios::binary))
    return Failed(path + ": cannot be read: " + std::generic_category().message(errno), error);
  source_ = std::make_unique<Source>();
  source_->name = source_->path = path;
  source_->isFile = true;
  StateOf(path, file_.device, file_.inode, file_.size, file_.modified);
  return Load(error);
}

// Replaces any earlier source at once; `text` is kept only as a view.
bool BatchReader::OpenText(std::string_view text, const std::string& sourceName, std::string* error) {
  source_ = std::make_unique<Source>();
  source_->name = sourceName;
  source_->text = text;
  return Load(error);
}

// header_ and count_ are cleared first, so after a failure Header() is empty and DocumentCount()
// is zero. source_ is then dropped, so ForEachDocument and CheckAgainstClass report that no batch
// has been read.
bool BatchReader::Load(std::string* error) {
  const std::string sourceName = source_->name;
  Reader reader(sourceName);
  header_ = Batch{};
  count_ = 0;
  try {
    {
      std::unique_ptr<std::streambuf> buffer;
      std::unique_ptr<std::istream> in = source_->Open(buffer);
      if (!in) return Failed(sourceName + ": cannot be read: " + std::generic_category().message(errno), error);
      // Runs on a stream of its own, closed at the end of this block, before the streaming pass
      // reopens the source.
      reader.CheckNesting(*in);
    }
    // A document's fault is told only after the batch's own members, as they come first in a batch.
    std::optional<InputFault> documentFault;
    Json root;
    std::size_t count = 0;
    std::vector<std::uint64_t> digests;
    source_->Pass(
        reader,
        [&](std::size_t index, Json& document) {
          // Every document is digested, even after a fault, so the pass still counts all of them.
          // Parsing stops at the first faulty document, whose fault is kept.
          digests.push_back(Digest(document));
          if (documentFault) return;
          try {
            BatchDocument doc;
            ParseDocument(reader, document, "/documents/" + std::to_string(index), doc);
          } catch (const InputFault& fault) {
            documentFault = fault;
          }
        },
        &root, &count);
    Batch header;
    header.file = sourceName;
    // Header faults are thrown here, ahead of any kept document fault.
    ParseBatchHeader(reader, root, count, header);
    if (documentFault) throw *documentFault;
    // Only a read that fully succeeds replaces the stored header, count and digests.
    header_ = std::move(header);
    count_ = count;
    digests_ = std::move(digests);
    headerDigest_ = Digest(root);
    return true;
  } catch (const InputFault& fault) {
    source_.reset();
    return Failed(fault.message, error);
  } catch (const std::exception& e) {
    source_.reset();
    return Failed(sourceName + ": cannot be read: " + e.what(), error);
  }
}

const Batch& BatchReader::Header() const { return header_; }
std::size_t BatchReader::DocumentCount() const { return count_; }

std::uint64_t BatchReader::DocumentDigest(std::size_t index) const {
  // Digests come from the last successful Load; an index past them gives 0.
  return index < digests_.size() ? digests_[index] : 0;
}

namespace {
// Thrown from the handler to end a pass early; ForEachDocument treats it as success.
struct PassStopped {};  // the caller asked for no more documents
}  // namespace

bool BatchReader::ForEachDocument(const std::function<void(std::size_t, const BatchDocument&)>& visit,
                                  std::string* error, const std::function<bool()>& stop) const {
  // Re-reads the source and parses and visits each document as it streams by, so at most one is
  // held at a time. The checks after the pass compare the document count and the batch's own
  // members with what Load saw.
  if (!source_) return Failed("no batch has been read", error);
  Reader reader(source_->name);
  std::size_t count = 0;
  Json root;
  const std::string changed = source_->name + ": the batch changed after it was read: ";
  try {
    // Every document is handed over only as it was when the batch was read and checked: from the first one that
    // differs (or that was not there), nothing more is handed over.
    source_->Pass(
        reader,
        [&](std::size_t index, Json& document) {
          // `stop` is asked before each document. Stopping returns true at once and skips the
          // count and member checks below.
          if (stop && stop()) throw PassStopped{};
          if (index >= count_)
            throw InputFault{changed + "it has more than the " + std::to_string(count_) +
                             " documents it had; the documents from " + std::to_string(index + 1) +
                             " on were not handed over"};
          // For example, if the third document was edited after Load, the first two have been
          // visited, the pass ends at the third, and the message names document 3.
          if (Digest(document) != digests_[index])
            throw InputFault{changed + "document " + std::to_string(index + 1) +
                             " is not what it was; it and the documents after it were not handed over"};
          BatchDocument doc;
          ParseDocument(reader, document, "/documents/" + std::to_string(index), doc);
          visit(index, doc);
        },
        &root, &count);
  } catch (const PassStopped&) {
    return true;
  } catch (const InputFault& fault) {
    // The text passed every check at Load, so any other fault in this pass gets the note that the
    // batch changed.
    return Failed(
        fault.message.rfind(changed, 0) == 0 ? fault.message : fault.message + " (the batch changed after it was read)",
        error);
  } catch (const std::exception& e) {
    return Failed(source_->name + ": cannot be read: " + e.what(), error);
  }
  // Reached only after a full pass. Fewer documents than at Load are caught here; more were
  // already caught inside the pass.
  if (count != count_)
    return Failed(changed + "it had " + std::to_string(count_) + " documents, now " + std::to_string(count), error);
  if (Digest(root) != headerDigest_)
    return Failed(changed + "its own members (name, class, batch fields, values) are not what they were", error);
  return true;
}

bool BatchReader::CheckAgainstClass(const DocumentClass& c, std::string* error) const {
  // Checks the stored header first, then every document in a fresh pass. A read fault wins over a
  // class mismatch. Only the first mismatch is kept, though the pass still visits the remaining
  // documents.
  if (!source_) return Failed("no batch has been read", error);
  Reader reader(source_->name);
  try {
    CheckHeaderAgainstClass(reader, header_, c);
  } catch (const InputFault& fault) {
    return Failed(fault.message, error);
  }
  std::optional<InputFault> fault;
  std::string readError;
  bool read = ForEachDocument(
      [&](std::size_t index, const BatchDocument& doc) {
        if (fault) return;
        try {
          CheckDocumentAgainstClass(reader, doc, index, c);
        } catch (const InputFault& f) {
          fault = f;
        }
      },
      &readError);
  if (!read) return Failed(readError, error);
  if (fault) return Failed(fault->message, error);
  return true;
}

namespace {
// Every document of an opened batch; `batch` is left as it was when one cannot be read.
bool ReadWholeBatch(BatchReader& reader, Batch& batch, std::string* error) {
  // Builds into a copy, so `batch` changes only once every document has been visited.
  Batch parsed = reader.Header();
  parsed.documents.reserve(reader.DocumentCount());
  if (!reader.ForEachDocument([&](std::size_t, const BatchDocument& doc) { parsed.documents.push_back(doc); }, error))
    return false;
  batch = std::move(parsed);
  return true;
}
}  // namespace

bool ParseBatch(std::string_view text, const std::string& sourceName, Batch& batch, std::string* error) {
  // The text only needs to live for this call, because the reader ends with it.
  BatchReader reader;
  return reader.OpenText(text, sourceName, error) && ReadWholeBatch(reader, batch, error);
}

bool ReadBatchFile(const std::string& path, Batch& batch, std::string* error) {
  // The file is opened by Load and opened again for the second pass.
  BatchReader reader;
  return reader.Open(path, error) && ReadWholeBatch(reader, batch, error);
}

bool CheckBatchAgainstClass(const Batch& batch, const DocumentClass& c, std::string* error) {
  // Checks a batch already in memory without re-reading it; messages take the batch's file name as
  // their source.
  Reader r(batch.file);
  try {
    CheckHeaderAgainstClass(r, batch, c);
    for (std::size_t i = 0; i < batch.documents.size(); ++i) CheckDocumentAgainstClass(r, batch.documents[i], i, c);
    return true;
  } catch (const InputFault& fault) {
    if (error) *error = fault.message;
    return false;
  }
}

bool ParseClass(std::string_view text, const std::string& sourceName, DocumentClass& documentClass,
                std::string* error) {
  // Class files are parsed whole with textsOnly set, so a number or null setting is refused, and
  // `documentClass` changes only on success.
  Reader reader(sourceName, true);
  try {
    DocumentClass parsed;
    ParseClassJson(reader, reader.Parse(text), parsed);
    documentClass = std::move(parsed);
    return true;
  } catch (const InputFault& fault) {
    if (error) *error = fault.message;
  } catch (const std::exception& e) {
    // Any other standard exception becomes a 'cannot be read' message for the source.
    if (error) *error = sourceName + ": cannot be read: " + e.what();
  }
  return false;
}

bool ReadClassFile(const std::string& path, DocumentClass& documentClass, std::string* error) {
  std::string text;
  if (!ReadFile(path, text, error)) return false;
  return ParseClass(text, path, documentClass, error);
}

std::string SourceTypeName(LONG sourceType) {
  // The reverse of ParseSourceType's short names; an unknown type comes out as its number.
  switch (sourceType) {
    case KFX_REL_INDEXFIELD: return "indexField";
    case KFX_REL_TEXTCONSTANT: return "textConstant";
    case KFX_REL_VARIABLE: return "platformValue";
    case KFX_REL_BATCHFIELD: return "batchField";
    default: return std::to_string(sourceType);
  }
}

std::string ClassToJson(const DocumentClass& c) {
  auto u8 = [](std::u16string_view s) { return Utf16ToUtf8(s); };
  // Writes every member, empty ones included, in a fixed order. All settings are written as texts,
  // so the output fits ParseClass's texts-only rule.
  Json root = Json::object();
  root["documentClass"] = u8(c.name);
  root["batchClass"] = u8(c.batchClassName);
  root["connector"] = u8(c.connectorProgId);
  root["instanceName"] = u8(c.instanceName);
  root["serverName"] = u8(c.serverName);
  root["userName"] = u8(c.userName);
  root["password"] = u8(c.password);
  Json props = Json::object();
  for (const PropertyDef& p : c.customProperties) props[u8(p.name)] = u8(p.value);
  root["customProperties"] = props;
  Json fields = Json::array();
  for (const IndexFieldDef& f : c.indexFields) {
    // A field outside a table is written as a bare name, the shorter of the two forms
    // ParseClassJson accepts.
    if (f.table.empty()) fields.push_back(u8(f.name));
    else fields.push_back(Json{{"name", u8(f.name)}, {"table", u8(f.table)}});
  }
  root["indexFields"] = fields;
  Json batchFields = Json::array();
  for (const auto& f : c.batchFields) batchFields.push_back(u8(f));
  root["batchFields"] = batchFields;
  Json names = Json::array();
  for (const auto& n : c.valueNames) names.push_back(u8(n));
  root["valueNames"] = names;
  Json links = Json::array();
  for (const LinkDef& l : c.links) {
    // A type outside the known range is written as its number rather than a name.
    Json type = l.sourceType >= KFX_REL_INDEXFIELD && l.sourceType <= KFX_REL_BATCHFIELD
                    ? Json(SourceTypeName(l.sourceType))
                    : Json(l.sourceType);
    links.push_back(Json{{"source", u8(l.source)}, {"type", type}, {"destination", u8(l.destination)}});
  }
  root["links"] = links;
  // Two-space indent and a final newline; replace keeps invalid UTF-8 from making dump throw.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace capture
