/*
 * Implements the capture-host command line. Run builds a CLI11 parser with one subcommand per
 * entry of the Commands table, parses the arguments, and rejects leftover words with a
 * closest-name hint. It then settles the home folder and registry store and calls the chosen
 * command's Run method through a member pointer. Every command writes its parsed options into the
 * one o_ record, since a run executes a single command. The class store, outcome store and log
 * files live under the home folder and are opened lazily on first use. Run methods return the exit
 * status themselves or throw UsageError, which Run turns into exit status 2 with a pointer to the
 * command's help.
 */
#include "capture/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "capture/class_check.h"
#include "capture/connector.h"
#include "capture/ecm_database.h"
#include "capture/host_objects.h"
#include "capture/json_io.h"
#include "capture/outcome_store.h"
#include "capture/release.h"
#include "capture/release_run.h"
#include "capture/setup_command.h"
#include "capture/store.h"
#include "capture/suggest.h"
#include "ecm/catalogue.h"
#include "ecm/ddl.h"
#include "ecm/mapping_model.h"
#include "ecm/settings.h"
#include "platform/ado/sqlite/embedded_library.h"
#include "platform/com/activation.h"
#include "platform/com/utf.h"
#include "platform/com/versioninfo.h"
#include "platform/registry/com_registry.h"
#include "platform/registry/registry.h"

namespace fs = std::filesystem;

namespace capture {

namespace {

using Json = nlohmann::ordered_json;

// Reads a line at the controlling terminal without showing it. False when there is no terminal.
bool ReadPasswordAtTerminal(const char* prompt, std::string& line) {
  // O_CLOEXEC keeps the terminal descriptor out of any child process. When the open fails, for
  // example without a controlling terminal, the function returns false and line is untouched.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved{};
  // A failing tcgetattr means the descriptor is no terminal; nothing is then read and the function
  // returns false.
  bool terminal = ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only echo is switched off; canonical mode stays on, so the terminal still delivers the input
    // a line at a time.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    // The prompt goes to the terminal itself, not to standard error, so it shows even when the
    // output streams are redirected.
    ssize_t ignored = ::write(fd, prompt, std::strlen(prompt));
    (void)ignored;
    // Reads one byte at a time until a newline, end of input or a read error. The newline is not
    // kept; GivenPassword strips a trailing carriage return later.
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    // Echo was off, so the newline the user typed never showed; writing one moves past the
    // prompt's line.
    ignored = ::write(fd, "\n", 1);
  }
  ::close(fd);
  // True even for an empty line, so an empty password entered at the prompt still counts as a
  // given password.
  return terminal;
}

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }
std::u16string U16(std::string_view s) { return Utf8ToUtf16(s); }

// Printed at the top of the program's help.
constexpr const char* kDescription =
    "The capture host: keeps document classes with their export settings and releases batches of documents\n"
    "through the export connector each class names, as the capture platform does.";

constexpr const char* kFooter =
    "The home folder (document classes, error log) is --home, else $QORVENA_HOME, else ~/.qorvena-capture.\n"
    "The registry of connector classes is --registry, else $QORVENA_REGISTRY, else HOME/registry.json.\n"
    "A FILE of - is standard input. Exit status: 0 done, 1 something did not work, 2 bad input.\n"
    "Each command has its own --help.";

// Bad input found after the command line was parsed: printed with the command's name, exit status 2.
struct UsageError {
  // Caught in Run, which prints it after "capture-host COMMAND:" and returns exit status 2.
  std::string message;
};

enum class Format { Text, Csv, Json };

// AddFormat's IsMember check lets only these three keys through the parse, so kFormats.at cannot
// throw on a parsed value.
const std::map<std::string, Format> kFormats = {{"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};

// Quotes a field only when it holds a comma, a quote or a line break, and doubles each quote
// inside it: a"b becomes "a""b", while plain text passes unchanged.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Joins the fields with commas and ends the line with CRLF, as CSV readers expect; an empty vector
// gives only "\r\n".
std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
  return line + "\r\n";
}

// Two-space indent. Invalid UTF-8 inside a string is replaced instead of making dump throw,
// because database values and file names may hold any bytes.
std::string Dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// "TPEC" in any letter case, or "" for all four.
LONG TableIndex(const std::string& name) {
  // Compares each table's name with the argument, upper-casing the argument one character at a
  // time. The sizes must match first, so "tpe" and "TPECX" find nothing and give -1.
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) {
    const std::string table = U8(EcmTableName(t));
    if (table.size() == name.size() && std::equal(table.begin(), table.end(), name.begin(), [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        }))
      return t;
  }
  return -1;
}

// Upper-cases byte by byte; the cast to unsigned char keeps bytes above 127 valid arguments for
// toupper.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The document key of each table: every record of one document carries it.
const char* KeyColumn(LONG table) {
  // ShowLibrary orders each table's rows by these columns, and uses them to join the tables when
  // --where filters the documents.
  switch (table) {
    case ECM_TPEC: return "PEGUI";
    case ECM_TBHB: return "BHGUI";
    case ECM_TBSB: return "BSGUI";
    // TBLB and any other table index land here.
    default: return "BLGUI";
  }
}

// One object per command line; RunHelp creates a second one for its inner parse.
class Cli {
 public:
  // in_ falls back to std::cin when the environment gives no input stream; the streams are held by
  // reference and must outlive the Cli.
  explicit Cli(const CliEnvironment& env)
      : env_(env), out_(*env.out), err_(*env.err), in_(env.in ? *env.in : std::cin) {}

  int Run(const std::vector<std::string>& args);

 private:
  // One command: its name and summary, the options it takes, and what it does.
  struct Command {
    const char* name;
    const char* group;
    const char* summary;
    // Adds the command's positionals and options to its CLI11 subcommand. It runs for every
    // command before the parse, so every subcommand's options are known to the parser.
    void (Cli::*define)(CLI::App& command);
    // Runs the command once it has been chosen and returns the exit status.
    int (Cli::*run)();
  };
  // A single static table; its order is both the order of the help and the order of dispatch.
  static const std::vector<Command>& Commands();

  // ---- command definitions and runs ----
  void DefineRegister(CLI::App& c);
  int RunRegister();
  int RunUnregister();
  void DefineUnregister(CLI::App& c);
  // The classes command takes no options.
  void DefineClasses(CLI::App&) {}
  int RunClasses();
  void DefineClassCreate(CLI::App& c);
  int RunClassCreate();
  void DefineClassSet(CLI::App& c);
  int RunClassSet();
  void DefineClassShow(CLI::App& c);
  int RunClassShow();
  void DefineClassImport(CLI::App& c);
  int RunClassImport();
  void DefineClassExport(CLI::App& c);
  int RunClassExport();
  void DefineClassDelete(CLI::App& c);
  int RunClassDelete();
  void DefineClassCheck(CLI::App& c);
  int RunClassCheck();
  void DefineColumns(CLI::App& c);
  int RunColumns();
  void DefineMap(CLI::App& c);
  int RunMap();
  void DefineUnmap(CLI::App& c);
  int RunUnmap();
  void DefineMapping(CLI::App& c);
  int RunMapping();
  void DefineSetup(CLI::App& c);
  int RunSetup();
  void DefineRelease(CLI::App& c);
  int RunRelease();
  void DefineLog(CLI::App& c);
  int RunLog();
  void DefineBatches(CLI::App& c);
  int RunBatches();
  void DefineBatchShow(CLI::App& c);
  int RunBatchShow();
  void DefineEcmInit(CLI::App& c);
  int RunEcmInit();
  void DefineEcmShow(CLI::App& c);
  int RunEcmShow();
  void DefineEcmDdl(CLI::App& c);
  int RunEcmDdl();
  void DefineDemo(CLI::App& c);
  int RunDemo();
  void DefineHelp(CLI::App& c);
  int RunHelp();

  // ---- home and store ----
  bool PrepareHome();
  // Opens classes.db in the home on first use and keeps it; returns null, with the reason printed,
  // when the home or the store cannot be opened.
  ClassStore* Store();
  // The same for batches.db, which holds the outcomes of releases.
  OutcomeStore* Outcomes();
  // The password the command was given: on the command line, from standard input, at a prompt, or from the
  // environment; nullopt when none was given. Throws UsageError when it cannot be read.
  std::optional<std::string> GivenPassword();
  // Both logs are named inside the current home_, which RunDemo moves into its own folder.
  LogFile ErrorLog() const { return LogFile((home_ / "error.log").string()); }
  LogFile MessageLog() const { return LogFile((home_ / "messages.log").string()); }
  // Loads a class; prints why not. Exit status in `status` when it fails.
  bool LoadClass(const std::string& name, DocumentClass& c, int& status);
  // Prints the store's reason and returns false when the save fails; returns true when the class
  // is stored.
  bool SaveClass(const DocumentClass& c);
  // The text of a file, or of standard input for "-".
  bool ReadInput(const std::string& path, std::string& text, std::string* error);

  // Adds --format, limited to text, csv and json.
  void AddFormat(CLI::App& c);
  std::string VersionText();
  // The home folder and the registry store from the options and the environment.
  bool SetUpHome();
  // Prints the message and a pointer to the help, and returns exit status 2.
  int UsageFailure(const std::string& command, const std::string& message);

  // Releases `total` documents that `feed` hands to the release one at a time; `batch` holds the batch's own
  // members. False from `feed` (with its reason) when the batch could not be read to its end.
  using DocumentFeed = std::function<bool(BatchRelease& release, std::string* error)>;
  // Only the demo uses this; RunRelease goes through ReleaseBatchFile instead.
  int ReleaseDocuments(const DocumentClass& c, const Batch& batch, std::size_t total, const DocumentFeed& feed,
                       bool quiet, ReleaseReport* result = nullptr);

  // The mapping of a class as the setup sees it: the catalogue with the class's links loaded into it.
  struct Mapping {
    // The class as the setup handed it back through Apply; it is meaningful only once applied is
    // true.
    DocumentClass edited;
    bool applied = false;
    // The setup data that the model reads from and writes to; it is created with a callback that
    // fills edited and applied in this Mapping.
    CComPtr<IReleaseSetupData> data;
    std::unique_ptr<CMappingModel> model;
  };
  std::unique_ptr<Mapping> LoadMapping(const DocumentClass& c);
  int FindSlot(const CMappingModel& model, const std::string& column);
  int StoreMapping(const DocumentClass& before, Mapping& mapping, std::u16string_view column, const std::string& what);

  // The ECM library: where it is and how to sign on.
  struct Target {
    // Empty user and password values are passed on to the database as empty; a --class fills
    // whichever of these the command line left empty.
    std::string server, library, user, password;
  };
  bool ResolveTarget(Target& target, int& status);
  int ShowLibrary(const Target& target);

  void PrintFindings(const std::vector<ClassFinding>& findings, const std::string& prefix);

  // Held by reference, so the environment must outlive the Cli.
  const CliEnvironment& env_;
  std::ostream& out_;
  std::ostream& err_;
  std::istream& in_;
  // An absolute path set by SetUpHome; RunDemo moves it into a subfolder of its own.
  fs::path home_;
  // Opened lazily by Store() and Outcomes(). They stay null after a failed open, so a later call
  // tries again.
  std::unique_ptr<ClassStore> store_;
  std::unique_ptr<OutcomeStore> outcomes_;
  // Set after the first warning about a home that other users can reach, so a command that
  // prepares the home more than once warns only once.
  bool homeWarned_ = false;
  // The chosen subcommand's name, used in usage messages.
  std::string commandName_;

