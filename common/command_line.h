// common/command_line: the command-line conventions every program of the
// system shares, over glibc's getopt_long.
//
// Every program reads its options with getopt_long (so "--opt=value",
// "--opt value", "--" and abbreviated long names work the usual way), answers
// -h/--help and -V/--version, and reports a mistake on standard error as
// "prog: message" followed by "Try 'prog --help' for more information.",
// with exit status 2 (kExitUsage), before it changes anything.
//
// A program with commands (mhs, mcimaild) parses each command's options
// with the command as argument 0 (argc - 1, argv + 1), so that
// "mhs init --help" is the command's own help; the hint then names the
// command too ("Try 'mhs init --help' ...").
//
// OptionParser::Next returns the option's value, -1 after the last option,
// or kBadOption after it printed what was wrong: an unknown or ambiguous
// option, a missing value, a value given to an option that takes none.
// Nothing here throws or exits.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace common {

namespace cli {

constexpr int kExitUsage = 2;
constexpr int kBadOption = '?';

// The name a program reports under, the command being parsed (empty for the
// program itself) and where its messages go.
struct Caller {
  const char* program;
  const char* command = "";
  std::FILE* err = stderr;
};

// "prog: message", then the hint line; returns kExitUsage.
int UsageError(const Caller& who, const std::string& message);

// "prog: message" on standard error; returns status.
int Fail(const Caller& who, const std::string& message, int status = 1);

// One pass over the options of argv.  A new parser starts getopt_long
// afresh (optind 0), so several parses in one process do not mix.  After
// Next returned -1, Rest() is the index of the first operand in argv (the
// operands stand behind the options, in their order).
class OptionParser {
 public:
  OptionParser(const Caller& who, int argc, char** argv, const char* short_options,
               const option* long_options);
  int Next();
  // The value of the option Next just returned (null when it takes none).
  const char* Value() const { return optarg; }
  int Rest() const { return optind; }

 private:
  Caller who_;
  int argc_;
  char** argv_;
  std::string short_options_;
  const option* long_options_;
};

// The options of a program whose only own options are -h/--help and
// -V/--version.  Returns 0 after printing the help (help()) or the version
// line on standard output, kExitUsage after a mistake, else kGoOn with
// *first_operand the index of the first operand.  stop_at_operand: the
// first operand is a command, and the rest of the line is the command's.
constexpr int kGoOn = -1;
int ReadStandardOptions(const Caller& who, int argc, char** argv, bool stop_at_operand,
                        void (*help)(), const char* version_line, int* first_operand);

// A help text broken at blanks into lines of at most width columns: the
// first line starts at column `column` (what stands before it on its line),
// the others after `indent` blanks.  A word longer than a line stands alone
// on its line; the text's own line ends are kept.  The last line has no end.
std::string WrapText(const std::string& text, std::size_t column, std::size_t indent,
                     std::size_t width = 80);

// Text from a file or a message as a program may print it on a terminal:
// control characters (below a blank, and DEL) become \xHH, so a sender or a
// subject cannot move the cursor, retitle the window or hide what follows.
std::string Printable(const std::string& text);

}  // namespace cli

}  // namespace common
