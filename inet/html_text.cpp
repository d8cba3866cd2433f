/*
 * Turns HTML into plain text with libxml2's push parser. Feed hands it pieces, and its callbacks
 * OnStart, OnCharacters and OnEnd update a shared State and write through Put. Line ends, blanks
 * and list marks are only noted there and go out with the next visible text, so empty elements
 * leave no gaps. Finish must follow the last Feed, as it makes the parser give up what it still
 * holds.
 */
#include "inet/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <strings.h>

#include <cstring>
#include <vector>

namespace inet {

// What must survive from one callback to the next, and from one Feed to the next, since a piece
// may end inside any element.
struct HtmlText::State {
  htmlParserCtxtPtr parser = nullptr;
  std::string* out = nullptr;  // where the callbacks write, during Feed/Finish
  bool written = false;        // any text out yet
  int breaks = 0;              // line ends waiting before the next text
  bool space = false;          // a blank waiting before the next text
  bool hold_space = true;      // no blank at a line's start or after a prefix
  std::string prefix;          // waiting before the next text (a list mark)
  // A count and not a flag, because these elements nest: after a title closes inside the head,
  // text stays hidden until the head closes too.
  int skip = 0;                // inside head, script, style, title
  int pre = 0;                 // inside pre
  struct List {
    bool numbered;
    int next;
  };
  std::vector<List> lists;
  int cell = 0;  // cells of the row so far
  struct Link {
    std::string href, text;
  };
  std::vector<Link> links;
};

namespace {

using State = HtmlText::State;

// Put keeps one character more than this, so a longer text cut short cannot pass for a URL of
// exactly 4096 characters.
constexpr size_t kLinkTextKept = 4096;

bool Named(const xmlChar* name, const char* wanted) {
  return strcasecmp(reinterpret_cast<const char*>(name), wanted) == 0;
}

bool OneOf(const xmlChar* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (Named(name, n)) return true;
  return false;
}

// libxml2 passes names and values in turn, ended by a null name, and a null array when there are
// none. An attribute without a value gives "", an absent one nullptr.
const char* Attribute(const xmlChar** atts, const char* wanted) {
  for (int i = 0; atts && atts[i]; i += 2)
    if (Named(atts[i], wanted)) return atts[i + 1] ? reinterpret_cast<const char*>(atts[i + 1]) : "";
  return nullptr;
}

// Takes the larger request and not the sum: the end of one paragraph and the start of the next
// both ask for 2, which gives one empty line and not three. A waiting blank is dropped, as it
// would only trail the line.
void Break(State& s, int n) {
  if (s.breaks < n) s.breaks = n;
  s.space = false;
}

// Writes visible text: the line ends and the blank waiting first.
void Put(State& s, std::string_view text) {
  if (text.empty()) return;
  // Breaks asked for before the first text are forgotten, so the output never opens with empty
  // lines.
  if (s.written && s.breaks > 0) {
    for (int i = 0; i < s.breaks; ++i) s.out->append("\r\n");
    s.hold_space = true;
  }
  s.breaks = 0;
  if (!s.prefix.empty()) {
    s.out->append(s.prefix);
    s.prefix.clear();
    s.hold_space = true;
  }
  if (s.space && !s.hold_space) s.out->push_back(' ');
  s.space = false;
  s.hold_space = false;
  s.out->append(text);
  s.written = true;
  // Enough of a link's text to tell whether it is its URL (a link left open
  // over a whole page keeps no more).
  for (State::Link& link : s.links)
    if (link.text.size() <= kLinkTextKept) link.text.append(text.substr(0, kLinkTextKept + 1 - link.text.size()));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void OnCharacters(void* context, const xmlChar* data, int length) {
  State& s = *static_cast<State*>(context);
  if (s.skip > 0 || length <= 0) return;
  std::string_view text(reinterpret_cast<const char*>(data), size_t(length));
  // Inside pre the blanks are kept and each line is put as one run. Only a line feed counts as a
  // break, so CR LF counts once: "a", CR LF, CR LF, "b" gives two line ends between the letters.
  // The loop goes one step past the end to put the last run.
  if (s.pre > 0) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
      if (i > start) {
        s.hold_space = true;
        Put(s, text.substr(start, i - start));
      }
      if (i < text.size() && text[i] == '\n' && s.written) ++s.breaks;
      start = i + 1;
    }
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      // A run of blanks only sets the flag, so it shrinks to one. A word cut between two calls
      // stays whole, as no blank was seen: "wor" and then "ld" gives "world".
      s.space = true;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::string word(text.substr(i, end - i));
    // A no-break space is a blank that stays.
    for (size_t at; (at = word.find("\xC2\xA0")) != std::string::npos;) word.replace(at, 2, " ");
    Put(s, word);
    i = end;
  }
}

void OnStart(void* context, const xmlChar* name, const xmlChar** atts) {
  State& s = *static_cast<State*>(context);
  // Tested before the skip check, so that an element nested in a skipped one is counted here just
  // as OnEnd counts it off.
  if (OneOf(name, {"head", "script", "style", "title", "noscript", "template"})) {
    ++s.skip;
    return;
  }
  if (s.skip > 0) return;
  if (Named(name, "br")) {
    // Adds up, unlike Break: two br in a row give two line ends, hence an empty line.
    if (s.written) ++s.breaks;
    s.space = false;
  } else if (Named(name, "p") || Named(name, "blockquote") || Named(name, "table") ||
             Named(name, "hr") || Named(name, "dl") ||
             OneOf(name, {"h1", "h2", "h3", "h4", "h5", "h6", "address", "figure", "fieldset"})) {
    Break(s, 2);
  } else if (Named(name, "pre")) {
    Break(s, 2);
    ++s.pre;
  } else if (Named(name, "ul") || Named(name, "ol") || Named(name, "menu")) {
    Break(s, s.lists.empty() ? 2 : 1);
    s.lists.push_back({Named(name, "ol"), 1});
  } else if (Named(name, "li")) {
    Break(s, 1);
    // Two blanks for each outer list: the third item of a numbered list inside another starts with
    // "  3. ".
    std::string mark(s.lists.size() > 1 ? 2 * (s.lists.size() - 1) : 0, ' ');
    if (!s.lists.empty() && s.lists.back().numbered) {
      mark += std::to_string(s.lists.back().next++) + ". ";
    } else {
      mark += "- ";
    }
    // Left waiting and not written, so an item that closes without text leaves no mark; OnEnd
    // clears it.
    s.prefix = mark;
  } else if (Named(name, "tr")) {
    Break(s, 1);
    s.cell = 0;
  } else if (Named(name, "td") || Named(name, "th")) {
    // The separator goes out even for an empty cell, so columns stay countable: "a", nothing, "b"
    // gives "a |  | b". Blanks at the start of the next cell are then held back, since the
    // separator ends in one.
    if (s.cell++ > 0) {
      s.space = false;
      Put(s, " | ");
      s.hold_space = true;
    }
  } else if (OneOf(name, {"div", "dt", "dd", "section", "article", "header", "footer", "nav",
                          "main", "aside", "form", "caption", "center"})) {
    Break(s, 1);
  } else if (Named(name, "a")) {
    const char* href = Attribute(atts, "href");
    std::string target = href ? href : "";
    while (!target.empty() && IsBlank(target.back())) target.pop_back();
    while (!target.empty() && IsBlank(target.front())) target.erase(0, 1);
    // A jump within the page or a script is of no use in plain text. The link is still pushed,
    // with an empty target, so that its end tag takes off its own entry and not an outer link's.
    if (target.empty() || target[0] == '#' || strncasecmp(target.c_str(), "javascript:", 11) == 0)
      target.clear();
    s.links.push_back({target, std::string()});
  } else if (Named(name, "img")) {
    const char* alt = Attribute(atts, "alt");
    if (alt && *alt) {
      // The alt text goes through OnCharacters to have its blanks treated like other text. The
      // flag cleared before the closing bracket drops a trailing blank, so "logo " gives "[logo]".
      OnCharacters(context, reinterpret_cast<const xmlChar*>("["), 1);
      s.space = false;
      OnCharacters(context, reinterpret_cast<const xmlChar*>(alt), int(std::strlen(alt)));
      s.space = false;
      OnCharacters(context, reinterpret_cast<const xmlChar*>("]"), 1);
    }
  }
}

void OnEnd(void* context, const xmlChar* name) {
  State& s = *static_cast<State*>(context);
  if (OneOf(name, {"head", "script", "style", "title", "noscript", "template"})) {
    if (s.skip > 0) --s.skip;
    return;
  }
  if (s.skip > 0) return;
  if (Named(name, "p") || Named(name, "blockquote") || Named(name, "table") || Named(name, "dl") ||
      OneOf(name, {"h1", "h2", "h3", "h4", "h5", "h6", "address", "figure", "fieldset"})) {
    Break(s, 2);
  } else if (Named(name, "pre")) {
    if (s.pre > 0) --s.pre;
    Break(s, 2);
  } else if (Named(name, "ul") || Named(name, "ol") || Named(name, "menu")) {
    // Popped before the break is chosen: an inner list ends with one line end, the outermost with
    // an empty line.
    if (!s.lists.empty()) s.lists.pop_back();
    Break(s, s.lists.empty() ? 2 : 1);
  } else if (Named(name, "li") || Named(name, "tr")) {
    s.prefix.clear();
    Break(s, 1);
  } else if (OneOf(name, {"div", "dt", "dd", "section", "article", "header", "footer", "nav",
                          "main", "aside", "form", "caption", "center"})) {
    Break(s, 1);
  } else if (Named(name, "a") && !s.links.empty()) {
    State::Link link = std::move(s.links.back());
    s.links.pop_back();
    if (link.href.empty()) return;
    std::string shown = link.href;
    if (strncasecmp(shown.c_str(), "mailto:", 7) == 0) shown.erase(0, 7);
    while (!link.text.empty() && link.text.back() == ' ') link.text.pop_back();
    // A link whose text already is its target is not repeated. Otherwise the target follows:
    // "Home" leading to /index.html gives "Home </index.html>". A link without text gets no added
    // blank, only the target.
    if (link.text == shown || link.text == link.href) return;
    if (!link.text.empty()) s.space = true;
    Put(s, "<" + shown + ">");
  }
}

void Quiet(void*, const char*, ...) {}

htmlSAXHandler Handler() {
  htmlSAXHandler sax;
  // Callbacks left null are not called, so comments and processing instructions yield nothing.
  // Script and style content comes through cdataBlock, where the skip count drops it.
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  sax.characters = OnCharacters;
  sax.cdataBlock = OnCharacters;
  sax.warning = Quiet;
  sax.error = Quiet;
  return sax;
}

}  // namespace