  // What the command line gave.
  std::string homeOption_, registryOption_;
  // Set by --version. The version is printed after SetUpHome, so when a command is given as well,
  // that command does not run.
  bool versionAsked_ = false;
  // Holds every option of every command; only the chosen command's fields get values. Some fields
  // serve several commands under other meanings: table holds COLUMN for map and unmap, and name
  // holds BATCH for batch-show and COMMAND for help.
  struct {
    std::string name, file, output, batchClass, connector, setupProgId, module, table, field, value, where, className,
        examples, library, server, user, password, dialect, grant;
    // Optionals tell "not given" apart from "given as empty", so class-set changes only what was
    // named.
    std::optional<std::string> text, instance, serverOpt, userOpt, passwordOpt, libraryOpt, connectorOpt;
    std::vector<std::string> indexFields, tableFields, batchFields, properties;
    bool replace = false, force = false, quiet = false, messages = false, clear = false, required = false, all = false,
         connect = false, again = false, retryInterrupted = false, passwordStdin = false, passwordPrompt = false;
    std::string report, passwordEnv, state;
    // The default of --stop-after.
    int stopAfter = 5;
    // Stays text unless --format is given; RunDemo sets it back to text before it shows the
    // library.
    std::string format = "text";
    std::optional<int> limit;
    // Empty unless --vnc was given.
    std::optional<int> vnc;
  } o_;
};

const std::vector<Cli::Command>& Cli::Commands() {
  // Each entry's group becomes a section heading in the program's help.
  static const std::vector<Command> commands = {
      {"register", "Connector modules", "register a connector module (runs its DllRegisterServer)",
       &Cli::DefineRegister, &Cli::RunRegister},
      {"unregister", "Connector modules", "remove a module's registration (runs its DllUnregisterServer)",
       &Cli::DefineUnregister, &Cli::RunUnregister},
      {"classes", "Document classes", "list the document classes", &Cli::DefineClasses, &Cli::RunClasses},
      {"class-create", "Document classes", "a new class without settings or links", &Cli::DefineClassCreate,
       &Cli::RunClassCreate},
      {"class-set", "Document classes", "change settings of a class", &Cli::DefineClassSet, &Cli::RunClassSet},
      {"class-show", "Document classes", "settings, fields and links of a class", &Cli::DefineClassShow,
       &Cli::RunClassShow},
      {"class-import", "Document classes", "create (or replace) a class from a class file", &Cli::DefineClassImport,
       &Cli::RunClassImport},
      {"class-export", "Document classes", "write a class file", &Cli::DefineClassExport, &Cli::RunClassExport},
      {"class-delete", "Document classes", "delete a class", &Cli::DefineClassDelete, &Cli::RunClassDelete},
      {"class-check", "Document classes", "what would make documents of a class fail or land wrong",
       &Cli::DefineClassCheck, &Cli::RunClassCheck},
      {"columns", "Mapping", "the ECM columns that can be mapped, with type, required flag and help",
       &Cli::DefineColumns, &Cli::RunColumns},
      {"map", "Mapping", "map a column to an index field, a platform value or a text constant", &Cli::DefineMap,
       &Cli::RunMap},
      {"unmap", "Mapping", "leave a column unmapped", &Cli::DefineUnmap, &Cli::RunUnmap},
      {"mapping", "Mapping", "the mapping of a class, column by column", &Cli::DefineMapping, &Cli::RunMapping},
      {"setup", "Mapping", "the connector's setup sheet for a class (a display, or --vnc); OK stores it",
       &Cli::DefineSetup, &Cli::RunSetup},
      {"release", "Release", "release every document of a batch file", &Cli::DefineRelease, &Cli::RunRelease},
      {"batches", "Release", "the batches released so far, with their documents' outcomes counted", &Cli::DefineBatches,
       &Cli::RunBatches},
      {"batch-show", "Release", "every document of a batch with its outcome", &Cli::DefineBatchShow,
       &Cli::RunBatchShow},
      {"log", "Release", "the error log (or the release messages)", &Cli::DefineLog, &Cli::RunLog},
      {"ecm-init", "ECM library", "create a library with the tables TPEC, TBHB, TBSB and TBLB", &Cli::DefineEcmInit,
       &Cli::RunEcmInit},
      {"ecm-show", "ECM library", "the rows of the ECM tables", &Cli::DefineEcmShow, &Cli::RunEcmShow},
      {"ecm-ddl", "ECM library", "the statements that create a library's tables, for review", &Cli::DefineEcmDdl,
       &Cli::RunEcmDdl},
      {"demo", "Other", "a whole release of the sample invoices into a new library", &Cli::DefineDemo, &Cli::RunDemo},
      {"help", "Other", "this text, or a command's", &Cli::DefineHelp, &Cli::RunHelp},
  };
  return commands;
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

int Cli::UsageFailure(const std::string& command, const std::string& message) {
  // Without a command name, both the message and the help pointer name the program alone.
  err_ << "capture-host" << (command.empty() ? "" : " " + command) << ": " << message << "\n"
       << "See 'capture-host " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return kExitBadInput;
}

void Cli::AddFormat(CLI::App& c) {
  // IsMember makes CLI11 refuse other values as a parse error, so the Run methods can look the
  // value up in kFormats without checking it.
  c.add_option("--format", o_.format, "text (the default), csv or json")->check(CLI::IsMember({"text", "csv", "json"}));
}

int Cli::Run(const std::vector<std::string>& args) {
  CLI::App app(kDescription, "capture-host");
  app.footer(kFooter);
  // Unknown words are kept as extras instead of failing the parse, so Run can report them with a
  // closest-name hint.
  app.allow_extras();
  // At most one command. None is also allowed, so that a bare --version or a bare word can be
  // handled below.
  app.require_subcommand(0, 1);
  app.add_option("--home", homeOption_, "the home folder")->type_name("DIR");
  app.add_option("--registry", registryOption_, "the registry store of connector classes")->type_name("FILE");
  // The version names the registered module, so it is printed once the home's registry is known.
  app.add_flag("--version", versionAsked_, "the host's and the connector module's version");
  // Every command's define method runs before the parse, whichever command is chosen.
  for (const Command& command : Commands()) {
    CLI::App* sub = app.add_subcommand(command.name, command.summary);
    sub->group(command.group);
    sub->fallthrough();  // --home and --registry anywhere
    // The command's extras are examined after the parse as well.
    sub->allow_extras();
    (this->*command.define)(*sub);
  }

  // CLI11's vector form of parse takes the arguments in reverse order, and this copy also leaves
  // out args[0], the program name: {"capture-host","classes","--home","h"} becomes
  // {"h","--home","classes"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out_ << app.help();  // the chosen command's, when there is one
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    out_ << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::string command;
    // The last subcommand that CLI11 reached, if any, names the command in the message.
    for (const CLI::App* sub : app.get_subcommands()) command = sub->get_name();
    return UsageFailure(command, e.what());
  }

  std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) {
    std::vector<std::string> extras = app.remaining();
    // A bare --version needs the home first, because the version names the connector module that
    // the home's registry resolves.
    if (extras.empty() && versionAsked_) {
      if (!SetUpHome()) return kExitBadInput;
      out_ << VersionText() << "\n";
      return kExitOk;
    }
    if (extras.empty()) {
      // With no command and no words, the help goes to standard error with exit status 2.
      err_ << app.help();
      return kExitBadInput;
    }
    std::vector<std::string> names;
    for (const Command& command : Commands()) names.push_back(command.name);
    const std::string& word = extras.front();
    // A leftover starting with '-' is reported as an unknown program option; any other word is
    // taken as a mistyped command name.
    if (word.rfind("-", 0) == 0) {
      std::string hint = ClosestName(word, {"--home", "--registry", "--help", "--version"});
      return UsageFailure("", "unknown option " + word + (hint.empty() ? "" : " (did you mean " + hint + "?)"));
    }
    std::string hint = ClosestName(word, names);
    return UsageFailure("", "unknown command '" + word + "'" + (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
  }
  CLI::App* sub = chosen.front();
  commandName_ = sub->get_name();
  // What neither the command nor the program took (a command's extras fall through to the program).
  std::vector<std::string> extras = sub->remaining();
  // The program's own leftovers join the command's, since the command falls through to the program
  // for anything it does not know.
  for (const std::string& extra : app.remaining()) extras.push_back(extra);
  if (!extras.empty()) {
    const std::string& word = extras.front();
    // Only the first leftover is reported. A lone "-" counts as no option and is reported as an
    // unexpected argument.
    if (word.size() > 1 && word[0] == '-') {
      // "--colum=X" is looked up as "--colum", so the hint compares option names only.
      std::string name = word.substr(0, word.find('='));
      std::vector<std::string> options = {"--home", "--registry", "--help"};
      // The hint is drawn from the command's long option names as well as the program's.
      for (const CLI::Option* option : sub->get_options())
        for (const std::string& longName : option->get_lnames()) options.push_back("--" + longName);
      std::string hint = ClosestName(name, options);
      return UsageFailure(commandName_,
                          "unknown option " + name + (hint.empty() ? "" : " (did you mean " + hint + "?)"));
    }
    return UsageFailure(commandName_, "unexpected argument '" + word + "'");
  }

  if (!SetUpHome()) return kExitBadInput;
  if (versionAsked_) {
    out_ << VersionText() << "\n";
    return kExitOk;
  }
  // Dispatch by name goes through the same table that defined the commands; the catch turns any
  // UsageError the Run method throws into exit status 2.
  for (const Command& command : Commands()) {
    if (commandName_ != command.name) continue;
    try {
      return (this->*command.run)();
    } catch (const UsageError& e) {
      return UsageFailure(commandName_, e.message);
    }
  }
  // Reached only if the chosen name is missing from the table.
  return kExitBadInput;
}

bool Cli::SetUpHome() {
  // Precedence: --home first, then a non-empty QORVENA_HOME, then the environment's default home.
  std::string home = homeOption_;
  if (home.empty())
    if (const char* env = std::getenv("QORVENA_HOME"); env && *env) home = env;
  if (home.empty()) home = env_.defaultHome;
  if (home.empty()) {
    UsageFailure("", "no home folder: give --home DIR or set QORVENA_HOME");
    return false;
  }
  // Made absolute, so later relative paths and messages name the same folder whatever the working
  // directory is.
  home_ = fs::absolute(home);
  // The classes a document class can name are registered in the host's own registry store.
  if (!registryOption_.empty()) {
    RegistrySetStorePath(fs::absolute(registryOption_).string());
  } else if (const char* env = std::getenv("QORVENA_REGISTRY"); !env || !*env) {
    // Without --registry and without a set variable, the registry store is registry.json in the
    // home. When the variable is set, no store path is set here.
    RegistrySetStorePath((home_ / "registry.json").string());
  }
  return true;
}

std::string Cli::VersionText() {
  std::string text = "capture-host " + (env_.version.empty() ? std::string("(unknown version)") : env_.version);
  // The module the default connector resolves to, else the one installed with the host.
  std::string module, how;
  CLSID clsid{};
  // Resolving the default ProgID goes through the registry store, which is why SetUpHome must run
  // first.
  if (SUCCEEDED(ResolveProgId(kDefaultConnectorProgId, &clsid)) && SUCCEEDED(LocateInprocServer(clsid, &module))) {
    how = "registered";
  } else if (!env_.defaultModule.empty()) {
    module = env_.defaultModule;
    how = "not registered";
  }
  if (module.empty()) return text + "\nconnector module: none found";
  std::string version = "(no version resource)";
  DWORD handle = 0;
  // A size of 0, for a module without a version resource, leaves "(no version resource)".
  if (DWORD size = GetFileVersionInfoSize(module, &handle)) {
    std::vector<BYTE> block(size);
    const void* value = nullptr;
    UINT length = 0;
    // The root block "\\" holds the fixed file info; it is used only when it is complete and
    // carries the expected signature.
    if (GetFileVersionInfo(module, handle, size, block.data()) && VerQueryValue(block.data(), u"\\", &value, &length) &&
        value && length >= sizeof(VS_FIXEDFILEINFO)) {
      const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
      // Each 32-bit half holds two 16-bit parts, high part first: MS 0x00020001 and LS 0x00030004
      // print as 2.1.3.4.
      if (fixed->dwSignature == VS_FFI_SIGNATURE)
        version = std::to_string(fixed->dwProductVersionMS >> 16) + "." +
                  std::to_string(fixed->dwProductVersionMS & 0xFFFF) + "." +
                  std::to_string(fixed->dwProductVersionLS >> 16) + "." +
                  std::to_string(fixed->dwProductVersionLS & 0xFFFF);
    }
  }
  return text + "\nconnector module " + module + ": product version " + version + " (" + how + ")";
}

// ---------------------------------------------------------------------------------------------------------------
// Home, store, input

bool Cli::PrepareHome() {
  std::error_code ec;
  // existed decides both whether to chmod and whether to warn below.
  bool existed = fs::is_directory(home_, ec);
  if (!existed) {
    // Errors here are left in ec and come out through the check below.
    fs::create_directories(home_, ec);
    // A folder made here is private: it holds passwords. One that exists keeps its mode (it may be shared).
    if (fs::is_directory(home_, ec)) ::chmod(home_.c_str(), 0700);
  }
  if (!fs::is_directory(home_, ec)) {
    err_ << "capture-host: cannot use the home folder " << home_.string() << (ec ? ": " + ec.message() : "") << "\n";
    return false;
  }
  struct stat info {};
  // Any group or other permission bit on an existing folder, as in mode 0755, triggers the
  // warning, once per run.
  if (existed && !homeWarned_ && ::stat(home_.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO))) {
    char mode[8];
    // Four octal digits, which include the set-id and sticky bits.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    err_ << "capture-host: warning: other users can reach the home folder " << home_.string() << " (mode " << mode
         << "); the document classes in it hold passwords (chmod 700 makes it private)\n";
    homeWarned_ = true;
  }
  return true;
}

