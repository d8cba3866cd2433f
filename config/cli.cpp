// config/cli: --help, --version, --show, --set, the password, senders and
// nicknames for scripts.
#include "config/cli.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/connection_string.h"
#include "common/files.h"
#include "common/gateway_config.h"
#include "common/text.h"
#include "config/config_fields.h"
#include "config/config_globals.h"
#include "config/locate.h"
#include "config/nicknames.h"
#include "config/senders.h"
#include "formats/allow_list.h"
#include "formats/connection_words.h"
#include "platform/dos/dos.h"

namespace config {

// The names and limits quoted here are plain text. The checks use their own constants, such as
// kNicknameMax and kFullNameMax, or literals, so a changed limit needs a matching change in this
// text.
const char kConfigUsage[] =
    "Usage: pnconfig [OPTION]...\n"
    "Parcelon for MCI Mail: the Configuration program of the gateway.\n"
    "\n"
    "Without options it runs full-screen in a terminal: the gateway settings\n"
    "(MCI.DEF, F5 for the connection string MCI.STR), the authorised senders\n"
    "(ALLOW.USR) and the nickname address book.  F1 shows help on every screen.\n"
    "\n"
    "Options for scripts (no screen; the same checks and files as the screens;\n"
    "a change is told in one line on standard output, a mistake on standard\n"
    "error):\n"
    "  --show                    print the settings (the password masked)\n"
    "  --set NAME=VALUE          change a setting; may be given several times.\n"
    "                            NAME: modem-port (COM1-COM4), baud-rate (1200,\n"
    "                            2400, 4800, 9600, 14400, 19200, 38400, 57600),\n"
    "                            dialing-prefix, number, rems-name, login-name,\n"
    "                            init-string, mnp (AUTO, OFF, ON or empty), poll\n"
    "                            (minutes, above 0), smf-version (70 or 71),\n"
    "                            connection-string (empty deletes MCI.STR).\n"
    "                            An empty number takes MCI Mail's access number\n"
    "                            for the speed; an empty rems-name the login name.\n"
    "  --password-stdin          set the MCI password from the first line of\n"
    "                            standard input (never from the command line)\n"
    "  --password-file FILE      set it from the first line of FILE\n"
    "  --list-senders            print the authorised senders, one a line\n"
    "  --add-sender ENTRY        add an entry (\"user[.app] @ host\"; the local\n"
    "                            workgroup when the host is missing)\n"
    "  --remove-sender ENTRY     remove an entry (the last one removes ALLOW.USR,\n"
    "                            and everyone may send)\n"
    "  --list-nicknames          print the nicknames as the editor lists them\n"
    "  --add-nickname NICK [--full-name TEXT] [--mci-address ADDRESS]\n"
    "                            add a nickname, as the nickname form does: the\n"
    "                            name is required (at most 8 characters, in\n"
    "                            capitals, not yet known to MHS as a user or\n"
    "                            other name); the full name (at most 24\n"
    "                            characters) and the MCI Mail address (at most\n"
    "                            198) may stay empty.  The book gets\n"
    "                            \"NICK @ GATEWAY {ADDRESS}\"\n"
    "  --remove-nickname NICK    remove a nickname\n"
    "  -q, --quiet               print nothing on success (a change is otherwise\n"
    "                            told in one line)\n"
    "  -h, --help                show this text\n"
    "  -V, --version             show the version\n"
    "\n"
    "Environment: MV (the directory that holds MHS\\MAIL; always required), MAIL\n"
    "(the MHS mail directory itself, used instead of MV\\MHS\\MAIL when set),\n"
    "COLOR=MONO (monochrome screen), PNMCI_DRIVES and PNMCI_NETWORK (DOS drives\n"
    "and servers over host folders).\n"
    "\n"
    "Exit status: 0 done; 1 a value was refused, a start-up check failed, or a\n"
    "file could not be written, or could not be read whole (then nothing is\n"
    "changed); 2 wrong usage; 3 started without options and\n"
    "without a terminal; 255 no gateway is installed.  The full-screen program\n"
    "exits with 0, also after a start-up message, and 255 when no gateway is\n"
    "installed.\n";

namespace {

// kSettings stands for --set and for both password options, which is what lets them be combined in
// one run. kNone means that no action option has been seen yet.
enum class Action {
  kNone, kShow, kSettings, kListSenders, kAddSender, kRemoveSender,
  kListNicknames, kAddNickname, kRemoveNickname,
};

// What ParseOptions collects for the action routines. It holds only where the password is to be
// read from, not the password itself. Values are stored as typed; the action that uses them checks
// them.
struct Options {
  Action action = Action::kNone;
  // Name and value pairs in command line order. Settings applies them in that order, so when a
  // name is given twice the later value wins.
  std::vector<std::pair<std::string, std::string>> sets;
  bool password_stdin = false;
  std::string password_file;
  // Kept apart from the file name, so that --password-file with an empty name still counts as
  // given.
  bool password_from_file = false;
  std::string argument;  // sender entry or nickname
  std::string full_name, mci_address;
  // These record that the option was present, even with an empty value, so ParseOptions can refuse
  // it beside any action other than --add-nickname.
  bool have_full_name = false, have_mci_address = false;
  bool quiet = false;  // -q: no line of what changed
};

// The streams handed to ConfigCommandLine. Results go to out and mistakes to err; the routines
// here do not close them.
struct Streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

// Returns the exit status for a refused value, so a caller can either return the call directly or
// store it in its status and let the later steps be skipped.
int Refuse(const Streams& io, const std::string& message) {
  std::fprintf(io.err, "pnconfig: %s\n", message.c_str());
  return 1;
}

// A file that exists but could not be read whole: no option writes it, or
// writes anything else, after that.
int RefuseUnreadable(const Streams& io, const std::string& path, unsigned error) {
  return Refuse(io, ReadErrorText(path) + " (DOS error " + std::to_string(error) + "); nothing was changed");
}

int UsageError(const Streams& io, const std::string& message) {
  return common::cli::UsageError({"pnconfig", "", io.err}, message);
}

// Bytes the screens let a person type: 20h-FFh without 7Fh (the line editor
// of the connection string: 20h-7Eh).
bool TypeableText(const std::string& text, bool ascii_only) {
  // The loop variable is unsigned so that bytes 80h-FFh compare as 128-255; as signed values they
  // would be below 0x20 and be refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
    if (ascii_only && c > 0x7E) return false;
  }
  return true;
}

void TrimBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Wipes a text that held the password.
void Wipe(std::string& text) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores as useless. The
  // loop must come before clear(), after which size() is 0.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// The first line of a stream, without its line end.  False when nothing could be read.
bool ReadFirstLine(std::FILE* in, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    // Set before the line end is tested, so an empty first line counts as read and gives an empty
    // text; only a stream that ends at once gives false.
    any = true;
    if (c == '\n' || c == '\r') break;
    // Characters beyond 1024 are still read up to the line end but not kept, so endless input
    // cannot make the text grow without bound.
    if (line->size() < 1024) *line += static_cast<char>(c);
  }
  return any;
}