HtmlText::HtmlText(const char* charset) : state_(std::make_unique<State>()) {
  static htmlSAXHandler sax = Handler();
  xmlCharEncoding encoding = XML_CHAR_ENCODING_UTF8;
  xmlCharEncodingHandlerPtr handler = nullptr;
  if (charset && *charset) {
    // Charsets without a number of their own in libxml2 are looked up by name, and the handler is
    // switched in once the parser exists. A missing, empty or unknown charset is read as UTF-8.
    encoding = xmlParseCharEncoding(charset);
    if (encoding == XML_CHAR_ENCODING_ERROR) {
      encoding = XML_CHAR_ENCODING_NONE;
      handler = xmlFindCharEncodingHandler(charset);
      if (!handler) encoding = XML_CHAR_ENCODING_UTF8;
    }
  }
  // The parser keeps the State's address; it stays valid because the State is on the heap and is
  // freed only after the parser. If no parser can be made, Feed does nothing and Finish adds no
  // text.
  state_->parser = htmlCreatePushParserCtxt(&sax, state_.get(), nullptr, 0, nullptr, encoding);
  if (state_->parser) {
    htmlCtxtUseOptions(state_->parser, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                           HTML_PARSE_COMPACT);
    if (handler) xmlSwitchToEncoding(state_->parser, handler);
  }
}