ClassStore* Cli::Store() {
  // Cached after the first successful open.
  if (store_) return store_.get();
  if (!PrepareHome()) return nullptr;
  std::string error;
  store_ = ClassStore::Open((home_ / "classes.db").string(), &error);
  if (!store_) err_ << "capture-host: " << error << "\n";
  return store_.get();
}

OutcomeStore* Cli::Outcomes() {
  if (outcomes_) return outcomes_.get();
  if (!PrepareHome()) return nullptr;
  std::string error;
  outcomes_ = OutcomeStore::Open((home_ / "batches.db").string(), &error);
  if (!outcomes_) err_ << "capture-host: " << error << "\n";
  return outcomes_.get();
}

std::optional<std::string> Cli::GivenPassword() {
  // Counts the ways the password was given; the bools add as 0 or 1, so two ways at once are
  // refused before any of them is read.
  int ways = o_.passwordOpt.has_value() + o_.passwordStdin + o_.passwordPrompt + !o_.passwordEnv.empty();
  if (ways > 1)
    throw UsageError{"give the password one way: --password, --password-stdin, --password-prompt or --password-env"};
  if (o_.passwordOpt) {
    err_ << "capture-host: warning: a password on the command line shows in the process list and the shell's "
            "history; --password-stdin, --password-prompt or --password-env VAR keep it off it\n";
    return *o_.passwordOpt;
  }
  if (!o_.passwordEnv.empty()) {
    // A variable that is set but empty gives an empty password.
    const char* value = std::getenv(o_.passwordEnv.c_str());
    if (!value) throw UsageError{"the environment variable " + o_.passwordEnv + " is not set"};
    return std::string(value);
  }
  std::string line;
  if (o_.passwordStdin) {
    // An empty standard input gives an empty password, not an error, because getline fails with
    // eof set. Only a stream failure without end of input is refused.
    if (!std::getline(in_, line) && line.empty() && !in_.eof())
      throw UsageError{"no password could be read from standard input"};
  } else if (o_.passwordPrompt) {
    if (!ReadPasswordAtTerminal("Password: ", line))
      throw UsageError{"--password-prompt needs a terminal; use --password-stdin or --password-env in scripts"};
  } else {
    // No way was asked for, so the result is nullopt and the caller keeps the stored password.
    return std::nullopt;
  }
  // A line typed or piped from a CRLF source loses its carriage return.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool Cli::LoadClass(const std::string& name, DocumentClass& c, int& status) {
  ClassStore* store = Store();
  if (!store) {
    status = kExitFailed;
    return false;
  }
  bool found = false;
  std::string error;
  if (!store->Load(U16(name), c, &found, &error)) {
    err_ << "capture-host: " << error << "\n";
    status = kExitFailed;
    return false;
  }
  // A missing class is bad input (exit 2); a store that cannot be read is a failure (exit 1).
  if (!found) {
    std::vector<std::u16string> names;
    std::vector<std::string> known;
    // The hint is best effort: when the names cannot be read there is simply no hint.
    if (store->Names(names, nullptr))
      for (const auto& n : names) known.push_back(U8(n));
    std::string hint = ClosestName(name, known);
    err_ << "capture-host: there is no document class '" << name << "' in " << store->Path()
         << (hint.empty() ? " (see 'capture-host classes')" : " (did you mean '" + hint + "'?)") << "\n";
    status = kExitBadInput;
    return false;
  }
  return true;
}

bool Cli::SaveClass(const DocumentClass& c) {
  ClassStore* store = Store();
  std::string error;
  // Store() has already printed why it failed.
  if (!store) return false;
  if (!store->Save(c, &error)) {
    err_ << "capture-host: " << error << "\n";
    return false;
  }
  return true;
}

