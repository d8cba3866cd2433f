/*
 * Turns what getopt_long finds in a command line into option values, or into one printed message
 * and a status, and lays out text for the terminal. ReadStandardOptions runs an OptionParser,
 * whose Next passes good options through and sends mistakes to UsageError. The parser's position
 * and values live in getopt's globals (optind, optarg, optopt), so one parse must end before
 * another parser is built. WrapText and Printable share none of this state.
 */
#include "common/command_line.h"

#include <cstdio>
#include <cstring>

namespace common {

namespace cli {
namespace {

std::string Prefix(const Caller& who) { return std::string(who.program) + ": "; }

std::string HelpCommand(const Caller& who) {
  std::string text = who.program;
  if (who.command != nullptr && who.command[0] != '\0') text += std::string(" ") + who.command;
  return text + " --help";
}

// The long options whose names begin with the given text (up to '=').
int Matches(const option* options, const std::string& given, const option** exact) {
  // Counts every name with this prefix; an exact hit is reported apart, since a full name may also
  // begin a longer one.
  int count = 0;
  *exact = nullptr;
  for (const option* o = options; o != nullptr && o->name != nullptr; ++o) {
    if (std::strncmp(o->name, given.c_str(), given.size()) != 0) continue;
    if (given == o->name) *exact = o;
    ++count;
  }
  return count;
}

}  // namespace

int UsageError(const Caller& who, const std::string& message) {
  // Buffered output goes first, so the message follows it where both streams share a terminal.
  std::fflush(stdout);
  std::fprintf(who.err, "%s%s\nTry '%s' for more information.\n", Prefix(who).c_str(),
               message.c_str(), HelpCommand(who).c_str());
  return kExitUsage;
}

int Fail(const Caller& who, const std::string& message, int status) {
  std::fflush(stdout);
  std::fprintf(who.err, "%s%s\n", Prefix(who).c_str(), message.c_str());
  return status;
}

OptionParser::OptionParser(const Caller& who, int argc, char** argv, const char* short_options,
                           const option* long_options)
    : who_(who), argc_(argc), argv_(argv), long_options_(long_options) {
  // ':' asks getopt_long to tell a missing value from an unknown option; it
  // goes behind a leading '+' (stop at the first operand).
  const bool stop_at_operand = short_options[0] == '+';
  // "+hV" becomes "+:hV", and "hV" becomes ":hV".
  short_options_ = std::string(stop_at_operand ? "+:" : ":") + (short_options + (stop_at_operand ? 1 : 0));
  optind = 0;  // glibc: start afresh, permutation state included
  opterr = 0;  // the messages are ours
}

int OptionParser::Next() {
  const int c = getopt_long(argc_, argv_, short_options_.c_str(), long_options_, nullptr);
  if (c != '?' && c != ':') return c;
  // The element that held the problem: a long option is the whole element
  // just passed; a short one may sit inside a cluster, so optopt names it.
  const char* element = (optind > 0 && optind <= argc_) ? argv_[optind - 1] : "";
  const bool is_long = element != nullptr && std::strncmp(element, "--", 2) == 0;
  std::string name = is_long ? std::string(element) : std::string("-") + static_cast<char>(optopt);
  if (is_long) name = name.substr(0, name.find('='));
  // The comma drops UsageError's exit status: callers of Next get kBadOption.
  if (c == ':') return UsageError(who_, "option '" + name + "' needs a value"), kBadOption;
  if (is_long) {
    const option* exact = nullptr;
    const int count = Matches(long_options_, name.substr(2), &exact);
    // glibc sets optopt to 0 for an unknown or ambiguous long name, and to the option's val when a
    // known one is given an unwanted value. Telling these apart needs a nonzero val in the table.
    if (optopt != 0 && std::strchr(element, '=') != nullptr)
      return UsageError(who_, "option '" + name + "' takes no value"), kBadOption;
    if (count > 1 && exact == nullptr)
      return UsageError(who_, "option '" + name + "' is ambiguous"), kBadOption;
  }
  UsageError(who_, "unknown option '" + name + "'");
  return kBadOption;
}

int ReadStandardOptions(const Caller& who, int argc, char** argv, bool stop_at_operand,
                        void (*help)(), const char* version_line, int* first_operand) {
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
  OptionParser options(who, argc, argv, stop_at_operand ? "+hV" : "hV", kLong);
  // Every branch returns, so the first option decides: "-V -h" prints only the version.
  // *first_operand is set only on kGoOn.
  for (int c; (c = options.Next()) != -1;) {
    if (c == 'h') {
      help();
      return 0;
    }
    if (c == 'V') {
      std::printf("%s\n", version_line);
      return 0;
    }
    // Next has already printed the message.
    return kExitUsage;
  }
  *first_operand = options.Rest();
  return kGoOn;
}

std::string WrapText(const std::string& text, std::size_t column, std::size_t indent,
                     std::size_t width) {
  std::string out;
  std::size_t at = column;  // the column the next character goes to
  bool line_empty = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n') {
      out += '\n';
      out.append(indent, ' ');
      at = indent;
      line_empty = true;
      ++pos;
      continue;
    }
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    // A word, with the blanks that stood before it in the text.
    std::size_t blanks = 0;
    // Blanks were skipped above and are counted back here, so those at a line break or at the end
    // of the text vanish.
    for (std::size_t b = pos; b > 0 && text[b - 1] == ' '; --b) ++blanks;
    if (line_empty) blanks = 0;
    std::size_t end = text.find_first_of(" \n", pos);
    if (end == std::string::npos) end = text.size();
    const std::size_t length = end - pos;
    // With width 80 and at 75, one blank and a four-letter word end exactly at 80 and fit; five
    // letters break. An empty line never breaks, or an overlong word would leave a blank line
    // before it.
    if (!line_empty && at + blanks + length > width) {
      out += '\n';
      out.append(indent, ' ');
      at = indent;
      blanks = 0;
    }
    out.append(blanks, ' ');
    out.append(text, pos, length);
    at += blanks + length;
    line_empty = false;
    pos = end;
  }
  return out;
}

std::string Printable(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // unsigned, they go out unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // 0x1B gives digits 1 and 11, so "\x1B".
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace cli

}  // namespace common