// The first line of a file read through the DOS layer.  The file is the one
// the person named, so a symbolic link there is followed.
bool ReadFirstLineOfFile(const std::string& given, std::string* line) {
  line->clear();
  std::string path;
  // A path that cannot be turned into a DOS path is tried as it was given, which lets the person
  // name the file either way.
  if (dos::HostPathToDos(given, path) != dos::kOk) path = given;
  common::HandleOwner file;
  if (dos::OpenGiven(path.c_str(), dos::kModeReadShared, file.Out()) != dos::kOk) return false;
  char block[1024];
  std::size_t got = 0;
  if (dos::Read(file.Get(), block, sizeof block, &got) != dos::kOk) return false;
  // Only the first block is looked at, so the line is at most 1024 bytes long. A successful read
  // of 0 bytes gives an empty line and true, whereas ReadFirstLine returns false at an immediate
  // end.
  for (std::size_t i = 0; i < got && block[i] != '\n' && block[i] != '\r'; ++i) *line += block[i];
  // The block held the password, so it is zeroed before the stack space is given up.
  volatile char* p = block;
  for (std::size_t i = 0; i < sizeof block; ++i) p[i] = 0;
  return true;
}

// The long options; the short ones are -q, -h and -V.
enum OptionCode {
  // Starts at 256, above every character code, so a long option can never be confused with the
  // letters q, h and V in the same switch.
  kOptShow = 256, kOptSet, kOptPasswordStdin, kOptPasswordFile, kOptListSenders, kOptAddSender,
  kOptRemoveSender, kOptListNicknames, kOptAddNickname, kOptRemoveNickname, kOptFullName,
  kOptMciAddress,
};