bool Cli::ReadInput(const std::string& path, std::string& text, std::string* error) {
  if (path != "-") {
    std::error_code ec;
    // A folder is checked for first, since opening one as an ifstream may succeed and then read
    // nothing.
    if (fs::is_directory(path, ec)) {
      *error = path + ": cannot be read: it is a folder";
      return false;
    }
    std::ifstream file(path, std::ios::binary);
    // The reason comes from errno as the failed open left it.
    if (!file) {
      *error = path + ": cannot be read: " + std::generic_category().message(errno);
      return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
  }
  std::ostringstream buffer;
  // Standard input is read to its end; only a stream error (bad) fails, an empty input does not.
  buffer << in_.rdbuf();
  if (in_.bad()) {
    *error = "standard input cannot be read";
    return false;
  }
  text = buffer.str();
  return true;
}

void Cli::PrintFindings(const std::vector<ClassFinding>& findings, const std::string& prefix) {
  for (const ClassFinding& f : findings)
    err_ << prefix << (f.severity == ClassFinding::Error ? "error: " : "warning: ")
         << (f.where.empty() ? "" : f.where + ": ") << f.message << "\n";
}

// ---------------------------------------------------------------------------------------------------------------
// Connector modules

void Cli::DefineRegister(CLI::App& c) {
  // An optional positional: when it is left out, o_.module stays empty.
  c.add_option("MODULE", o_.module, "the module file (default: the one installed with this host)");
}

void Cli::DefineUnregister(CLI::App& c) {
  c.add_option("MODULE", o_.module, "the module file (default: the one installed with this host)");
}

int Cli::RunRegister() {
  // An empty MODULE falls back to the module installed with the host; with neither, it is bad
  // input.
  std::string module = o_.module.empty() ? env_.defaultModule : o_.module;
  if (module.empty()) throw UsageError{"no connector module was installed with this host: name the module file"};
  // The home is prepared first, because the registry store may live in it.
  if (!PrepareHome()) return kExitFailed;
  std::string message;
  if (FAILED(RegisterServerModule(module, &message))) {
    err_ << "capture-host: registering " << module << " failed: " << message << "\n";
    return kExitFailed;
  }
  out_ << "registered " << fs::absolute(module).string() << " in " << RegistryStorePath() << "\n";
  return kExitOk;
}

int Cli::RunUnregister() {
  std::string module = o_.module.empty() ? env_.defaultModule : o_.module;
  if (module.empty()) throw UsageError{"no connector module was installed with this host: name the module file"};
  if (!PrepareHome()) return kExitFailed;
  std::string message;
  if (FAILED(UnregisterServerModule(module, &message))) {
    err_ << "capture-host: unregistering " << module << " failed: " << message << "\n";
    return kExitFailed;
  }
  out_ << "unregistered " << fs::absolute(module).string() << " in " << RegistryStorePath() << "\n";
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------------------------
// Document classes

int Cli::RunClasses() {
  ClassStore* store = Store();
  if (!store) return kExitFailed;
  std::vector<std::u16string> names;
  std::string error;
  if (!store->Names(names, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  if (names.empty()) out_ << "No document classes in " << store->Path() << "\n";
  for (const auto& name : names) {
    DocumentClass c;
    bool found = false;
    // A class that cannot be loaded is left out of the list without a message.
    if (!store->Load(name, c, &found, &error) || !found) continue;
    std::u16string library;
    // When several properties share the name, the last one wins.
    for (const auto& p : c.customProperties)
      if (p.name == kLibraryProperty) library = p.value;
    out_ << U8(c.name) << "  (batch class '" << U8(c.batchClassName) << "', connector " << U8(c.connectorProgId)
         << ", server '" << ServerForMessages(U8(c.serverName)) << "', library '" << U8(library) << "', "
         << c.links.size() << " links)\n";
  }
  return kExitOk;
}

void Cli::DefineClassCreate(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_option("--batch-class", o_.batchClass, "its batch class");
  c.add_option("--connector", o_.connectorOpt, "the export connector's ProgID")->type_name("PROGID");
  c.add_option("--index-field", o_.indexFields, "an index field of the document (repeatable)")->type_name("NAME");
  c.add_option("--table-field", o_.tableFields, "a field of a table of the document (repeatable)")
      ->type_name("TABLE/NAME");
  c.add_option("--batch-field", o_.batchFields, "a batch field (repeatable)")->type_name("NAME");
}

int Cli::RunClassCreate() {
  DocumentClass c;
  c.name = U16(o_.name);
  if (c.name.empty()) throw UsageError{"a document class needs a name"};
  c.batchClassName = U16(o_.batchClass);
  if (o_.connectorOpt) c.connectorProgId = U16(*o_.connectorOpt);
  // A new class offers the platform's default value names to the setup.
  c.valueNames = DefaultValueNames();
  std::set<std::u16string> names;
  for (const auto& f : o_.indexFields) {
    if (f.empty()) throw UsageError{"an index field needs a name"};
    // A field given with --index-field belongs to no table.
    c.indexFields.push_back({U16(f), {}});
  }
  for (const auto& f : o_.tableFields) {
    // Split at the first slash: "Items/Amount" is the field Amount of the table Items, and "a/b/c"
    // is the field "b/c" of the table a. A slash at either end is refused.
    auto slash = f.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == f.size())
      throw UsageError{"--table-field takes TABLE/NAME, not '" + f + "'"};
    c.indexFields.push_back({U16(f.substr(slash + 1)), U16(f.substr(0, slash))});
  }
  // Checked after both kinds of field are added, so a name must be unique across index and table
  // fields, and no field may share its name with a table of the class.
  for (const auto& f : c.indexFields) {
    if (!names.insert(f.name).second) throw UsageError{"the index field '" + U8(f.name) + "' is given twice"};
    if (c.HasTable(f.name)) throw UsageError{"the index field '" + U8(f.name) + "' has the name of a table"};
  }
  std::set<std::u16string> batchFields;
  for (const auto& f : o_.batchFields) {
    // Batch field names must be non-empty and distinct.
    if (f.empty() || !batchFields.insert(U16(f)).second) throw UsageError{"bad or repeated batch field '" + f + "'"};
    c.batchFields.push_back(U16(f));
  }
  ClassStore* store = Store();
  if (!store) return kExitFailed;
  std::string error;
  // Create is used here, where class-import with --replace would use Save.
  if (!store->Create(c, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  out_ << "Created the document class '" << U8(c.name) << "'\n";
  return kExitOk;
}

void Cli::DefineClassSet(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_option("--instance", o_.instance, "the export connector instance name")->type_name("TEXT");
  c.add_option("--server", o_.serverOpt, "the server name (a folder, sqlite:DIR, odbc:..., or an IBM i host)")
      ->type_name("TEXT");
  c.add_option("--user", o_.userOpt, "the user name")->type_name("TEXT");
  c.add_option("--password", o_.passwordOpt, "the password (shows in the process list: prefer the next three)")
      ->type_name("TEXT");
  c.add_flag("--password-stdin", o_.passwordStdin, "read the password from the first line of standard input");
  c.add_flag("--password-prompt", o_.passwordPrompt, "ask for the password on the terminal, without echo");
  c.add_option("--password-env", o_.passwordEnv, "take the password from an environment variable")->type_name("VAR");
  c.add_option("--library", o_.libraryOpt, "the ECM library (the custom property serverAPILibrary)")->type_name("LIB");
  c.add_option("--property", o_.properties, "a custom property (repeatable)")->type_name("NAME=VALUE");
  c.add_option("--connector", o_.connectorOpt, "the export connector's ProgID")->type_name("PROGID");
}

int Cli::RunClassSet() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  // Validates the library name and the commit mode, then replaces the value of the first property
  // with that name or appends a new one. A UsageError thrown here leaves the stored class
  // unchanged, because nothing has been saved yet.
  auto setProperty = [&](const std::u16string& name, const std::u16string& value) {
    if (name == kLibraryProperty && !IsValidLibraryName(value))
      throw UsageError{"'" + U8(value) +
                       "' is not a valid library name (letters, digits, _, $, # and @, not starting "
                       "with a digit)"};
    CommitMode mode = CommitMode::Document;
    if (name == kCommitModeProperty && !ParseCommitMode(value, mode))
      throw UsageError{"the commit mode is 'document' (the default) or 'record', not '" + U8(value) + "'"};
    for (auto& prop : c.customProperties)
      if (prop.name == name) {
        prop.value = value;
        return;
      }
    c.customProperties.push_back({name, value});
  };
  // Only the options that were given change the class; everything else keeps its stored value.
  if (o_.instance) c.instanceName = U16(*o_.instance);
  if (o_.serverOpt) c.serverName = U16(*o_.serverOpt);
  if (o_.userOpt) c.userName = U16(*o_.userOpt);
  // Reading the password can throw UsageError, which also leaves the class unsaved.
  if (std::optional<std::string> password = GivenPassword()) c.password = U16(*password);
  if (o_.connectorOpt) c.connectorProgId = U16(*o_.connectorOpt);
  // --library takes the same path as --property serverAPILibrary=..., so both are validated alike.
  if (o_.libraryOpt) setProperty(kLibraryProperty, U16(*o_.libraryOpt));
  for (const auto& prop : o_.properties) {
    auto eq = prop.find('=');
    // Split at the first '=': "a=b=c" sets a to "b=c". An empty value is allowed, an empty name is
    // not.
    if (eq == std::string::npos || eq == 0) throw UsageError{"--property takes NAME=VALUE, not '" + prop + "'"};
    setProperty(U16(prop.substr(0, eq)), U16(prop.substr(eq + 1)));
  }
  if (!SaveClass(c)) return kExitFailed;
  out_ << "Updated the document class '" << U8(c.name) << "'\n";
  return kExitOk;
}

void Cli::DefineClassShow(CLI::App& c) { c.add_option("NAME", o_.name, "the document class")->required(); }

int Cli::RunClassShow() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  // The password itself is never printed, only whether one is set.
  out_ << "Document class   " << U8(c.name) << "\n"
       << "Batch class      " << U8(c.batchClassName) << "\n"
       << "Connector        " << U8(c.connectorProgId) << "\n"
       << "Instance name    " << U8(c.instanceName) << "\n"
       << "Server name      " << ServerForMessages(U8(c.serverName)) << "\n"
       << "User name        " << U8(c.userName) << "\n"
       << "Password         " << (c.password.empty() ? "(none)" : "(set)") << "\n";
  out_ << "Custom properties (" << c.customProperties.size() << ")\n";
  for (const auto& prop : c.customProperties) out_ << "  " << U8(prop.name) << " = " << U8(prop.value) << "\n";
  out_ << "Index fields (" << c.indexFields.size() << ")\n";
  for (const auto& f : c.indexFields)
    out_ << "  " << U8(f.name) << (f.table.empty() ? "" : "  (table " + U8(f.table) + ")") << "\n";
  out_ << "Batch fields (" << c.batchFields.size() << ")\n";
  for (const auto& f : c.batchFields) out_ << "  " << U8(f) << "\n";
  out_ << "Links (" << c.links.size() << ")\n";
  for (const auto& l : c.links)
    out_ << "  " << U8(l.destination) << " <- " << SourceTypeName(l.sourceType) << " '" << U8(l.source) << "'\n";
  // Only the number of names is shown.
  out_ << "Platform values offered to the setup: " << c.valueNames.size() << "\n";
  return kExitOk;
}

void Cli::DefineClassImport(CLI::App& c) {
  c.add_option("FILE", o_.file, "the class file (- for standard input)")->required();
  c.add_flag("--replace", o_.replace, "replace a class of that name");
  c.add_flag("--force", o_.force, "import a class file with errors anyway");
}

int Cli::RunClassImport() {
  DocumentClass c;
  std::string text, error;
  // A read error and a parse error are both bad input; the error names the file, or "(standard
  // input)".
  if (!ReadInput(o_.file, text, &error) ||
      !ParseClass(text, o_.file == "-" ? "(standard input)" : o_.file, c, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitBadInput;
  }
  const std::vector<ClassFinding> findings = CheckClassContent(c);
  // The findings go to standard error even when the import goes ahead, so --force still shows
  // them.
  PrintFindings(findings, "capture-host: " + o_.file + ": ");
  // Warnings alone never block an import.
  if (HasErrors(findings) && !o_.force) {
    err_ << "capture-host: the class '" << U8(c.name) << "' was not imported: documents of it would fail or land "
         << "wrong (--force imports it anyway)\n";
    return kExitBadInput;
  }
  ClassStore* store = Store();
  if (!store) return kExitFailed;
  // --replace stores through Save; without it Create is used, and its error is followed by a
  // suggestion to use --replace.
  bool ok = o_.replace ? store->Save(c, &error) : store->Create(c, &error);
  if (!ok) {
    err_ << "capture-host: " << error << (o_.replace ? "" : " (use --replace to replace it)") << "\n";
    return kExitFailed;
  }
  out_ << (o_.replace ? "Stored" : "Created") << " the document class '" << U8(c.name) << "' from " << o_.file << "\n";
  return kExitOk;
}

void Cli::DefineClassExport(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_option("--output", o_.output, "the file to write (default: standard output)")->type_name("FILE");
}

int Cli::RunClassExport() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  std::string json = ClassToJson(c);
  // "-" and a missing --output both mean standard output.
  if (o_.output.empty() || o_.output == "-") {
    out_ << json;
    return kExitOk;
  }
  const std::string& path = o_.output;
  // The file is written beside the target and then renamed over it, so a failed write never leaves
  // a half-written class file at PATH.
  const std::string temp = path + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << json;
    // flush reports a failed write; the stream closes when the block ends.
    if (!file.flush()) {
      err_ << "capture-host: cannot write " << temp << "\n";
      return kExitFailed;
    }
  }
  std::error_code ec;
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);  // it holds the password
  // The rename replaces an existing PATH; when it fails, the temporary file is removed.
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    err_ << "capture-host: cannot write " << path << "\n";
    return kExitFailed;
  }
  out_ << "Wrote the document class '" << U8(c.name) << "' to " << path << "\n";
  return kExitOk;
}

void Cli::DefineClassDelete(CLI::App& c) { c.add_option("NAME", o_.name, "the document class")->required(); }

