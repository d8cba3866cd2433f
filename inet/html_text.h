// inet/html_text: the text of an HTML message, for a reader that shows text
// only.  libxml2's HTML parser reads the markup (as a browser would forgive
// it); HtmlText writes what a reader needs of it:
//
//  - paragraphs, headings, block quotes, lists and tables are set apart by
//    one empty line; <br> ends a line;
//  - a list item is a line of its own, "- " in front (a numbered list:
//    "1. ", "2. " ...);
//  - a table row is one line, its cells separated by " | ";
//  - a link is its text, a blank and "<url>" (the URL alone when the text
//    is the URL or empty; links within the page and scripts are text only);
//  - an image with a text in place of it gives "[text]";
//  - runs of white space are one blank (inside <pre> kept as they are);
//    the head, scripts and styles give nothing;
//  - lines end with CR LF, the text with one line end.
//
// The HTML goes in piece by piece (a message body of any size): Feed appends
// the text of what it could read so far to out, Finish the rest.  The
// input's character set is given (or found by libxml2 in a <meta> tag);
// out is UTF-8.  Nothing here fails: markup libxml2 cannot make sense of
// gives what text it holds.  Pure: no file, so a crash leaves nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace inet {

class HtmlText {
 public:
  explicit HtmlText(const char* charset);  // null: as declared, else UTF-8
  ~HtmlText();
  HtmlText(const HtmlText&) = delete;
  HtmlText& operator=(const HtmlText&) = delete;
  void Feed(std::string_view piece, std::string& out);
  void Finish(std::string& out);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The whole conversion of a short text (tests, small parts).
std::string HtmlToText(std::string_view html, const char* charset);

}  // namespace inet