// The quiet, help and version entries return their short letters, so one case serves both
// spellings. The zeroed last entry marks the end of the table and must stay last.
const option kLongOptions[] = {
    {"show", no_argument, nullptr, kOptShow},
    {"set", required_argument, nullptr, kOptSet},
    {"password-stdin", no_argument, nullptr, kOptPasswordStdin},
    {"password-file", required_argument, nullptr, kOptPasswordFile},
    {"list-senders", no_argument, nullptr, kOptListSenders},
    {"add-sender", required_argument, nullptr, kOptAddSender},
    {"remove-sender", required_argument, nullptr, kOptRemoveSender},
    {"list-nicknames", no_argument, nullptr, kOptListNicknames},
    {"add-nickname", required_argument, nullptr, kOptAddNickname},
    {"remove-nickname", required_argument, nullptr, kOptRemoveNickname},
    {"full-name", required_argument, nullptr, kOptFullName},
    {"mci-address", required_argument, nullptr, kOptMciAddress},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {},
};

// Reads the options into *o.  Returns 0, kShownHelp after --help or
// --version, or the usage status (2) after saying what was wrong.
constexpr int kShownHelp = -1;

// The rules on combinations are tested after the loop, because options may come in any order:
// --full-name may stand before the --add-nickname it belongs to.
int ParseOptions(int argc, char** argv, Options* o, const Streams& io) {
  // Accepts the first action and any repeat of it, and refuses a different one. "--set poll=5
  // --password-stdin" passes because both are kSettings; "--show --set poll=5" ends with "one
  // action at a time".
  auto set_action = [&](Action a) -> bool {
    if (o->action != Action::kNone && o->action != a) return false;
    o->action = a;
    return true;
  };
  common::cli::OptionParser options({"pnconfig", "", io.err}, argc, argv, "qhV", kLongOptions);
  for (int c; (c = options.Next()) != -1;) {
    const std::string value = options.Value() != nullptr ? options.Value() : "";
    Action action = Action::kNone;
    switch (c) {
      // Returns at once, so options after --help are not looked at, and no action is needed beside
      // it.
      case 'h': std::fputs(kConfigUsage, io.out); return kShownHelp;
      case 'V': std::fputs("Parcelon for MCI Mail Configuration v1.03\n", io.out); return kShownHelp;
      // Goes on without reaching set_action: this option only modifies an action and does not
      // count as one. The same holds for --full-name and --mci-address below.
      case 'q': o->quiet = true; continue;
      case kOptShow: action = Action::kShow; break;
      case kOptSet: {
        // Splits at the first equals sign only, so a value may contain more of them:
        // "init-string=ATS0=1" gives the name "init-string" and the value "ATS0=1".
        const std::size_t eq = value.find('=');
        if (eq == std::string::npos) return UsageError(io, "--set needs NAME=VALUE");
        o->sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        action = Action::kSettings;
        break;
      }
      case kOptPasswordStdin: o->password_stdin = true; action = Action::kSettings; break;
      case kOptPasswordFile:
        o->password_file = value;
        o->password_from_file = true;
        action = Action::kSettings;
        break;
      case kOptListSenders: action = Action::kListSenders; break;
      case kOptAddSender: o->argument = value; action = Action::kAddSender; break;
      case kOptRemoveSender: o->argument = value; action = Action::kRemoveSender; break;
      case kOptListNicknames: action = Action::kListNicknames; break;
      case kOptAddNickname: o->argument = value; action = Action::kAddNickname; break;
      case kOptRemoveNickname: o->argument = value; action = Action::kRemoveNickname; break;
      case kOptFullName: o->full_name = value; o->have_full_name = true; continue;
      case kOptMciAddress: o->mci_address = value; o->have_mci_address = true; continue;
      default: return common::cli::kExitUsage;  // the parser said what was wrong
    }
    if (!set_action(action)) return UsageError(io, "one action at a time");
  }
  if (options.Rest() < argc) return UsageError(io, std::string("unexpected argument '") + argv[options.Rest()] + "'");
  if (o->action == Action::kNone) return UsageError(io, "no action given");
  if ((o->have_full_name || o->have_mci_address) && o->action != Action::kAddNickname)
    return UsageError(io, "--full-name and --mci-address go with --add-nickname");
  if (o->password_stdin && o->password_from_file)
    return UsageError(io, "--password-stdin or --password-file, not both");
  return 0;
}