int Cli::RunClassDelete() {
  ClassStore* store = Store();
  if (!store) return kExitFailed;
  bool found = false;
  std::string error;
  // found stays false when there is no class of that name, which is bad input with exit status 2.
  if (!store->Remove(U16(o_.name), &found, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  if (!found) {
    err_ << "capture-host: there is no document class '" << o_.name << "'\n";
    return kExitBadInput;
  }
  out_ << "Deleted the document class '" << o_.name << "'\n";
  return kExitOk;
}

void Cli::DefineClassCheck(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_flag("--connect", o_.connect,
             "also sign on to the database and check the four tables, their columns and the user's rights");
}

int Cli::RunClassCheck() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  // Content findings first, then the connector's, then the database's with --connect, printed in
  // that order.
  std::vector<ClassFinding> findings = CheckClassContent(c);
  for (ClassFinding& f : CheckClassConnector(c)) findings.push_back(std::move(f));
  std::vector<std::string> report;
  if (o_.connect)
    for (ClassFinding& f : CheckClassDatabase(c, &report)) findings.push_back(std::move(f));
  std::size_t errors = 0, warnings = 0;
  // Each finding counts toward the errors or the warnings by its severity.
  for (const ClassFinding& f : findings) (f.severity == ClassFinding::Error ? errors : warnings)++;
  // The steps that worked are printed first, as "ok:" lines, before the findings.
  for (const std::string& line : report) out_ << "ok: " << line << "\n";
  // Unlike class-import, this command prints its findings to standard output, since they are its
  // result.
  for (const ClassFinding& f : findings)
    out_ << (f.severity == ClassFinding::Error ? "error: " : "warning: ") << (f.where.empty() ? "" : f.where + ": ")
         << f.message << "\n";
  out_ << "The class '" << U8(c.name) << "': " << errors << " error" << (errors == 1 ? "" : "s") << ", " << warnings
       << " warning" << (warnings == 1 ? "" : "s") << (o_.connect ? "" : " (the database was not asked: add --connect)")
       << "\n";
  // Exit status 1 only when there are errors; warnings alone give 0.
  return errors ? kExitFailed : kExitOk;
}

// ---------------------------------------------------------------------------------------------------------------
// The catalogue and the mapping

void Cli::DefineColumns(CLI::App& c) {
  c.add_option("--table", o_.table, "only the columns of TPEC, TBHB, TBSB or TBLB")->type_name("TABLE");
  c.add_flag("--required", o_.required, "only the required columns");
  AddFormat(c);
}

int Cli::RunColumns() {
  LONG table = -1;
  // The assignment inside the condition sets table only when --table was given; an unknown name is
  // bad input.
  if (!o_.table.empty() && (table = TableIndex(o_.table)) < 0)
    throw UsageError{"there is no ECM table '" + o_.table + "' (TPEC, TBHB, TBSB or TBLB)"};
  const Format format = kFormats.at(o_.format);
  Json list = Json::array();
  // The CSV header goes out first; JSON is gathered and printed at the end as one array.
  if (format == Format::Csv) out_ << CsvLine({"key", "table", "column", "label", "type", "required", "help"});
  for (const CatalogueColumn& column : CatalogueColumns()) {
    if (table >= 0 && column.table != table) continue;
    if (o_.required && !column.required) continue;
    std::u16string tableName, name;
    SplitKey(column.key, tableName, name);
    const std::string key = U8(column.key), label = U8(column.label), type = U8(column.typeText),
                      help = U8(column.help);
    switch (format) {
      case Format::Text:
        // Pads the key to 12 columns and the type to 16, with at least one space after each: a
        // 10-character key gets 2 spaces and a 14-character key gets 1.
        out_ << key << std::string(12 - std::min<std::size_t>(key.size(), 11), ' ') << type
             << std::string(16 - std::min<std::size_t>(type.size(), 15), ' ')
             << (column.required ? "required  " : "          ") << label << "\n";
        // The help text, when there is one, goes on a line of its own under the column, indented
        // to the position of the type.
        if (!help.empty()) out_ << "            " << help << "\n";
        break;
      case Format::Csv:
        out_ << CsvLine({key, U8(tableName), U8(name), label, type, column.required ? "yes" : "no", help});
        break;
      case Format::Json:
        list.push_back(Json{{"key", key},
                            {"table", U8(tableName)},
                            {"column", U8(name)},
                            {"label", label},
                            {"type", type},
                            {"required", column.required},
                            {"help", help}});
        break;
    }
  }
  if (format == Format::Json) out_ << Dump(list);
  return kExitOk;
}

std::unique_ptr<Cli::Mapping> Cli::LoadMapping(const DocumentClass& c) {
  // The Mapping lives on the heap, so the pointer m that the Apply callback captures stays valid
  // after the unique_ptr is moved to the caller.
  auto mapping = std::make_unique<Mapping>();
  Mapping* m = mapping.get();
  // The setup's own way: the catalogue, the stored links and the platform's value names through the class's setup
  // data; a save replaces the links and Apply hands the class back.
  m->data = MakeReleaseSetupData(c, [m](const DocumentClass& edited) {
    // Apply hands over the edited class; returning true accepts it.
    m->edited = edited;
    m->applied = true;
    return true;
  });
  // The model reads the catalogue, then the class's links into its slots, then the value names the
  // class offers, which RunMap checks --value against.
  m->model = std::make_unique<CMappingModel>(m->data.get());
  m->model->BuildCatalogue();
  m->model->LoadLinks();
  m->model->LoadValueNames();
  return mapping;
}

int Cli::FindSlot(const CMappingModel& model, const std::string& column) {
  int slot = model.FindByKey(U16(column));
  // FindByKey may return slots beyond the catalogue's columns; those, like -1, are no column that
  // can be mapped.
  if (slot >= 0 && slot < kCatalogueColumns) return slot;
  std::vector<std::string> keys;
  for (const CatalogueColumn& c : CatalogueColumns()) keys.push_back(U8(c.key));
  std::string hint = ClosestName(column, keys);
  throw UsageError{"'" + column + "' is no column of the catalogue" +
                   (hint.empty() ? " (see capture-host columns)" : " (did you mean " + hint + "?)")};
}

int Cli::StoreMapping(const DocumentClass& before, Mapping& m, std::u16string_view column, const std::string& what) {
  // All three must hold: SaveLinks writes the model's slots back as links, Apply runs the
  // callback, and applied proves that it ran and delivered the edited class.
  if (!m.model->SaveLinks() || m.data->Apply() != S_OK || !m.applied) {
    err_ << "capture-host: the mapping of '" << U8(before.name) << "' could not be saved\n";
    return kExitFailed;
  }
  // A save keeps only links to catalogue columns, one per column: say what else went.
  for (const LinkDef& link : before.links)
    if (std::find(m.edited.links.begin(), m.edited.links.end(), link) == m.edited.links.end()) {
      // A lost link whose destination is the column being changed is the mapping being replaced,
      // so it goes without a message.
      int slot = m.model->FindByKey(link.destination);
      if (slot < 0)
        err_ << "capture-host: dropped the link to '" << U8(link.destination) << "', which is no catalogue column\n";
      else if (link.destination != column)
        err_ << "capture-host: dropped a second link to " << U8(link.destination) << " ("
             << SourceTypeName(link.sourceType) << " '" << U8(link.source) << "')\n";
    }
  // The class is stored only after the setup data has accepted it; on any failure above, the
  // stored class is unchanged.
  if (!SaveClass(m.edited)) return kExitFailed;
  out_ << what << "\n";
  return kExitOk;
}

void Cli::DefineMap(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  // COLUMN is kept in o_.table, which map and unmap read as the column's key.
  c.add_option("COLUMN", o_.table, "the column's key, for example TPEC.PESID")->required();
  auto* sources = c.add_option_group("source", "what the column gets (one of)");
  sources->add_option("--field", o_.field, "an index field of the class")->type_name("NAME");
  sources->add_option("--value", o_.value, "a platform value the class offers")->type_name("NAME");
  sources->add_option("--text", o_.text, "a text constant (an empty one is no mapping)")->type_name("TEXT");
  // Exactly one of --field, --value and --text must be given.
  sources->require_option(1);
}

int Cli::RunMap() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  std::unique_ptr<Mapping> m = LoadMapping(c);
  // An unknown column throws UsageError before anything changes.
  const int slot = FindSlot(*m->model, o_.table);
  MappingEntry& entry = m->model->Entry(slot);
  const std::string key = U8(entry.key.View());
  std::string what;
  if (!o_.field.empty()) {
    // Checked against the class's own index fields, with a closest-name hint.
    if (!c.FindIndexField(U16(o_.field))) {
      std::vector<std::string> names;
      for (const IndexFieldDef& f : c.indexFields) names.push_back(U8(f.name));
      std::string hint = ClosestName(o_.field, names);
      throw UsageError{"the class '" + U8(c.name) + "' has no index field '" + o_.field + "'" +
                       (hint.empty() ? "" : " (did you mean '" + hint + "'?)")};
    }
    MapToIndexField(entry, U16(o_.field));
    what = key + " <- index field '" + o_.field + "'";
  } else if (!o_.value.empty()) {
    // The value names are the ones LoadMapping read from the class.
    const auto& names = m->model->ValueNames();
    if (std::find(names.begin(), names.end(), U16(o_.value)) == names.end()) {
      std::vector<std::string> known;
      for (const auto& n : names) known.push_back(U8(n));
      std::string hint = ClosestName(o_.value, known);
      throw UsageError{"the class '" + U8(c.name) + "' offers no platform value '" + o_.value + "'" +
                       (hint.empty() ? "" : " (did you mean '" + hint + "'?)")};
    }
    MapToValue(entry, U16(o_.value));
    what = key + " <- platform value '" + o_.value + "'";
  } else {
    // The page takes any text; a constant its column cannot hold would fail every document.
    if (std::string refusal = TextConstantRefusal(entry.key.View(), U16(*o_.text));
        !o_.text->empty() && !refusal.empty())
      throw UsageError{"the database would refuse this text constant for every document: " + refusal};
    // An empty text skips the refusal check and clears the mapping instead, which IsStoredMapping
    // then reports as not mapped.
    MapToTextConstant(entry, U16(*o_.text));
    what = IsStoredMapping(entry) ? key + " <- text constant '" + *o_.text + "'"
                                  : key + " is not mapped: an empty text constant is no mapping";
  }
  return StoreMapping(c, *m, entry.key.View(), what);
}

void Cli::DefineUnmap(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_option("COLUMN", o_.table, "the column's key, for example TPEC.PESID")->required();
}

int Cli::RunUnmap() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  std::unique_ptr<Mapping> m = LoadMapping(c);
  MappingEntry& entry = m->model->Entry(FindSlot(*m->model, o_.table));
  ClearMapping(entry);
  std::string what = U8(entry.key.View()) + " is not mapped";
  // Unmapping a required column is allowed; the message names it so the gap is seen.
  if (entry.required) what += " (a required column: '" + U8(entry.label.View()) + "')";
  return StoreMapping(c, *m, entry.key.View(), what);
}

void Cli::DefineMapping(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_flag("--all", o_.all, "every column, also those not mapped");
  AddFormat(c);
}

int Cli::RunMapping() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  std::unique_ptr<Mapping> m = LoadMapping(c);
  const Format format = kFormats.at(o_.format);
  Json list = Json::array();
  if (format == Format::Csv) out_ << CsvLine({"key", "label", "required", "source type", "source"});
  std::vector<std::string> unsatisfied;
  // Every catalogue slot is visited, so unmapped required columns are found even when only the
  // mapped ones are printed.
  for (int slot = 0; slot < kCatalogueColumns; ++slot) {
    const MappingEntry& entry = m->model->Entry(slot);
    const bool mapped = IsStoredMapping(entry);
    if (!IsRequiredSatisfied(entry))
      unsatisfied.push_back("'" + U8(entry.label.View()) + "' (" + U8(entry.key.View()) + ")");
    // Without --all, unmapped columns are not printed.
    if (!mapped && !o_.all) continue;
    const std::string key = U8(entry.key.View()), label = U8(entry.label.View()), source = U8(entry.source.View());
    const std::string type = mapped ? SourceTypeName(entry.sourceType) : "";
    switch (format) {
      case Format::Text:
        out_ << key << std::string(12 - std::min<std::size_t>(key.size(), 11), ' ')
             << (mapped ? "<- " + type + " '" + source + "'" : std::string("(not mapped)")) << "   " << label
             << (entry.required ? ", required" : "") << "\n";
        break;
      case Format::Csv: out_ << CsvLine({key, label, entry.required ? "yes" : "no", type, mapped ? source : ""}); break;
      case Format::Json:
        // An unmapped entry carries null type and source in JSON.
        list.push_back(Json{{"key", key},
                            {"label", label},
                            {"required", entry.required},
                            {"type", mapped ? Json(type) : Json()},
                            {"source", mapped ? Json(source) : Json()}});
        break;
    }
  }
  if (format == Format::Json) out_ << Dump(list);
  // The summary of unmapped required columns belongs to the text format only.
  if (format == Format::Text) {
    if (unsatisfied.empty()) {
      out_ << "Every required column is mapped.\n";
    } else {
      out_ << "Required columns not mapped:";
      for (const std::string& u : unsatisfied) out_ << " " << u;
      out_ << "\n";
    }
  }
  return kExitOk;
}

void Cli::DefineSetup(CLI::App& c) {
  c.add_option("NAME", o_.name, "the document class")->required();
  c.add_option("--setup", o_.setupProgId, "the setup script's ProgID")->type_name("PROGID");
  // The port must be between 1 and 65535; without --vnc, o_.vnc stays empty and the sheet goes to
  // a display.
  c.add_option(
       "--vnc", o_.vnc,
       "show the sheet through VNC on 127.0.0.1 only, at PORT (default 5900); reach it with SSH port forwarding")
      ->type_name("PORT")
      ->expected(0, 1)
      ->default_str("5900")
      ->check(CLI::Range(1, 65535));
}

int Cli::RunSetup() {
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(o_.name, c, status)) return status;
  // --setup overrides the default setup script's ProgID.
  const std::u16string progId = o_.setupProgId.empty() ? std::u16string(kDefaultSetupProgId) : U16(o_.setupProgId);
  ClassStore* store = Store();
  SetupDisplay display;
  // With --vnc, the setup's announcements are written straight to standard output and flushed, so
  // the operator sees them while the sheet waits.
  if (o_.vnc) {
    display.vncPort = *o_.vnc;
    display.announce = [this](const std::string& text) { out_ << text << std::flush; };
  }
  std::string message;
  // The save callback stores the edited class through the class store, so OK in the sheet stores
  // it.
  SetupOutcome outcome = RunClassSetup(
      c, progId, display,
      [store](const DocumentClass& edited, std::string* error) { return store->Save(edited, error); }, &message);
  // Applied and NothingChanged succeed; no display is bad input (exit 2); an unavailable script or
  // a failure gives exit 1.
  switch (outcome) {
    case SetupOutcome::Applied:
    case SetupOutcome::NothingChanged: out_ << message << "\n"; return kExitOk;
    case SetupOutcome::NoDisplay: err_ << "capture-host: " << message << "\n"; return kExitBadInput;
    case SetupOutcome::ScriptUnavailable:
    case SetupOutcome::Failed: break;
  }
  err_ << "capture-host: " << message << "\n";
  return kExitFailed;
}

// ---------------------------------------------------------------------------------------------------------------
// Release

