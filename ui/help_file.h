// ui/help_file: reads one category of a help file (format: docs/help-format.md).
//
// HelpFileRead streams the file through platform/dos, one line at a time,
// until the category is complete; it never loads the whole file.  Returns
// kHelpOk with the text lines (tabs expanded, at most kHelpMaxLines lines of
// at most kHelpMaxLineBytes bytes, trailing blank lines dropped) and the
// topic choices, kHelpNoFile when the file cannot be opened or read, or
// kHelpNoCategory when the file holds no such category.
#pragma once

#include <string>
#include <vector>

namespace ui {

constexpr int kHelpMaxLines = 1000;
constexpr int kHelpMaxLineBytes = 256;
constexpr int kHelpMaxTopics = 16;

enum class HelpRead { kOk, kNoFile, kNoCategory };

struct HelpTopic {
  int category = 0;
  std::string label;
};

struct HelpText {
  std::vector<std::string> lines;
  std::vector<HelpTopic> topics;
};

HelpRead HelpFileRead(const std::string& path, int category, HelpText* out);

}  // namespace ui