// ---- the actions ------------------------------------------------------------

int Show(const Streams& io) {
  // The record holds the password, so it is zeroed on both ways out of this routine. A new early
  // return must do the same.
  common::GatewayConfig config;
  uint16_t read_error = 0;
  common::LoadGatewayConfig(ConfigRecordPath().c_str(), &config, &read_error);
  char text[common::kConnectionStringBuffer];
  const uint16_t string_error = common::ReadConnectionString(g_config.gateway_dir.c_str(), text);
  // Both files are tested before anything is printed, so an unreadable one gives an error alone
  // and not half a listing. When both are unreadable, the record is the one named.
  if (UnreadableFile(read_error) || UnreadableFile(string_error)) {
    volatile char* wipe = reinterpret_cast<volatile char*>(&config);
    for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
    return UnreadableFile(read_error) ? RefuseUnreadable(io, ConfigRecordPath(), read_error)
                                      : RefuseUnreadable(io, ConnectionStringPath(), string_error);
  }
  ApplyFormDefaults(config);
  std::fprintf(io.out, "%-25s %s\n", "Gateway:", g_config.gateway_name.c_str());
  std::fprintf(io.out, "%-25s %s\n", "Gateway Directory:", g_config.gateway_dir.c_str());
  for (int i = 0; i < kConfigFieldCount; ++i) {
    const ConfigFieldInfo& info = kConfigFields[i];
    // This text hides the outer buffer of the same name inside the loop; the connection string
    // line after the loop prints the outer one.
    std::string text = common::FieldText(FieldBuffer(config, i), info.slot);
    // A masked field shows only whether it is set. The number of asterisks is fixed, so it does
    // not give away the length.
    if (info.masked) text = text.empty() ? "(not set)" : "******** (set)";
    if (i == kFieldPoll) text += " Minutes";
    std::fprintf(io.out, "%-25s %s\n", info.label, text.c_str());
  }
  std::fprintf(io.out, "%-25s %s\n", "Connection String:", text);
  volatile char* wipe = reinterpret_cast<volatile char*>(&config);
  for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
  return 0;
}

// Sets one form field as the form would take it typed.  Returns the problem, or empty.
std::string SetField(common::GatewayConfig& config, int field, std::string value, bool password_as_typed = false) {
  // The value passes every check before it is copied, so a refused value leaves the field in
  // config as it was. Settings relies on the returned text: empty means stored, anything else is
  // the message to print.
  const ConfigFieldInfo& info = kConfigFields[field];
  if (!TypeableText(value, false)) return std::string(info.label) + " takes no control characters";
  // Trailing blanks go before the length is measured, so a value of exactly the maximum length
  // followed by blanks is still accepted.
  TrimBlanks(value);
  if (static_cast<int>(value.size()) > info.max_length)
    return std::string(info.label) + " takes at most " + std::to_string(info.max_length) + " characters";
  if (FieldInCapitals(field, password_as_typed)) common::UpperAscii(value);
  // An empty value passes here even for a field with a list; whether the field may stay empty is
  // decided in Settings, once all values are in. Capitals are applied first, so the list is
  // searched for the text that would be stored.
  if (FieldList(info.kind).size() > 0 && !value.empty() && !InFieldList(info.kind, value.c_str())) {
    std::string choices;
    for (const char* entry : FieldList(info.kind)) choices += std::string(choices.empty() ? "" : ", ") + entry;
    return std::string(info.label) + " must be one of " + choices;
  }
  if (info.kind == FieldKind::kNumber) {
    std::string problem = common::NumberPortProblem(value);
    if (!problem.empty()) return problem;
  }
  common::CopyText(FieldBuffer(config, field), info.slot, value.c_str());
  return {};
}