// Keeps one line on the terminal up to date while documents are released.
class Progress final : public ReleaseObserver {
 public:
  // draw keeps a progress line on standard error; quiet leaves out the documents that were
  // released.
  Progress(std::ostream& out, std::ostream& err, bool draw, bool quiet)
      : out_(out), err_(err), draw_(draw), quiet_(quiet) {}
  void DocumentStarting(std::size_t position, std::size_t total) override {
    if (!draw_) return;
    // "\r\033[K" returns to the start of the line and clears it, so each document's progress
    // overwrites the previous one.
    err_ << "\r\033[K[" << position << "/" << total << "] releasing..." << std::flush;
  }
  void DocumentDone(const DocumentOutcome& d, std::size_t total) override {
    // The progress line is cleared before the document's result is printed on standard output.
    if (draw_) err_ << "\r\033[K" << std::flush;
    if (quiet_ && d.released) return;
    out_ << "  [" << d.position << "/" << total << "] " << PrintableText(d.label) << ": "
         << (d.released ? "released" : "NOT released") << "\n";
    for (const auto& m : d.messages) {
      std::string text = PrintableText(m), indented = "        ";
      // Carriage returns are dropped, and every line of a message is indented by eight spaces.
      for (char c : text) {
        if (c == '\r') continue;
        indented += c;
        if (c == '\n') indented += "        ";
      }
      out_ << indented << "\n";
    }
    if (!d.hostFailure.empty()) out_ << "        " << d.hostFailure << "\n";
    // A failed document always gets a line of explanation, even when neither the connector nor the
    // host said why.
    if (!d.released && d.messages.empty() && d.hostFailure.empty())
      out_ << "        (the connector sent no message; see the error log)\n";
    out_ << std::flush;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool draw_, quiet_;
};

int Cli::ReleaseDocuments(const DocumentClass& c, const Batch& batch, std::size_t total, const DocumentFeed& feed,
                          bool quiet, ReleaseReport* result) {
  std::string error;
  if (!PrepareHome()) return kExitFailed;
  // The connector lives in this apartment for the whole batch.
  ScopedApartment apartment;
  CComPtr<IKfxReleaseScript> script;
  if (FAILED(CreateReleaseScript(c.connectorProgId, &script, &error))) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  out_ << "Releasing " << total << " document" << (total == 1 ? "" : "s") << " of the class '" << U8(c.name)
       << "' from " << batch.file << "\n"
       << std::flush;
  LogFile errorLog = ErrorLog(), messageLog = MessageLog();
  Progress progress(out_, err_, env_.progress, quiet);
  ReleaseOptions options{&errorLog, &messageLog, &progress, false};
  ReleaseReport report;
  {
    // The release lives in its own block, so it is destroyed before the script is released and the
    // module freed.
    BatchRelease release(c, batch, total, script, options);
    std::string readError;
    // The feed reports why the batch could not be read to its end; the release records that, and
    // Finish returns it in the report.
    if (!feed(release, &readError)) release.ReadFailed(readError);
    report = release.Finish();
  }
  script.Release();
  CoFreeUnusedLibraries();  // the connector's module goes once nothing of it is in use

  // The connector's start and close failures, the read failure and the log-writing failure each
  // get their own line on standard error.
  if (!report.openFailure.empty()) err_ << "capture-host: the connector did not start: " << report.openFailure << "\n";
  if (!report.closeFailure.empty())
    err_ << "capture-host: the connector did not close: " << report.closeFailure << "\n";
  if (!report.readFailure.empty()) err_ << "capture-host: " << report.readFailure << "\n";
  if (!report.logWriteFailure.empty()) err_ << "capture-host: " << report.logWriteFailure << "\n";
  std::size_t released = report.Released();
  out_ << "Released " << released << " of " << total << " document" << (total == 1 ? "" : "s");
  if (released < total) out_ << "; " << total - released << " not released";
  out_ << ". Error log: " << errorLog.Path() << "\n";
  // Exit status 0 only when every document was released.
  bool all = report.AllReleased();
  if (result) *result = std::move(report);
  return all ? kExitOk : kExitFailed;
}

void Cli::DefineRelease(CLI::App& c) {
  c.add_option("BATCH", o_.file, "the batch file (- for standard input)")->required();
  c.add_option("--class", o_.className, "the document class that releases it (instead of the batch's)")
      ->type_name("NAME");
  c.add_flag("--quiet", o_.quiet, "print only the documents that were not released");
  c.add_flag("--again", o_.again, "release every document anew, also those released before");
  c.add_flag("--retry-interrupted", o_.retryInterrupted,
             "release the documents a stopped host had handed to the connector, without looking for them in the "
             "library");
  // 0 never stops the batch; CLI11 refuses negative values.
  c.add_option("--stop-after", o_.stopAfter,
               "stop the batch when this many documents in a row failed for the same cause (default 5; 0: never)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  c.add_option("--report", o_.report, "write every document's outcome to a file: JSON for FILE.json, else CSV")
      ->type_name("FILE");
}

int Cli::RunRelease() {
  // The batch is read document by document: a batch of any length is released with the memory of one document.
  BatchReader reader;
  std::string error, text;
  bool opened = false;
  // Standard input is read whole into text first, so only a named file is read one document at a
  // time.
  if (o_.file == "-") {
    opened = ReadInput("-", text, &error) && reader.OpenText(text, "(standard input)", &error);
  } else {
    opened = reader.Open(o_.file, &error);
  }
  if (!opened) {
    err_ << "capture-host: " << error << "\n";
    return kExitBadInput;
  }
  // --class overrides the class named in the batch file's header.
  std::string className = !o_.className.empty() ? o_.className : U8(reader.Header().documentClass);
  DocumentClass c;
  int status = kExitOk;
  if (!LoadClass(className, c, status)) return status;
  // The batch must fit the class before any document is handed to the connector.
  if (!reader.CheckAgainstClass(c, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitBadInput;
  }
  OutcomeStore* outcomes = Outcomes();
  if (!outcomes) return kExitFailed;
  ReleaseSettings settings;
  settings.quiet = o_.quiet;
  settings.again = o_.again;
  settings.retryInterrupted = o_.retryInterrupted;
  // The option's check keeps the value non-negative, so the cast preserves it.
  settings.stopAfter = static_cast<std::size_t>(o_.stopAfter);
  settings.reportPath = o_.report;
  settings.terminal = env_.progress;
  settings.command = "capture-host release " + o_.file;
  // ReleaseBatchFile takes over from here; the outcome store, the logs and the settings decide
  // which documents get released.
  return ReleaseBatchFile(c, reader, *outcomes, ErrorLog(), MessageLog(), settings, out_, err_);
}

void Cli::DefineBatches(CLI::App& c) { AddFormat(c); }

int Cli::RunBatches() {
  OutcomeStore* outcomes = Outcomes();
  if (!outcomes) return kExitFailed;
  std::vector<BatchRecord> batches;
  std::string error;
  if (!outcomes->Batches(batches, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  // The three states with a count of their own; any other document of the batch counts as not
  // released.
  const DocumentState states[] = {DocumentState::Released, DocumentState::Failed, DocumentState::Releasing};
  // A state missing from the counts is 0.
  auto count = [](const BatchRecord& b, DocumentState s) {
    auto it = b.counts.find(s);
    return it == b.counts.end() ? std::size_t{0} : it->second;
  };
  // Documents minus those in a known state, never below 0: 10 documents with 6 released, 1 failed
  // and 1 interrupted leave 2 not released.
  auto notReleased = [&](const BatchRecord& b) {
    std::size_t known = 0;
    for (DocumentState s : states) known += count(b, s);
    return b.documents > known ? b.documents - known : 0;
  };
  // The format is compared as text here; AddFormat has already limited it to the three names.
  if (o_.format == "json") {
    Json list = Json::array();
    for (const BatchRecord& b : batches) {
      Json j;
      j["batch"] = b.id;
      j["name"] = b.name;
      j["class"] = b.documentClass;
      j["file"] = b.file;
      j["documents"] = b.documents;
      // The names from StateName become the JSON keys of the counts.
      for (DocumentState st : states) j[StateName(st)] = count(b, st);
      j["not released"] = notReleased(b);
      j["first release"] = b.firstRelease;
      j["last release"] = b.lastRelease;
      list.push_back(std::move(j));
    }
    out_ << Dump(list);
    return kExitOk;
  }
  if (o_.format == "csv") {
    out_ << CsvLine({"batch", "name", "class", "file", "documents", "released", "failed", "interrupted", "not released",
                     "first release", "last release"});
    for (const BatchRecord& b : batches)
      out_ << CsvLine({std::to_string(b.id), b.name, b.documentClass, b.file, std::to_string(b.documents),
                       std::to_string(count(b, DocumentState::Released)),
                       std::to_string(count(b, DocumentState::Failed)),
                       std::to_string(count(b, DocumentState::Releasing)), std::to_string(notReleased(b)),
                       b.firstRelease, b.lastRelease});
    return kExitOk;
  }
  if (batches.empty()) out_ << "No batch has been released with " << outcomes->Path() << "\n";
  for (const BatchRecord& b : batches) {
    out_ << b.id << "  " << (b.name.empty() ? "(no name)" : "'" + b.name + "'") << "  class '" << b.documentClass
         << "'  " << b.documents << " documents: " << count(b, DocumentState::Released) << " released, "
         << count(b, DocumentState::Failed) << " failed, " << count(b, DocumentState::Releasing) << " interrupted, "
         << notReleased(b) << " not released\n     " << b.file << "  (last released " << b.lastRelease << ")\n";
  }
  return kExitOk;
}

void Cli::DefineBatchShow(CLI::App& c) {
  c.add_option("BATCH", o_.name, "the batch: its number in 'batches', its name, or the file it was released from")
      ->required();
  c.add_option("--state", o_.state, "only the documents released, failed or interrupted")
      ->check(CLI::IsMember({"released", "failed", "interrupted"}));
  AddFormat(c);
}

int Cli::RunBatchShow() {
  OutcomeStore* outcomes = Outcomes();
  if (!outcomes) return kExitFailed;
  std::string error;
  // The key is a batch's number or its name; an error is kept apart from "not found".
  std::optional<BatchRecord> batch = outcomes->FindByKey(o_.name, &error);
  std::error_code ec;
  // Only when the key found nothing, without an error, and names an existing file does the lookup
  // turn to the batches released from that file.
  if (!batch && error.empty() && fs::is_regular_file(o_.name, ec)) {
    // The file an operator released names its batch too: the newest release from that file.
    const fs::path wanted = fs::absolute(o_.name, ec).lexically_normal();
    std::vector<BatchRecord> all;
    if (outcomes->Batches(all, &error)) {
      // The first match, in the order Batches returns them, is taken.
      for (const BatchRecord& b : all)
        if (fs::path(b.file).lexically_normal() == wanted) {
          batch = b;
          break;
        }
    }
  }
  if (!batch) {
    if (!error.empty()) {
      err_ << "capture-host: " << error << "\n";
      return kExitFailed;
    }
    err_ << "capture-host: there is no batch '" << o_.name << "' in " << outcomes->Path()
         << " (see 'capture-host batches')\n";
    return kExitBadInput;
  }
  // Keyed by identity; the documents are sorted by position below for printing.
  std::map<std::string, DocumentRecord> documents;
  if (!outcomes->Documents(batch->id, documents, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  std::vector<const DocumentRecord*> ordered;
  // --state filters by state name: released, failed or interrupted.
  for (const auto& [identity, d] : documents)
    if (o_.state.empty() || o_.state == StateName(d.state)) ordered.push_back(&d);
  std::sort(ordered.begin(), ordered.end(),
            [](const DocumentRecord* a, const DocumentRecord* b) { return a->position < b->position; });
  if (o_.format == "json") {
    Json list = Json::array();
    for (const DocumentRecord* d : ordered) {
      Json j;
      j["position"] = d->position;
      j["document"] = d->label;
      j["identity"] = d->identity;
      j["outcome"] = StateName(d->state);
      j["time"] = d->time;
      j["attempts"] = d->attempts;
      j["reports"] = d->reports;
      list.push_back(std::move(j));
    }
    out_ << Dump(list);
    return kExitOk;
  }
  if (o_.format == "csv") {
    out_ << CsvLine({"position", "document", "identity", "outcome", "time", "attempts", "reports"});
    for (const DocumentRecord* d : ordered)
      out_ << CsvLine({std::to_string(d->position), d->label, d->identity, StateName(d->state), d->time,
                       std::to_string(d->attempts), d->reports});
    return kExitOk;
  }
  out_ << "Batch " << batch->id << (batch->name.empty() ? "" : " '" + batch->name + "'") << " of the class '"
       << batch->documentClass << "' from " << batch->file << ": " << batch->documents << " documents\n";
  for (const DocumentRecord* d : ordered) {
    out_ << "  [" << d->position << "] " << d->label << ": " << StateName(d->state) << " " << d->time
         << (d->attempts > 1 ? " (" + std::to_string(d->attempts) + " attempts)" : "") << "\n";
    // Reports are printed for every failed document, and for any other document that has some,
    // with every line indented by eight spaces.
    if (d->state == DocumentState::Failed || !d->reports.empty()) {
      std::string indented = "        ";
      for (char ch : d->reports) {
        indented += ch;
        if (ch == '\n') indented += "        ";
      }
      out_ << indented << "\n";
    }
  }
  // Documents that the store knows nothing of never reached the connector; this note is left out
  // when --state filters.
  if (documents.size() < batch->documents && o_.state.empty())
    out_ << "  " << batch->documents - documents.size() << " documents were never handed to the connector\n";
  return kExitOk;
}

void Cli::DefineLog(CLI::App& c) {
  c.add_flag("--messages", o_.messages, "the release messages instead of the error log");
  c.add_flag("--clear", o_.clear, "empty both");
}

int Cli::RunLog() {
  std::string error;
  // --clear empties both logs and ignores --messages; it stops at the first log that cannot be
  // cleared.
  if (o_.clear) {
    for (const LogFile& f : {ErrorLog(), MessageLog()})
      if (!f.Clear(&error)) {
        err_ << "capture-host: " << error << "\n";
        return kExitFailed;
      }
    out_ << "Cleared the error log and the release messages\n";
    return kExitOk;
  }
  LogFile file = o_.messages ? MessageLog() : ErrorLog();
  std::string text;
  if (!file.Read(text, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitFailed;
  }
  // An empty log prints its path with the note, followed by nothing.
  if (text.empty()) out_ << file.Path() << " is empty\n";
  out_ << text;
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------------------------
// ECM library

void Cli::DefineEcmInit(CLI::App& c) {
  c.add_option("--server", o_.server, "a folder, sqlite:DIR (made when missing), or odbc:DSN / odbc:KEY=VALUE;...")
      ->type_name("SERVER")
      ->required();
  c.add_option("--library", o_.library, "the library's name")->type_name("LIB")->required();
  c.add_option("--user", o_.user, "the user name to sign on with (ODBC)")->type_name("TEXT");
  c.add_option("--password", o_.password, "its password (ODBC)")->type_name("TEXT");
  c.add_option("--grant", o_.grant, "a role that may then read and insert (PostgreSQL)")->type_name("ROLE");
}

int Cli::RunEcmInit() {
  const std::string& server = o_.server;
  const std::string& library = o_.library;
  ServerKind kind = ClassifyServer(server);
  // A path names a folder to make; a bare name that is no folder would be an IBM i host.
  if (kind == ServerKind::IbmI && server.find('/') != std::string::npos) kind = ServerKind::Embedded;
  switch (kind) {
    case ServerKind::IbmI:
      // A bare name that is no folder cannot be created here; the message lists the ways that do
      // work.
      throw UsageError{"'" + server + "' is neither a folder nor a data source. An embedded library: sqlite:" + server +
                       " or ./" + server +
                       " (the folder is made); PostgreSQL: odbc:DSN or odbc:KEY=VALUE;...; an IBM i "
                       "library is made by its administrator from 'capture-host ecm-ddl --dialect db2i " +
                       (library.empty() ? std::string("LIB") : library) + "'"};
    case ServerKind::Embedded: {
      if (!o_.grant.empty()) throw UsageError{"--grant is for PostgreSQL; an embedded library has no users"};
      std::string message;
      switch (CreateSqliteLibrary(EmbeddedFolder(server), library, &message)) {
        case CreateLibraryResult::Created:
          // The first letter of the message is capitalized, because the message starts the printed
          // line.
          message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
          out_ << message << "\n";
          return kExitOk;
        case CreateLibraryResult::AlreadyExists:
          err_ << "capture-host: not created: " << message << "\n";
          return kExitFailed;
        // An invalid name is bad input, exit status 2.
        case CreateLibraryResult::InvalidName: throw UsageError{message};
        case CreateLibraryResult::Failed: break;
      }
      err_ << "capture-host: " << message << "\n";
      return kExitFailed;
    }
    // Only an ODBC server goes on to the PostgreSQL part below.
    case ServerKind::Odbc: break;
  }
  // The name is checked by the PostgreSQL rules, because it goes into the statements unquoted, as
  // the schema and table qualifier.
  if (!IsValidLibraryName(library, SqlDialect::PostgreSQL))
    throw UsageError{"'" + library +
                     "' is not a valid library name (letters, digits, _ and $, not starting with a "
                     "digit or $)"};
  std::string grantee;
  // The role is written as a quoted identifier, so each double quote in it is doubled: a"b becomes
  // "a""b" inside the quotes.
  for (char ch : o_.grant) grantee += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  EcmDatabase db;
  std::string error;
  const std::string where = ServerForMessages(server);
  if (!db.Open(server, o_.user, o_.password, &error)) {
    err_ << "capture-host: cannot sign on to " << where << ": " << error << "\n";
    return kExitFailed;
  }
  // The schema's own name is folded to lower case, as PostgreSQL folds an unquoted name.
  std::string lower = library;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  bool schemaExisted = false;
  // The lookup doubles as a probe: a server without pg_catalog fails it, and ecm-init stops before
  // creating anything.
  if (!db.Query(
          "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname = '" + lower + "'", nullptr,
          [&](const FieldValues&) {
            // Any row means that the schema exists; returning false stops reading after it.
            schemaExisted = true;
            return false;
          },
          &error)) {
    err_ << "capture-host: ecm-init makes libraries on PostgreSQL; " << where
         << " did not answer as PostgreSQL does: " << error << "\n";
    return kExitFailed;
  }
  // A zero-row select that succeeds means the table exists, so nothing is created over an existing
  // library's table. A failing select is the normal case and is not reported.
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) {
    const std::string table = library + "." + U8(EcmTableName(t));
    if (db.Query(
            "SELECT * FROM " + table + " WHERE 1=0", nullptr, [](const FieldValues&) { return false; }, nullptr)) {
      err_ << "capture-host: not created: the library " << library << " already has the table " << table << " in "
           << where << "\n";
      return kExitFailed;
    }
  }
  // The grants come after the create statements, so they apply to tables that already exist.
  std::vector<std::string> statements = EcmCreateStatements(SqlDialect::PostgreSQL, library);
  if (!grantee.empty()) {
    statements.push_back("GRANT USAGE ON SCHEMA " + library + " TO \"" + grantee + "\"");
    for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t)
      statements.push_back("GRANT SELECT, INSERT ON " + library + "." + U8(EcmTableName(t)) + " TO \"" + grantee +
                           "\"");
  }
  std::vector<std::string> made;
  for (const std::string& statement : statements) {
    if (db.Execute(statement, &error)) {
      // "CREATE TABLE " is 13 characters long, so the name runs from position 13 to the next
      // space: "CREATE TABLE lib.TPEC (" gives "lib.TPEC". Only tables recorded here are dropped
      // on a failure.
      if (statement.rfind("CREATE TABLE ", 0) == 0) made.push_back(statement.substr(13, statement.find(' ', 13) - 13));
      continue;
    }
    // Nothing half-made stays behind.
    for (auto it = made.rbegin(); it != made.rend(); ++it) db.Execute("DROP TABLE " + *it, nullptr);
    // The schema is dropped only when this run created it; the results of the clean-up statements
    // are not checked.
    if (!schemaExisted) db.Execute("DROP SCHEMA " + library, nullptr);
    err_ << "capture-host: cannot create the library " << library << " in " << where << ": " << error << "\n";
    return kExitFailed;
  }
  out_ << "Created the library " << library << " with the tables TPEC, TBHB, TBSB and TBLB in " << where
       << (grantee.empty() ? "" : "; " + o_.grant + " may read and insert") << "\n";
  return kExitOk;
}

bool Cli::ResolveTarget(Target& target, int& status) {
  // Command-line values come first; a --class fills only those left empty.
  target.server = o_.server;
  target.library = o_.library;
  target.user = o_.user;
  target.password = o_.password;
  if (!o_.className.empty()) {
    DocumentClass c;
    if (!LoadClass(o_.className, c, status)) return false;
    if (target.server.empty()) target.server = U8(c.serverName);
    // When several serverAPILibrary properties exist, the last one wins.
    if (target.library.empty())
      for (const auto& prop : c.customProperties)
        if (prop.name == kLibraryProperty) target.library = U8(prop.value);
    if (target.user.empty()) target.user = U8(c.userName);
    if (target.password.empty()) target.password = U8(c.password);
  }
  // Both the server and the library must come from somewhere; a missing one is bad input.
  if (target.server.empty() || target.library.empty())
    throw UsageError{commandName_ + " needs --server SERVER and --library LIB, or a --class that names them"};
  // The name is checked before it goes into any statement.
  if (!IsValidLibraryName(target.library)) throw UsageError{"'" + target.library + "' is not a valid library name"};
  return true;
}

void Cli::DefineEcmShow(CLI::App& c) {
  c.add_option("--server", o_.server, "a folder, sqlite:DIR, odbc:..., or an IBM i host")->type_name("SERVER");
  c.add_option("--library", o_.library, "the library")->type_name("LIB");
  c.add_option("--class", o_.className, "take server, library, user and password from a class")->type_name("NAME");
  c.add_option("--user", o_.user, "the user name to sign on with")->type_name("TEXT");
  c.add_option("--password", o_.password, "its password")->type_name("TEXT");
  c.add_option("--table", o_.table, "only TPEC, TBHB, TBSB or TBLB")->type_name("TABLE");
  c.add_option("--where", o_.where,
               "only the documents whose COLUMN holds VALUE, for example BHINV=RE-2024-08841 (every table shows the "
               "records of those documents)")
      ->type_name("COLUMN=VALUE");
  c.add_option("--limit", o_.limit, "at most N rows of each table")->type_name("N")->check(CLI::PositiveNumber);
  AddFormat(c);
}

int Cli::RunEcmShow() {
  Target target;
  int status = kExitOk;
  if (!ResolveTarget(target, status)) return status;
  return ShowLibrary(target);
}

int Cli::ShowLibrary(const Target& target) {
  const Format format = kFormats.at(o_.format);
  LONG only = -1;
  if (!o_.table.empty() && (only = TableIndex(o_.table)) < 0)
    throw UsageError{"there is no ECM table '" + o_.table + "' (TPEC, TBHB, TBSB or TBLB)"};
  // CSV has a single header, so it can hold one table only.
  if (format == Format::Csv && only < 0) throw UsageError{"CSV holds one table: add --table TPEC|TBHB|TBSB|TBLB"};
  // The filter: a column of one of the tables, and the value it must hold.
  std::string filter;
  if (!o_.where.empty()) {
    auto eq = o_.where.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError{"--where takes COLUMN=VALUE, not '" + o_.where + "'"};
    // Upper-cased and stripped of any table prefix, so "tbhb.bhinv=X" looks for BHINV.
    std::string column = Upper(o_.where.substr(0, eq));
    const std::string value = o_.where.substr(eq + 1);
    if (auto dot = column.find('.'); dot != std::string::npos) column = column.substr(dot + 1);
    LONG owner = -1;
    // The first table, in TPEC to TBLB order, that has the column owns it.
    for (LONG t = ECM_TPEC; t <= ECM_TBLB && owner < 0; ++t)
      for (const EcmColumn& c : EcmTableColumns(t))
        if (c.name == column) owner = t;
    if (owner < 0) throw UsageError{"'" + column + "' is no column of the ECM tables (see capture-host columns)"};
    // The filter selects the document keys from the owning table; each table then keeps the rows
    // whose own key column is among them. With BHINV=X, TPEC's query gets "WHERE PEGUI IN (SELECT
    // BHGUI FROM LIB.TBHB WHERE BHINV = ...)", with the value quoted by SqlTextLiteral.
    filter = " IN (SELECT " + std::string(KeyColumn(owner)) + " FROM " + target.library + "." +
             U8(EcmTableName(owner)) + " WHERE " + column + " = " + SqlTextLiteral(value) + ")";
  }
  ServerKind kind = ClassifyServer(target.server);
  // A path names a folder; only a bare name can be an IBM i host.
  if (kind == ServerKind::IbmI && target.server.find('/') != std::string::npos) kind = ServerKind::Embedded;
  if (kind == ServerKind::Embedded) {
    // The message names the expected path, while the search below may find the file under another
    // letter case.
    const std::string path = SqliteLibraryPath(EmbeddedFolder(target.server), target.library);
    // Library names are not case-sensitive, as on the IBM i: the provider finds ECMLIB.db for "ecmlib" too.
    if (ado::sqlite::FindLibraryFile(EmbeddedFolder(target.server), Utf8ToUtf16(target.library)).empty()) {
      err_ << "capture-host: there is no library " << target.library << " at " << path
           << " (create it with ecm-init)\n";
      return kExitFailed;
    }
  }
  EcmDatabase db;
  std::string error;
  const std::string where = ServerForMessages(target.server);
  if (!db.Open(target.server, target.user, target.password, &error)) {
    err_ << "capture-host: cannot sign on to " << where << ": " << error << "\n";
    return kExitFailed;
  }
  int status = kExitOk;
  Json tables = Json::object();
  if (format == Format::Text) out_ << "Library " << target.library << " (" << where << ")\n";
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) {
    if (only >= 0 && t != only) continue;
    const std::string table = U8(EcmTableName(t));
    std::string sql = "SELECT * FROM " + target.library + "." + table;
    if (!filter.empty()) sql += " WHERE " + std::string(KeyColumn(t)) + filter;
    // TBLB's rows are also ordered by BLINL after the document key.
    sql += " ORDER BY " + std::string(KeyColumn(t)) + (t == ECM_TBLB ? ", BLINL" : "");
    // The embedded library takes LIMIT; every other server gets FETCH FIRST ... ROWS ONLY.
    if (o_.limit)
      sql += kind == ServerKind::Embedded ? " LIMIT " + std::to_string(*o_.limit)
                                          : " FETCH FIRST " + std::to_string(*o_.limit) + " ROWS ONLY";
    std::vector<FieldInfo> fields;
    std::vector<FieldValues> rows;
    // A table that cannot be read is reported and skipped while the others are still shown, and
    // the exit status becomes 1.
    if (!db.Query(
            sql, &fields,
            [&](const FieldValues& values) {
              rows.push_back(values);
              return true;
            },
            &error)) {
      err_ << "capture-host: " << target.library << "." << table << ": " << error << "\n";
      status = kExitFailed;
      continue;
    }
    switch (format) {
      case Format::Text:
        out_ << table << ": " << rows.size() << " row" << (rows.size() == 1 ? "" : "s") << "\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
          std::string line;
          // Null and empty values are left out of the text line; each value shown appears as
          // COLUMN=value with the column name upper-cased.
          for (std::size_t col = 0; col < fields.size(); ++col)
            if (rows[i][col] && !rows[i][col]->empty())
              line += (line.empty() ? "" : " ") + Upper(fields[col].name) + "=" + *rows[i][col];
          out_ << "  " << i + 1 << ": " << line << "\n";
        }
        break;
      case Format::Csv: {
        std::vector<std::string> header;
        for (const FieldInfo& f : fields) header.push_back(Upper(f.name));
        out_ << CsvLine(header);
        for (const FieldValues& row : rows) {
          std::vector<std::string> line;
          // A null value becomes an empty CSV field, so CSV cannot tell null from empty.
          for (const auto& v : row) line.push_back(v.value_or(""));
          out_ << CsvLine(line);
        }
        break;
      }
      case Format::Json: {
        Json list = Json::array();
        for (const FieldValues& row : rows) {
          Json object = Json::object();
          // JSON keeps null values as null.
          for (std::size_t col = 0; col < fields.size(); ++col)
            object[Upper(fields[col].name)] = row[col] ? Json(*row[col]) : Json();
          list.push_back(std::move(object));
        }
        tables[table] = std::move(list);
        break;
      }
    }
  }
  // JSON output is a single object printed after all tables, with the tables keyed by name.
  if (format == Format::Json) out_ << Dump(Json{{"library", target.library}, {"server", where}, {"tables", tables}});
  return status;
}

void Cli::DefineEcmDdl(CLI::App& c) {
  c.add_option("LIB", o_.library, "the library")->required();
  c.add_option("--dialect", o_.dialect, "sqlite, postgresql or db2i (DB2 for i)")
      ->required()
      ->check(CLI::IsMember({"sqlite", "postgresql", "db2i"}));
}

int Cli::RunEcmDdl() {
  // The --dialect check lets only these three names through, so the last branch is db2i.
  const SqlDialect dialect = o_.dialect == "sqlite"       ? SqlDialect::SQLite
                             : o_.dialect == "postgresql" ? SqlDialect::PostgreSQL
                                                          : SqlDialect::Db2i;
  std::vector<std::string> statements = EcmCreateStatements(dialect, o_.library);
  // An empty list of statements is how EcmCreateStatements refuses the library name.
  if (statements.empty()) throw UsageError{"'" + o_.library + "' is not a valid library name for " + o_.dialect};
  // Each statement ends with a semicolon and a newline, so the output can be fed to a SQL client.
  for (const std::string& statement : statements) out_ << statement << ";\n";
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------------------------
// The demonstration and help

void Cli::DefineDemo(CLI::App& c) {
  c.add_option("--examples", o_.examples, "the folder with invoice-class.json and invoice-batch.json")
      ->type_name("DIR");
  c.add_option("--module", o_.module, "the connector module (default: the one installed with this host)")
      ->type_name("FILE");
}

int Cli::RunDemo() {
  // The folder from --examples, else the one installed with the host.
  const fs::path examples = !o_.examples.empty() ? fs::path(o_.examples) : fs::path(env_.examplesDirectory);
  const fs::path classFile = examples / "invoice-class.json", batchFile = examples / "invoice-batch.json";
  DocumentClass c;
  Batch batch;
  std::string error;
  // Both files are read completely before anything of the demo is removed or created.
  if (!ReadClassFile(classFile.string(), c, &error) || !ReadBatchFile(batchFile.string(), batch, &error)) {
    err_ << "capture-host: " << error << "\n";
    return kExitBadInput;
  }
  // The demo keeps everything of its own in one folder of the home, made afresh each time.
  home_ = home_ / "demo";
  const fs::path ecm = home_ / "ecm", scans = home_ / "scans";
  const std::string library = "DEMOLIB";
  std::error_code ec;
  // The class store with its write-ahead log files and both logs are removed, so the demo starts
  // from nothing; remove errors are ignored, since the files may not exist.
  for (const char* name : {"classes.db", "classes.db-wal", "classes.db-shm", "error.log", "messages.log"})
    fs::remove(home_ / name, ec);
  // Removes the demo library's database files, so CreateSqliteLibrary below finds no library of
  // that name.
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) fs::remove(ecm / (library + suffix), ec);
  fs::remove_all(scans, ec);
  if (!PrepareHome()) return kExitFailed;

  // The connector comes from the registry as always; a home where it is not registered yet gets the module
  // installed with the host registered first.
  const std::string module = !o_.module.empty() ? o_.module : env_.defaultModule;
  CLSID clsid{};
  // Registers when --module names a module, or when the class's connector ProgID does not resolve
  // and a default module exists; otherwise the registry is left as it is.
  if (!module.empty() && (!o_.module.empty() || FAILED(ResolveProgId(c.connectorProgId, &clsid)))) {
    std::string message;
    if (FAILED(RegisterServerModule(module, &message))) {
      err_ << "capture-host: registering " << module << " failed: " << message << "\n";
      return kExitFailed;
    }
    out_ << "== 0. Registered the connector module " << fs::absolute(module).string() << "\n\n";
  }

  out_ << "== 1. An embedded ECM library\n";
  std::string message;
  // Any result but Created stops the demo, including a library that already exists.
  if (CreateSqliteLibrary(ecm.string(), library, &message) != CreateLibraryResult::Created) {
    err_ << "capture-host: " << message << "\n";
    return kExitFailed;
  }
  out_ << message << "\n\n";

  out_ << "== 2. The document class '" << U8(c.name) << "' from " << classFile.string() << "\n";
  // The class file's server is replaced by the demo's own embedded library folder.
  c.serverName = U16("sqlite:" + ecm.string());
  bool hasLibrary = false;
  // Sets every serverAPILibrary property to the demo library, and adds one when there was none.
  for (auto& prop : c.customProperties)
    if (prop.name == kLibraryProperty) {
      prop.value = U16(library);
      hasLibrary = true;
    }
  if (!hasLibrary) c.customProperties.push_back({kLibraryProperty, U16(library)});
  if (!SaveClass(c)) return kExitFailed;
  out_ << c.indexFields.size() << " index fields, " << c.links.size() << " links; server " << U8(c.serverName)
       << ", library " << library << "\n\n";

  // The original files the batch names, so the connector can find them.
  fs::create_directories(scans, ec);
  // OriginalFolder now names the scans folder, whatever the batch file said.
  batch.batchFields[u"OriginalFolder"] = U16(scans.string());
  const std::u16string ext =
      batch.batchFields.count(u"OriginalFileNameExt") ? batch.batchFields[u"OriginalFileNameExt"] : u"";
  for (const BatchDocument& d : batch.documents) {
    if (d.originalFileName.empty()) continue;
    fs::path file = scans / fs::path(U8(d.originalFileName)).filename();
    // The batch's extension replaces each file's own, with a dot added when it has none:
    // "scan1.tif" with "pdf" becomes scan1.pdf.
    if (!ext.empty()) file.replace_extension(U8(ext[0] == u'.' ? ext : u"." + ext));
    // Only the file's existence matters here, so it is written empty.
    std::ofstream(file) << "";
  }

  out_ << "== 3. Release of " << batchFile.string() << "\n";
  ReleaseReport report;
  int status = kExitBadInput;
  // A batch that does not fit the class is reported, and the tables are still shown afterwards.
  if (!CheckBatchAgainstClass(batch, c, &error)) {
    err_ << "capture-host: " << error << "\n";
  } else {
    status = ReleaseDocuments(
        c, batch, batch.documents.size(),
        [&](BatchRelease& release, std::string*) {
          // The whole batch is in memory, so the feed hands over every document and never fails.
          for (const BatchDocument& d : batch.documents) release.Release(d);
          return true;
        },
        false, &report);
  }
  out_ << "\n== 4. The ECM tables now\n";
  // ShowLibrary reads o_.format, which the demo has no option for, so it is set here to print the
  // tables as text.
  o_.format = "text";
  // The tables are shown even when the release failed; ShowLibrary's own status is not used.
  ShowLibrary(Target{U8(c.serverName), library, {}, {}});
  out_ << "\nEverything of the demo is in " << home_.string() << "\n";
  if (status == kExitBadInput) return status;
  // The sample batch has a document the database refuses: the demo has worked when the others got through.
  return report.Released() > 0 ? kExitOk : kExitFailed;
}

void Cli::DefineHelp(CLI::App& c) { c.add_option("COMMAND", o_.name, "the command"); }

int Cli::RunHelp() {
  if (!o_.name.empty()) {
    std::vector<std::string> names;
    for (const Command& command : Commands()) names.push_back(command.name);
    // An unknown name is refused here, with a hint, instead of being left to the inner parse.
    if (std::find(names.begin(), names.end(), o_.name) == names.end()) {
      std::string hint = ClosestName(o_.name, names);
      return UsageFailure(
          "", "unknown command '" + o_.name + "'" + (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
    }
  }
  // The first element stands for the program name, which Run drops before parsing.
  std::vector<std::string> args = {"capture-host"};
  if (!o_.name.empty()) args.push_back(o_.name);
  args.push_back("--help");
  // A fresh Cli, so the inner parse starts from default options; its --help makes CLI11 print the
  // chosen command's help, or the program's.
  Cli inner(env_);
  return inner.Run(args);
}

}  // namespace

// Runs one command line, where args[0] is the program name, and returns 0, 1 or 2 as the footer
// describes.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& environment) {
  Cli cli(environment);
  return cli.Run(args);
}

}  // namespace capture