HtmlText::~HtmlText() {
  if (state_->parser) htmlFreeParserCtxt(state_->parser);
}

void HtmlText::Feed(std::string_view piece, std::string& out) {
  if (!state_->parser) return;
  state_->out = &out;
  while (!piece.empty()) {
    // The parser takes an int length, so a long piece goes in steps of 1 MiB: 2.5 MiB becomes 1, 1
    // and 0.5.
    const int n = piece.size() > (1 << 20) ? (1 << 20) : int(piece.size());
    htmlParseChunk(state_->parser, piece.data(), n, 0);
    piece.remove_prefix(size_t(n));
  }
  state_->out = nullptr;
}

void HtmlText::Finish(std::string& out) {
  if (state_->parser) {
    state_->out = &out;
    htmlParseChunk(state_->parser, nullptr, 0, 1);
    state_->out = nullptr;
  }
  // Breaks still waiting are never written, so the text ends with exactly one line end from here,
  // and HTML without visible text gives nothing. Clearing the flag keeps a repeated Finish from
  // adding another.
  if (state_->written) out.append("\r\n");
  state_->written = false;
}

std::string HtmlToText(std::string_view html, const char* charset) {
  HtmlText converter(charset);
  std::string out;
  converter.Feed(html, out);
  converter.Finish(out);
  return out;
}

}  // namespace inet