// One line of what a saved change wrote: each field whose text differs from
// the record as it was read ("Label value", the password masked), and the
// connection string.
std::string ChangedSettings(const common::GatewayConfig& was, const common::GatewayConfig& now, bool record_saved,
                            bool have_connection_string, const std::string& connection_string) {
  std::string line;
  auto add = [&line](const std::string& item) { line += (line.empty() ? "" : "; ") + item; };
  // With record_saved false the loop does not run at all, since differences in a record that was
  // not written are no change to report.
  for (int i = 0; record_saved && i < kConfigFieldCount; ++i) {
    const ConfigFieldInfo& info = kConfigFields[i];
    const std::string before = common::FieldText(FieldBuffer(was, i), info.slot);
    const std::string after = common::FieldText(FieldBuffer(now, i), info.slot);
    // Compared as texts up to the NUL, so leftover bytes behind a shorter text do not count as a
    // change.
    if (before == after) continue;
    add(std::string(info.label) + " " + (info.masked ? "******** (set)" : after));
  }
  // Reported whenever a connection string was given, without comparing it with the old one. A new
  // speed and an empty connection string together give one line: "Changed", the speed's label and
  // value, then "; Connection String: (MCI.STR deleted)".
  if (have_connection_string)
    add(std::string("Connection String: ") + (connection_string.empty() ? "(MCI.STR deleted)" : connection_string));
  return line.empty() ? "No setting changed" : "Changed " + line;
}

