// Fuzz target for the help file reader: the first input byte chooses the
// category asked for (its value times 100, as the programs number them, or
// its value itself when odd); the rest is the help file.  What the reader
// promises (at most 1,000 lines of at most 256 bytes, at most 16 topics, no
// tab left in a line) is checked; the sanitizers catch the rest.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/fuzz_world.h"
#include "ui/help_file.h"

using fuzz_world::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& root = fuzz_world::ScratchDrive();
  fuzz_world::PutHostFile(root + "/PNMCI.HLP", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const int category = (data[0] & 1) != 0 ? data[0] : data[0] * 100;
  ui::HelpText text;
  if (ui::HelpFileRead("C:\\PNMCI.HLP", category, &text) != ui::HelpRead::kOk) return 0;
  Require(text.lines.size() <= static_cast<std::size_t>(ui::kHelpMaxLines));
  Require(text.topics.size() <= static_cast<std::size_t>(ui::kHelpMaxTopics));
  for (const std::string& line : text.lines) {
    Require(line.size() <= static_cast<std::size_t>(ui::kHelpMaxLineBytes));
    Require(line.find('\t') == std::string::npos);
  }
  return 0;
}
