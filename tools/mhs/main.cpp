// mhs: the MHS stand-in's command.  Makes MHS trees, lists directory
// tables, submits messages into a gateway the way MHS does, shows what waits
// in a gateway directory and starts a pass.  Every command answers --help.
// Exit status: 0 done, 1 failed, 2 wrong usage; "mhs pass" exits with the
// Gateway program's status.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "tools/mhs/mhs_list.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace {

// The commands: what "mhs --help" and "mhs COMMAND --help" print.
struct CommandText {
  // FindCommand compares this exactly, so command names are case-sensitive; ParseArgs also hands
  // it to the option parser, behind "mhs".
  const char* name;
  const char* usage;  // behind "mhs "
  const char* what;
};

// Commands are listed in this order by "mhs --help". A new entry also needs its own branch in
// main, because the last branch there runs Pass for every name found here that was not matched
// before it.
const CommandText kCommandTexts[] = {
    {"init",
     "init DIR --host NAME [--edition LETTER] [--workgroup WG]\n"
     "           [--gateway NAME] [--force]",
     "Makes DIR/MHS/MAIL/PUBLIC with NETDIR.TAB (local host NAME, edition\n"
     "LETTER, default B; A, B, F are MHS, G is Global MHS), NETMGR.QUE and\n"
     "the host table NAME.TAB.  --workgroup defaults to NAME.  --gateway also\n"
     "makes DIR/MHS/MAIL/GATES/NAME as an administrator defines a gateway to\n"
     "Global MHS.  A DIR that already holds an MHS tree (NETDIR.TAB) is\n"
     "refused: making it again would drop the hosts and gateways it knows;\n"
     "--force makes it anew all the same.  Then set MV=DIR and run the Gateway\n"
     "program (pnmci) with no arguments to install it."},
    {"table", "table MAIL-DIR TABLE",
     "Lists the records of MAIL-DIR/PUBLIC/TABLE.TAB (NETDIR, a host table)."},
    {"submit",
     "submit GATEWAY-DIR --from ADDR --to ADDR[,ADDR...] [--subject TEXT]\n"
     "           [--attach FILE[=NAME]]... [--option MCB] [--id ID]\n"
     "           [--header LINE]... [--version-line TEXT] [--raw]",
     "Reads the body from standard input and writes the SMF message into\n"
     "GATEWAY-DIR/OUT (complete before it gets its final name), with its\n"
     "attachments copied into OPARCEL first.  --option gives the\n"
     "MCB-options: value (for example NYNNNN asks for a receipt), --id the\n"
     "Message-ID:, --header adds a header line as given.  With --raw the\n"
     "standard input is the whole message file.  Prints the message's name.\n"
     "Addresses read \"user @ host\" or \"user @ host {extension}\"."},
    {"list", "list GATEWAY-DIR",
     "Lists what waits in OUT, OPARCEL, PUBLIC (envelopes, texts, attachment\n"
     "lists, look-up requests), SPOOL, IN and IPARCEL."},
    {"show", "show GATEWAY-DIR FILE", "Prints one of those files (FILE or DIR/FILE)."},
    {"pass", "pass GATEWAY-DIR [--program PATH]",
     "Starts the Gateway program as MHS does (PNMCI.EXE MHS GATEWAY-DIR PASS,\n"
     "with MV set) and exits with its status.  The program is PATH, else\n"
     "$PNMCI_PROGRAM, else PNMCI.EXE beside this command (installed), else\n"
     "../dist/PNMCI.EXE (the build tree)."},
};

constexpr const char* kStatusText =
    "Exit status: 0 done, 1 failed, 2 wrong usage; \"mhs pass\" exits with the\n"
    "Gateway program's status.\n";

// Runs for "mhs help" directly and is handed to ReadStandardOptions for the program's own options.
void ProgramHelp() {
  std::fputs(
      "Usage: mhs COMMAND [OPTION]... [ARGUMENT]...\n"
      "       mhs -h|--help | -V|--version\n"
      "The MHS stand-in for the Parcelon for MCI Mail gateway: it makes the MHS tree\n"
      "the gateway works in, hands it messages the way MHS does and shows what the\n"
      "gateway leaves behind.  Paths are host paths.\n\n",
      stdout);
  for (const CommandText& c : kCommandTexts) {
    std::string what = c.what;
    // Indents the continuation lines of the description. Stepping 7 passes the newline and the six
    // blanks put in behind it: in "a\nb" the newline is at 1 and the next search starts at 8, on
    // the "b". A step of 0 would find the same newline again and never end.
    for (std::size_t at = 0; (at = what.find('\n', at)) != std::string::npos; at += 7)
      what.replace(at, 1, "\n      ");
    std::printf("  mhs %s\n      %s\n", c.usage, what.c_str());
  }
  std::printf("\n'mhs COMMAND --help' shows one command.\n%s", kStatusText);
}