// Works on a copy in memory: read the record, apply the --set values, take the password, fill in
// derived fields, check the whole, then write. Each stage runs only while status is 0, so the
// first refusal skips all later stages and nothing reaches the disk. From the point where as_read
// exists there is one exit, which wipes both records; keep new failures on that path instead of
// returning early.
int Settings(const Options& o, const Streams& io) {
  common::GatewayConfig config;
  uint16_t read_error = 0;
  common::LoadGatewayConfig(ConfigRecordPath().c_str(), &config, &read_error);
  if (UnreadableFile(read_error)) {
    volatile char* wipe = reinterpret_cast<volatile char*>(&config);
    for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
    return RefuseUnreadable(io, ConfigRecordPath(), read_error);
  }
  // MCI.STR is replaced only when it could be read (or is missing), as the
  // connection string editor offers it only then.
  for (const auto& set : o.sets) {
    if (set.first != "connection-string") continue;
    char old_text[common::kConnectionStringBuffer];
    // Only the error code matters here; the old text is not used. One look is enough however many
    // connection strings were given, hence the break below.
    const uint16_t string_error = common::ReadConnectionString(g_config.gateway_dir.c_str(), old_text);
    if (UnreadableFile(string_error)) {
      volatile char* wipe = reinterpret_cast<volatile char*>(&config);
      for (std::size_t i = 0; i < sizeof config; ++i) wipe[i] = 0;
      return RefuseUnreadable(io, ConnectionStringPath(), string_error);
    }
    break;
  }
  // Taken before ApplyFormDefaults, so a default filled into the record counts as a difference
  // from the file when the command decides whether to write.
  common::GatewayConfig as_read = config;
  ApplyFormDefaults(config);
  bool have_connection_string = false;
  std::string connection_string;
  int status = 0;
  // A refusal leaves the loop at once. Values applied before it have changed only the copy in
  // memory, which is then not saved.
  for (const auto& [name, value] : o.sets) {
    if (name == "connection-string") {
      if (!TypeableText(value, true)) { status = Refuse(io, "the connection string takes printable ASCII only"); break; }
      connection_string = value;
      TrimBlanks(connection_string);
      if (connection_string.size() > 499) { status = Refuse(io, "the connection string takes at most 499 characters"); break; }
      // Set for an empty text too, because that asks for MCI.STR to be deleted. Later steps must
      // test this flag and not the text to know whether a connection string was given.
      have_connection_string = true;
      continue;
    }
    const int field = FieldByOption(name);
    if (field < 0) { status = UsageError(io, "unknown setting " + name); break; }
    // Arguments can be seen in process listings and stay in shell histories, so the password is
    // turned away here with the usage status, whatever its value.
    if (field == kFieldPassword) {
      status = UsageError(io, "the password is read with --password-stdin or --password-file, never from the command line");
      break;
    }
    const std::string problem = SetField(config, field, value);
    if (!problem.empty()) { status = Refuse(io, problem); break; }
  }
  // The password keeps its letter case when the connection string says so:
  // the one this command stores, else the one in MCI.STR.
  bool password_as_typed = false;
  // Decided after all --set values are applied, because the connection string may follow the
  // password option on the command line and still governs its letter case.
  if (status == 0 && (o.password_stdin || o.password_from_file)) {
    if (have_connection_string) {
      password_as_typed = formats::PasswordAsTyped(connection_string);
    } else {
      char stored[common::kConnectionStringBuffer];
      const uint16_t string_error = common::ReadConnectionString(g_config.gateway_dir.c_str(), stored);
      // Without a readable MCI.STR the letter case cannot be decided, so the command stops before
      // the password is taken.
      if (UnreadableFile(string_error)) status = RefuseUnreadable(io, ConnectionStringPath(), string_error);
      else password_as_typed = formats::PasswordAsTyped(stored);
      volatile char* wipe = stored;
      for (std::size_t i = 0; i < sizeof stored; ++i) wipe[i] = 0;
    }
  }
  if (status == 0 && (o.password_stdin || o.password_from_file)) {
    std::string password;
    // Standard input is read only now, when every other value has been accepted; a command refused
    // earlier leaves it untouched.
    const bool read = o.password_stdin ? ReadFirstLine(io.in, &password) : ReadFirstLineOfFile(o.password_file, &password);
    if (!read) {
      status = Refuse(io, o.password_stdin ? "no password on standard input" : "cannot read " + o.password_file);
    } else {
      const std::string problem = SetField(config, kFieldPassword, password, password_as_typed);
      if (!problem.empty()) status = Refuse(io, problem);
    }
    Wipe(password);
  }
  if (status == 0) {
    // What the form fills in: the access number for the speed, the login name as REMS name.
    if (config.phone_number[0] == '\0') common::CopyText(config.phone_number, DefaultNumberFor(config.baud_rate));
    // Comes after all --set values, so a login name given in the same command is the one copied.
    // The access number above likewise follows the new speed.
    if (config.rems_name[0] == '\0') common::CopyText(config.rems_name, config.login_name);
    // Checks all fields of the record, not only those named in this command. An empty required
    // field already in the file therefore stops an unrelated change too, until it is set.
    for (int i = 0; i < kConfigFieldCount && status == 0; ++i) {
      const ConfigFieldInfo& info = kConfigFields[i];
      const char* text = FieldBuffer(config, i);
      if (info.required && text[0] == '\0')
        status = Refuse(io, std::string(info.label) + " This field is required!");
      // A value from the file that no list holds is refused too: the form
      // never saves one either (it opens the list).
      else if (!FieldList(info.kind).empty() && text[0] != '\0' && !InFieldList(info.kind, text))
        status = Refuse(io, std::string(info.label) + " " + text + " is not in its list; set it anew");
    }
  }
  if (status == 0) {
    // These look at the record as a whole, so they wait until each field has passed on its own.
    if (const char* problem = SmfVersionProblem(config)) status = Refuse(io, problem);
    else if (const char* poll = PollIntervalProblem(config)) status = Refuse(io, poll);
  }
  // Only a record that passes every check is saved.  Like F5 in the form, the
  // connection string is stored only when the settings pass the checks.
  bool record_changed = o.password_stdin || o.password_from_file;
  // A command that gives only a connection string must not rewrite the record, even when the form
  // defaults altered the copy in memory.
  for (const auto& set : o.sets)
    if (set.first != "connection-string") record_changed = true;
  // A record that would be written as it was read is left alone.
  if (record_changed && std::memcmp(&config, &as_read, sizeof config) == 0) record_changed = false;
  // The record goes first: when it cannot be saved, status becomes 1 and the connection string is
  // not touched either.
  if (status == 0 && record_changed && !common::SaveGatewayConfig(ConfigRecordPath().c_str(), config))
    status = Refuse(io, "Error Writing Configuration File");
  if (status == 0 && have_connection_string)
    common::WriteConnectionString(g_config.gateway_dir.c_str(), connection_string.c_str());
  // Gets the final record_changed, so fields are listed only when the record was really written.
  if (status == 0 && !o.quiet)
    std::fprintf(io.out, "%s\n",
                 ChangedSettings(as_read, config, record_changed, have_connection_string, connection_string).c_str());
  // Both copies hold a password, the new and the old one, and success and refusal alike come
  // through here.
  for (common::GatewayConfig* record : {&config, &as_read}) {
    volatile char* wipe = reinterpret_cast<volatile char*>(record);
    for (std::size_t i = 0; i < sizeof *record; ++i) wipe[i] = 0;
  }
  return status;
}

