// mhs: the MHS stand-in's command.  Makes MHS trees, lists directory
// tables, submits messages into a gateway the way MHS does, shows what waits
// in a gateway directory and starts a pass.  Exit status: 0 done, 1 failed,
// 2 wrong usage; "mhs pass" exits with the Gateway program's status.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/mhs/mhs_list.h"
#include "tools/mhs/mhs_pass.h"
#include "tools/mhs/mhs_submit.h"
#include "tools/mhs/mhs_tree.h"

namespace {

const char kUsage[] =
    "Usage: mhs COMMAND ...\n"
    "The MHS stand-in for the Parcelon for MCI Mail gateway: it makes the MHS tree\n"
    "the gateway works in, hands it messages the way MHS does and shows what the\n"
    "gateway leaves behind.  Paths are host paths.\n"
    "\n"
    "  mhs init DIR --host NAME [--edition LETTER] [--workgroup WG] [--gateway NAME]\n"
    "      Makes DIR/MHS/MAIL/PUBLIC with NETDIR.TAB (local host NAME, edition\n"
    "      LETTER, default B; A, B, F are MHS, G is Global MHS), NETMGR.QUE and\n"
    "      the host table NAME.TAB.  --workgroup defaults to NAME.  --gateway also\n"
    "      makes DIR/MHS/MAIL/GATES/NAME as an administrator defines a gateway to\n"
    "      Global MHS.  Then set MV=DIR and run the Gateway program (pnmci) with\n"
    "      no arguments to install it.\n"
    "  mhs table MAIL-DIR TABLE\n"
    "      Lists the records of MAIL-DIR/PUBLIC/TABLE.TAB (NETDIR, a host table).\n"
    "  mhs submit GATEWAY-DIR --from ADDR --to ADDR[,ADDR...] [--subject TEXT]\n"
    "             [--attach FILE[=NAME]]... [--option MCB] [--id ID]\n"
    "             [--header LINE]... [--version-line TEXT] [--raw]\n"
    "      Reads the body from standard input and writes the SMF message into\n"
    "      GATEWAY-DIR/OUT (complete before it gets its final name), with its\n"
    "      attachments copied into OPARCEL first.  --option gives the\n"
    "      MCB-options: value (for example NYNNNN asks for a receipt), --id the\n"
    "      Message-ID:, --header adds a header line as given.  With --raw the\n"
    "      standard input is the whole message file.  Prints the message's name.\n"
    "  mhs list GATEWAY-DIR\n"
    "      Lists what waits in OUT, OPARCEL, PUBLIC (envelopes, texts, attachment\n"
    "      lists, look-up requests), SPOOL, IN and IPARCEL.\n"
    "  mhs show GATEWAY-DIR FILE\n"
    "      Prints one of those files (FILE or DIR/FILE).\n"
    "  mhs pass GATEWAY-DIR [--program PATH]\n"
    "      Starts the Gateway program as MHS does (PNMCI.EXE MHS GATEWAY-DIR PASS,\n"
    "      with MV set) and exits with its status.  The program is PATH, else\n"
    "      $PNMCI_PROGRAM, else PNMCI.EXE beside this command (installed), else\n"
    "      ../dist/PNMCI.EXE (the build tree).\n"
    "\n"
    "Addresses read \"user @ host\" or \"user @ host {extension}\".\n"
    "mhs --help shows this text, mhs --version the version.\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "mhs: %s\n", problem);
  std::fputs("Try 'mhs --help'.\n", stderr);
  return 2;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "mhs: %s\n", error.c_str());
  return 1;
}

// Splits "A @ X, B @ Y {EMS: Z, W}" at the commas outside braces.
void SplitAddresses(const std::string& text, std::vector<std::string>* out) {
  std::string item;
  int depth = 0;
  auto flush = [&] {
    std::size_t a = item.find_first_not_of(' ');
    std::size_t b = item.find_last_not_of(' ');
    if (a != std::string::npos) out->push_back(item.substr(a, b - a + 1));
    item.clear();
  };
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      flush();
      continue;
    }
    item.push_back(c);
  }
  flush();
}

// Options of the form --name VALUE; positional arguments are collected.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
};

bool ParseArgs(int argc, char** argv, int first, const std::vector<std::string>& with_value,
               const std::vector<std::string>& without_value, Args* args, std::string* bad) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || a == "--") {
      args->positional.push_back(a);
      continue;
    }
    std::string value;
    std::size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    bool takes = false;
    for (const auto& w : with_value) takes |= (w == name);
    bool flag = false;
    for (const auto& w : without_value) flag |= (w == name);
    if (flag && eq == std::string::npos) {
      args->flags.push_back(name);
      continue;
    }
    if (!takes) {
      *bad = "unknown option " + a;
      return false;
    }
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *bad = "option " + name + " needs a value";
      return false;
    }
    args->options.emplace_back(name, value);
  }
  return true;
}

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
  if (args.positional.size() != 1) return Usage("mhs init needs one directory");
  mhs::TreeOptions options;
  options.root = args.positional[0];
  options.host = Option(args, "--host");
  if (options.host.empty()) return Usage("mhs init needs --host NAME");
  std::string edition = Option(args, "--edition", "B");
  if (edition.size() != 1) return Usage("--edition takes one letter");
  options.edition = edition[0];
  options.workgroup = Option(args, "--workgroup");
  options.gateway = Option(args, "--gateway");
  mhs::TreePaths paths;
  std::string error;
  if (!mhs::MakeTree(options, &paths, &error)) return Fail(error);
  std::printf("MHS mail directory %s\n", paths.mail_dir.c_str());
  if (!paths.gateway_dir.empty()) std::printf("Gateway directory %s\n", paths.gateway_dir.c_str());
  std::printf("Set MV=%s\n", paths.root.c_str());
  return 0;
}