// Prints the description with its stored line breaks, without the indentation that ProgramHelp
// adds.
void CommandHelp(const CommandText& c) {
  std::printf("Usage: mhs %s\n%s\n\n  -h, --help  show this text\n\n%s", c.usage, c.what,
              kStatusText);
}

// The result points into the constant table, so it stays valid for the whole run; nullptr means
// that no command has this name.
const CommandText* FindCommand(const std::string& name) {
  for (const CommandText& c : kCommandTexts) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Callers return the result as the exit status. The command is an empty string when main has no
// known command to name yet.
int Usage(const char* command, const std::string& problem) {
  return common::cli::UsageError({"mhs", command}, problem);
}

int Fail(const std::string& error) { return common::cli::Fail({"mhs"}, error); }

// Splits "A @ X, B @ Y {EMS: Z, W}" at the commas outside braces.
void SplitAddresses(const std::string& text, std::vector<std::string>* out) {
  // Collects the address being read; flush stores it and empties it for the next one.
  std::string item;
  int depth = 0;
  // Trims blanks at both ends and drops an item that holds nothing else, so "A @ X,, B @ Y," still
  // gives two addresses.
  auto flush = [&] {
    std::size_t a = item.find_first_not_of(' ');
    std::size_t b = item.find_last_not_of(' ');
    if (a != std::string::npos) out->push_back(item.substr(a, b - a + 1));
    item.clear();
  };
  for (char c : text) {
    if (c == '{') ++depth;
    // A stray "}" must not take the depth below 0, or the commas after it would no longer split.
    if (c == '}' && depth > 0) --depth;
    // With "A @ X, B @ Y {EMS: Z, W}" the first comma is met at depth 0 and splits; the second is
    // met at depth 1 and stays, which gives two addresses.
    if (c == ',' && depth == 0) {
      flush();
      continue;
    }
    item.push_back(c);
  }
  // The last address has no comma behind it, so it is stored here.
  flush();
}

// Options of the form --name VALUE; positional arguments are collected.
struct Args {
  std::vector<std::string> positional;
  // Kept in command-line order with repeats: Option takes the last value of a name, while Submit
  // goes through all of them to gather recipients, attachments and header lines.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
};

// Reads the options of one command (argv[0] is the command) with getopt_long:
// the operands are collected in order, each option as "--name" with its value.
// Returns 0, kHelpShown after the command's --help, or 2 after saying what was
// wrong.
constexpr int kHelpShown = -1;

int ParseArgs(int argc, char** argv, const CommandText& command,
              const std::vector<std::string>& with_value,
              const std::vector<std::string>& without_value, Args* args) {
  // Must be filled completely before longs is built: longs keeps c_str() pointers into these
  // strings, and a later push_back could move them and leave the pointers dangling.
  std::vector<std::string> names;
  std::vector<option> longs;
  for (const auto* list : {&with_value, &without_value}) {
    // The command tables write names with their leading "--", but getopt_long wants them bare.
    for (const std::string& n : *list) names.push_back(n.substr(2));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Codes from 256 up cannot collide with a character code such as 'h', and they carry the index
    // into names. For init, --host is 256 and --force, behind four options with values, is 260.
    longs.push_back({names[i].c_str(), i < with_value.size() ? required_argument : no_argument,
                     nullptr, 256 + static_cast<int>(i)});
  }
  longs.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long finds the end of the list by an entry of zeros.
  longs.push_back({});
  common::cli::OptionParser parser({"mhs", command.name}, argc, argv, "h", longs.data());
  for (int c; (c = parser.Next()) != -1;) {
    // Help ends the parsing at once, so later options are not looked at and missing operands are
    // not complained about.
    if (c == 'h') {
      CommandHelp(command);
      return kHelpShown;
    }
    // Only 'h' and the options numbered from 256 are defined, so another code below 256 means the
    // parser met a wrong option.
    if (c < 256) return common::cli::kExitUsage;
    const std::size_t i = static_cast<std::size_t>(c - 256);
    // Turns the code back into the option's name: with init, 260 gives i = 4, which is past the
    // four options with values and so selects without_value[0], --force.
    if (i < with_value.size()) args->options.emplace_back(with_value[i], parser.Value());
    else args->flags.push_back(without_value[i - with_value.size()]);
  }
  for (int i = parser.Rest(); i < argc; ++i) args->positional.push_back(argv[i]);
  return 0;
}

// The last value given wins: "--host A --host B" yields B. The fallback stands only when the
// option is absent, so an explicit empty value replaces it.
std::string Option(const Args& args, const char* name, const std::string& fallback = "") {
  std::string value = fallback;
  for (const auto& [n, v] : args.options) {
    if (n == name) value = v;
  }
  return value;
}

bool HasFlag(const Args& args, const char* name) {
  for (const auto& f : args.flags) {
    if (f == name) return true;
  }
  return false;
}

int Init(const Args& args) {
  if (args.positional.size() != 1) return Usage("init", "mhs init needs one directory");
  mhs::TreeOptions options;
  options.root = args.positional[0];
  options.host = Option(args, "--host");
  if (options.host.empty()) return Usage("init", "mhs init needs --host NAME");
  std::string edition = Option(args, "--edition", "B");
  // Also catches an explicitly empty --edition, so edition[0] below always has a character to
  // read.
  if (edition.size() != 1) return Usage("init", "--edition takes one letter");
  options.edition = edition[0];
  // Left empty when not given; MakeTree then uses the host name.
  options.workgroup = Option(args, "--workgroup");
  options.gateway = Option(args, "--gateway");
  // TreeOptions overwrites an existing tree by default; the command turns that round and asks for
  // --force.
  options.refuse_existing = !HasFlag(args, "--force");
  mhs::TreePaths paths;
  std::string error;
  if (!mhs::MakeTree(options, &paths, &error)) {
    // Recognises this one failure by MakeTree's wording, so the two texts must change together or
    // the hint about --force is lost.
    if (options.refuse_existing && error.find("holds an MHS tree already") != std::string::npos)
      error += "; nothing was changed (--force makes it anew, dropping its hosts and gateways)";
    return Fail(error);
  }
  std::printf("MHS mail directory %s\n", paths.mail_dir.c_str());
  // Empty unless --gateway was given.
  if (!paths.gateway_dir.empty()) std::printf("Gateway directory %s\n", paths.gateway_dir.c_str());
  std::printf("Set MV=%s\n", paths.root.c_str());
  return 0;
}

int Table(const Args& args) {
  if (args.positional.size() != 2) return Usage("table", "mhs table needs a mail directory and a table");
  std::vector<mhs::TableRecord> records;
  std::size_t size = 0;
  std::string error;
  if (!mhs::ReadTable(args.positional[0], args.positional[1], &records, &size, &error)) {
    return Fail(error);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Record 0 is the table's header and has other fields than the rest, so DescribeRecord is told
    // which one it gets.
    std::printf("%5zu  %s\n", i, mhs::DescribeRecord(records[i], i == 0).c_str());
  }
  return 0;
}

int Submit(const Args& args) {
  if (args.positional.size() != 1) return Usage("submit", "mhs submit needs one gateway directory");
  mhs::Submission m;
  m.raw = HasFlag(args, "--raw");
  // Goes through the options in order instead of calling Option, because --to, --header and
  // --attach add up when repeated. For the others the last value wins.
  for (const auto& [name, value] : args.options) {
    if (name == "--from") m.from = value;
    else if (name == "--to") SplitAddresses(value, &m.to);
    else if (name == "--subject") m.subject = value;
    else if (name == "--option") m.mcb_options = value;
    else if (name == "--id") m.message_id = value;
    else if (name == "--header") m.extra_headers.push_back(value);
    else if (name == "--version-line") m.version_line = value;
    else if (name == "--attach") {
      // "a.txt=B.TXT" gives source "a.txt" and name "B.TXT". Without "=" the find returns npos,
      // substr takes the whole value, and the name stays empty so that the source's base name is
      // used.
      mhs::Attachment a;
      std::size_t eq = value.find('=');
      a.source = value.substr(0, eq);
      if (eq != std::string::npos) a.name = value.substr(eq + 1);
      m.attachments.push_back(a);
    }
  }
  // Tested after the loop so that the order of the options does not matter. A --to made only of
  // commas and blanks leaves no recipient and is refused here too.
  if (!m.raw && (m.from.empty() || m.to.empty())) {
    return Usage("submit", "mhs submit needs --from and --to (or --raw)");
  }
  mhs::SubmitResult result;
  std::string error;
  if (!mhs::Submit(args.positional[0], m, &std::cin, &result, &error)) return Fail(error);
  // Printed only after success and as the sole output, so a caller can capture the name and look
  // for it in OUT.
  std::printf("%s\n", result.message_name.c_str());
  return 0;
}

int List(const Args& args) {
  if (args.positional.size() != 1) return Usage("list", "mhs list needs one gateway directory");
  std::vector<mhs::WaitingFile> files;
  std::string error;
  if (!mhs::ListGateway(args.positional[0], &files, &error)) return Fail(error);
  for (const auto& f : files) std::printf("%s\n", mhs::FormatWaitingFile(f).c_str());
  // An empty gateway is no failure: the command says so and still exits with 0.
  if (files.empty()) std::printf("Nothing waits in %s\n", args.positional[0].c_str());
  return 0;
}

int Show(const Args& args) {
  if (args.positional.size() != 2) return Usage("show", "mhs show needs a gateway directory and a file");
  std::string error;
  if (!mhs::ShowFile(args.positional[0], args.positional[1], std::cout, &error)) {
    return Fail(error);
  }
  // ShowFile writes to std::cout while other commands use stdio; the flush hands the bytes on
  // before the command ends.
  std::cout.flush();
  return 0;
}

int Pass(const Args& args) {
  if (args.positional.size() != 1) return Usage("pass", "mhs pass needs one gateway directory");
  mhs::PassCommand command;
  std::string error;
  // Without --program the value is empty, which tells MakePassCommand to look for the program
  // itself.
  if (!mhs::MakePassCommand(args.positional[0], Option(args, "--program"), &command, &error)) {
    return Fail(error);
  }
  // Text still buffered here would otherwise come out behind the output of the program that
  // RunPass starts.
  std::fflush(stdout);
  int status = 0;
  if (!mhs::RunPass(command, &status, &error)) return Fail(error);
  // Passed on unchanged, so a status of 1 or 2 may come from the Gateway program as well as from
  // mhs. A program killed by signal 9 gives 137 (128 + 9).
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own options stand before the command.
  int at = argc;
  // When parsing goes on, at is the index of the command; it starts at argc so that an unset index
  // reads as "no command given".
  const int own = common::cli::ReadStandardOptions({"mhs"}, argc, argv, true, ProgramHelp,
                                           "mhs (Parcelon for MCI Mail) 1.03", &at);
  if (own != common::cli::kGoOn) return own;
  if (at >= argc) return Usage("", "no command given");
  const std::string name = argv[at];
  // Tested before FindCommand because the table has no entry named "help".
  if (name == "help") {
    ProgramHelp();
    return 0;
  }
  const CommandText* command = FindCommand(name);
  if (command == nullptr) return Usage("", "unknown command '" + name + "'");
  // What ParseArgs accepts for a command, with the leading "--", and the function that runs on the
  // result.
  struct CommandOptions {
    std::vector<std::string> with_value, without_value;
    int (*run)(const Args&);
  };
  CommandOptions table;
  if (name == "init") table = {{"--host", "--edition", "--workgroup", "--gateway"}, {"--force"}, Init};
  else if (name == "table") table = {{}, {}, Table};
  else if (name == "submit")
    table = {{"--from", "--to", "--subject", "--attach", "--option", "--id", "--header", "--version-line"},
            {"--raw"}, Submit};
  else if (name == "list") table = {{}, {}, List};
  else if (name == "show") table = {{}, {}, Show};
  else table = {{"--program"}, {}, Pass};
  Args args;
  // Shifting by at makes the command itself argument 0, which getopt_long skips, so parsing starts
  // right behind it.
  const int status = ParseArgs(argc - at, argv + at, *command, table.with_value, table.without_value, &args);
  // kHelpShown is -1, an internal mark that must become 0 before it leaves the program.
  if (status == kHelpShown) return 0;
  if (status != 0) return status;
  return table.run(args);
}