// Loads the shared list, changes it in memory and saves it only after a real change. The list
// outlives this call, so each exit after a successful load clears it; a new return has to do so
// too.
int Senders(const Options& o, const Streams& io) {
  EntryList& list = SharedList();
  uint16_t read_error = 0;
  // A failed load with a zero read_error means that memory ran out, so the two causes get
  // different messages. In both cases the file is left as it is.
  if (!LoadSenderList(list, SendersPath(), g_config.workgroup, &read_error))
    return read_error != 0 ? RefuseUnreadable(io, SendersPath(), read_error) : Refuse(io, "Memory Allocation Error");
  int status = 0;
  if (o.action == Action::kListSenders) {
    for (int i = 0; i < list.Count(); ++i) std::fprintf(io.out, "%s\n", list.At(i));
    list.Clear();
    return 0;
  }
  std::string entry = o.argument;
  if (!TypeableText(entry, true)) {
    list.Clear();
    return Refuse(io, "an entry takes printable ASCII only");
  }
  TrimBlanks(entry);
  if (entry.size() > static_cast<std::size_t>(kSenderEntryMax)) {
    list.Clear();
    return Refuse(io, "an entry takes at most 149 characters");
  }
  // Messages and the search for removal use this normal form, so an entry typed without a host is
  // looked up with the local workgroup filled in. An empty result means there was no user name in
  // the entry.
  const std::string normal = formats::CanonicalSenderEntry(entry, g_config.workgroup);
  if (normal.empty()) {
    list.Clear();
    return Refuse(io, "the entry names no user");
  }
  bool changed = false;
  if (o.action == Action::kAddSender) {
    switch (ApplySenderEdit(list, entry, -1, g_config.workgroup)) {
      case SenderEdit::kChanged: changed = true; break;
      // An entry that is there already is not an error: status stays 0 and the file is not
      // written, so a script may add the same sender again.
      case SenderEdit::kUnchanged:
        if (!o.quiet) std::fprintf(io.out, "%s is in the list already\n", normal.c_str());
        break;
      case SenderEdit::kNoMemory: status = Refuse(io, "Memory Allocation Error"); break;
      case SenderEdit::kFull: status = Refuse(io, "the list is full: it holds 5000 entries"); break;
    }
  } else {
    const int at = FindSender(list, normal.c_str());
    // Unlike adding twice, removing an entry that is not there is refused with status 1.
    if (at < 0) {
      status = Refuse(io, "no such entry: " + normal);
    } else {
      list.Remove(at);
      changed = true;
    }
  }
  // Only kFailed counts as an error; any other result, such as that of a list that has become
  // empty, is a success.
  if (status == 0 && changed && SaveSenderList(list, SendersPath()) == SaveResult::kFailed)
    status = Refuse(io, "Error creating " + SendersPath());
  if (status == 0 && changed && !o.quiet)
    std::fprintf(io.out, "%s sender %s\n", o.action == Action::kAddSender ? "Added" : "Removed", normal.c_str());
  list.Clear();
  return status;
}