int Table(const Args& args) {
  if (args.positional.size() != 2) return Usage("mhs table needs a mail directory and a table");
  std::vector<mhs::TableRecord> records;
  std::size_t size = 0;
  std::string error;
  if (!mhs::ReadTable(args.positional[0], args.positional[1], &records, &size, &error)) {
    return Fail(error);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::printf("%5zu  %s\n", i, mhs::DescribeRecord(records[i], i == 0).c_str());
  }
  return 0;
}

int Submit(const Args& args) {
  if (args.positional.size() != 1) return Usage("mhs submit needs one gateway directory");
  mhs::Submission m;
  m.raw = HasFlag(args, "--raw");
  for (const auto& [name, value] : args.options) {
    if (name == "--from") m.from = value;
    else if (name == "--to") SplitAddresses(value, &m.to);
    else if (name == "--subject") m.subject = value;
    else if (name == "--option") m.mcb_options = value;
    else if (name == "--id") m.message_id = value;
    else if (name == "--header") m.extra_headers.push_back(value);
    else if (name == "--version-line") m.version_line = value;
    else if (name == "--attach") {
      mhs::Attachment a;
      std::size_t eq = value.find('=');
      a.source = value.substr(0, eq);
      if (eq != std::string::npos) a.name = value.substr(eq + 1);
      m.attachments.push_back(a);
    }
  }
  if (!m.raw && m.from.empty() && m.to.empty()) {
    return Usage("mhs submit needs --from and --to (or --raw)");
  }
  mhs::SubmitResult result;
  std::string error;
  if (!mhs::Submit(args.positional[0], m, &std::cin, &result, &error)) return Fail(error);
  std::printf("%s\n", result.message_name.c_str());
  return 0;
}

int List(const Args& args) {
  if (args.positional.size() != 1) return Usage("mhs list needs one gateway directory");
  std::vector<mhs::WaitingFile> files;
  std::string error;
  if (!mhs::ListGateway(args.positional[0], &files, &error)) return Fail(error);
  for (const auto& f : files) std::printf("%s\n", mhs::FormatWaitingFile(f).c_str());
  if (files.empty()) std::printf("Nothing waits in %s\n", args.positional[0].c_str());
  return 0;
}

int Show(const Args& args) {
  if (args.positional.size() != 2) return Usage("mhs show needs a gateway directory and a file");
  std::string error;
  if (!mhs::ShowFile(args.positional[0], args.positional[1], std::cout, &error)) {
    return Fail(error);
  }
  std::cout.flush();
  return 0;
}

int Pass(const Args& args) {
  if (args.positional.size() != 1) return Usage("mhs pass needs one gateway directory");
  mhs::PassCommand command;
  std::string error;
  if (!mhs::MakePassCommand(args.positional[0], Option(args, "--program"), &command, &error)) {
    return Fail(error);
  }
  std::fflush(stdout);
  int status = 0;
  if (!mhs::RunPass(command, &status, &error)) return Fail(error);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  std::string command = argv[1];
  if (command == "--version") {
    std::printf("mhs (Parcelon for MCI Mail) 1.03\n");
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Args args;
  std::string bad;
  bool ok = false;
  if (command == "init") {
    ok = ParseArgs(argc, argv, 2, {"--host", "--edition", "--workgroup", "--gateway"}, {}, &args, &bad);
    if (ok) return Init(args);
  } else if (command == "table") {
    ok = ParseArgs(argc, argv, 2, {}, {}, &args, &bad);
    if (ok) return Table(args);
  } else if (command == "submit") {
    ok = ParseArgs(argc, argv, 2,
                   {"--from", "--to", "--subject", "--attach", "--option", "--id", "--header",
                    "--version-line"},
                   {"--raw"}, &args, &bad);
    if (ok) return Submit(args);
  } else if (command == "list") {
    ok = ParseArgs(argc, argv, 2, {}, {}, &args, &bad);
    if (ok) return List(args);
  } else if (command == "show") {
    ok = ParseArgs(argc, argv, 2, {}, {}, &args, &bad);
    if (ok) return Show(args);
  } else if (command == "pass") {
    ok = ParseArgs(argc, argv, 2, {"--program"}, {}, &args, &bad);
    if (ok) return Pass(args);
  } else {
    return Usage(("unknown command " + command).c_str());
  }
  return Usage(bad.c_str());
}