// Listing loads the book into the shared list, while adding and removing hand the name to the
// nickname routines and do not use the list here.
int Nicknames(const Options& o, const Streams& io) {
  if (o.action == Action::kListNicknames) {
    EntryList& list = SharedList();
    uint16_t read_error = 0;
    const bool loaded = LoadNicknameList(list, BookPath(), &read_error);
    // A read error prints nothing. A load that failed for lack of memory still prints the entries
    // that were loaded, then ends with the error and status 1.
    if (!loaded && read_error != 0) return RefuseUnreadable(io, BookPath(), read_error);
    for (int i = 0; i < list.Count(); ++i) std::fprintf(io.out, "%s\n", list.At(i));
    list.Clear();
    return loaded ? 0 : Refuse(io, "Memory Allocation Error");
  }
  std::string nick = o.argument;
  if (!TypeableText(nick, false)) return Refuse(io, "a nickname takes no control characters");
  TrimBlanks(nick);
  // Trimmed and put in capitals before the tests, so "bob " and "BOB" mean the same nickname and a
  // name of blanks only is refused as empty.
  common::UpperAscii(nick);
  if (nick.empty()) return Refuse(io, "User Name: This field is required!");
  if (nick.size() > static_cast<std::size_t>(kNicknameMax)) return Refuse(io, "a nickname has at most 8 characters");
  if (o.action == Action::kRemoveNickname) {
    const int removed = DeleteNickname(nick.c_str());
    // Three outcomes are told apart: negative when the book could not be read, 1 when the nickname
    // was removed, anything else when it was not found.
    if (removed < 0) return Refuse(io, ReadErrorText(BookPath()) + "; nothing was changed");
    if (removed != 1) return Refuse(io, "no such nickname: " + nick);
    if (!o.quiet) std::fprintf(io.out, "Removed nickname %s\n", nick.c_str());
    return 0;
  }
  std::string full = o.full_name, address = o.mci_address;
  if (!TypeableText(full, false) || !TypeableText(address, false))
    return Refuse(io, "the full name and the MCI address take no control characters");
  TrimBlanks(full);
  TrimBlanks(address);
  if (full.size() > static_cast<std::size_t>(kFullNameMax))
    return Refuse(io, "Full Name: at most " + std::to_string(kFullNameMax) + " characters");
  if (address.size() > static_cast<std::size_t>(kMciAddressMax))
    return Refuse(io, "MCI Address: at most " + std::to_string(kMciAddressMax) + " characters");
  // Must come before StoreNickname, so that a name already known to MHS is refused before anything
  // is written. A negative result means the question could not be answered, and that stops the
  // command as well.
  const int clash = NicknameClash(nick.c_str());
  if (clash < 0) return Refuse(io, ReadErrorText(BookPath()) + "; nothing was changed");
  if (clash > 0) return Refuse(io, "User " + nick + " already defined to MHS.");
  const int store_rc = StoreNickname(nick.c_str(), full.c_str(), address.c_str());
  if (store_rc < 0) return Refuse(io, ReadErrorText(BookPath()) + "; nothing was changed");
  if (store_rc != 1) return Refuse(io, "cannot write " + BookPath());
  // What the user record now holds, as the Gateway program will read it.
  const NicknameRecord stored = FindNickname(nick.c_str());
  // For "--add-nickname bob" without a full name the line starts "Added nickname BOB (no full
  // name): BOB @ ", followed by the gateway name and the stored address in braces.
  if (!o.quiet)
    std::fprintf(io.out, "Added nickname %s (%s): %s @ %s {%s}\n", nick.c_str(),
                 stored.full_name.empty() ? "no full name" : stored.full_name.c_str(), nick.c_str(),
                 g_config.gateway_name.c_str(), stored.mci_address.c_str());
  return 0;
}

}  // namespace

int ConfigCommandLine(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  const Streams io{in, out, err};
  Options options;
  // Options are judged before the gateway is looked for, so --help, --version and usage errors
  // work where none is installed. kShownHelp is only an internal mark and leaves here as status 0.
  if (const int status = ParseOptions(argc, argv, &options, io); status != 0)
    return status == kShownHelp ? 0 : status;

  std::string message;
  // Has to succeed before any action runs, since the actions work with the gateway's paths and
  // names in g_config. A missing gateway has its own status, 255; other failures give 1 with the
  // message filled in here.
  switch (LocateGateway(&message)) {
    case kLocateOk: break;
    case kLocateNotInstalled:
      std::fprintf(err, "%s\n%s\n%s\n", kNotInstalledLine1, kNotInstalledLine2, kNotInstalledHint);
      return 255;
    default:
      return Refuse(io, message);
  }
  switch (options.action) {
    case Action::kShow: return Show(io);
    case Action::kSettings: return Settings(options, io);
    case Action::kListSenders:
    case Action::kAddSender:
    case Action::kRemoveSender: return Senders(options, io);
    case Action::kListNicknames:
    case Action::kAddNickname:
    case Action::kRemoveNickname: return Nicknames(options, io);
    // Not reached, because ParseOptions refuses a command without an action; it is listed so that
    // the switch names every Action. The status below is the one for wrong usage.
    case Action::kNone: break;
  }
  return 2;
}

}  // namespace config
