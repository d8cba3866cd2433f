// HtmlText: HTML as mail clients write it, converted to the text a reader
// of text sees, byte for byte; the same whether the HTML comes whole or a
// byte at a time.
#include "inet/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is converted twice, in one call and byte by byte, and both results must equal the same
// text. A new case needs only a new row.
struct Fixture {
  const char* why;
  // Goes unchanged to both converters. Null stands where the row gives no character set from
  // outside, as in the first row, whose page names utf-8 itself in a meta tag.
  const char* charset;
  std::string html;
  // Expected output in UTF-8 with CRLF line ends, whatever the input's character set: the
  // iso-8859-1 byte F6 comes out as C3 B6.
  std::string text;
};

// Some literals are split after a hex escape, as in "\x9f" "e", because a hex escape takes every
// hex digit that follows and would swallow the "e".
const Fixture kFixtures[] = {
    {"a paragraph of a mail client, in UTF-8", nullptr,
     "<html><head><meta charset=\"utf-8\"><title>Mail</title><style>p { margin: 0 }</style></head>"
     "<body><p>Hallo Bob, <b>viele Gr\xc3\xbc\xc3\x9f" "e</b></p></body></html>",
     "Hallo Bob, viele Gr\xc3\xbc\xc3\x9f" "e\r\n"},
    {"paragraphs and line breaks; white space is one blank", "utf-8",
     "<p>One\n   two</p>\n<p>Three<br>Four<br><br>Five</p>",
     "One two\r\n\r\nThree\r\nFour\r\n\r\nFive\r\n"},
    {"lists, nested and numbered", nullptr,
     "<p>Agenda:</p><ul><li>budget</li><li>staff<ul><li>hiring</li></ul></li></ul>"
     "<ol><li>first<li>second</ol>Done.",
     "Agenda:\r\n\r\n- budget\r\n- staff\r\n  - hiring\r\n\r\n1. first\r\n2. second\r\n\r\nDone.\r\n"},
    {"links as text <url>; a bare URL, an address, an anchor and a script once", nullptr,
     "<p>See <a href=\"https://example.test/q?a=1&amp;b=2\">the figures</a>, "
     "<a href=\"https://example.test/\">https://example.test/</a>, "
     "<a href=\"mailto:ann@example.test\">ann@example.test</a>, "
     "<a href=\"mailto:bob@example.test\">Bob</a>, <a href=\"#top\">top</a>, "
     "<a href=\"javascript:run()\">run</a> and <a href=\"https://example.test/i\"></a>.</p>",
     "See the figures <https://example.test/q?a=1&b=2>, https://example.test/, ann@example.test, "
     "Bob <bob@example.test>, top, run and <https://example.test/i>.\r\n"},
    {"a table: one line a row, cells apart", nullptr,
     "<table border=1><tr><th>Item</th><th>Qty</th></tr>\n<tr><td> Apples </td><td>3</td></tr>"
     "<tr><td>Pears</td><td></td></tr></table><p>Total: 3</p>",
     "Item | Qty\r\nApples | 3\r\nPears | \r\n\r\nTotal: 3\r\n"},
    {"pre keeps its blanks; entities, a no-break space, an image's text", nullptr,
     "<pre>  a  b\n\n c</pre><p>x &amp; y&nbsp;&nbsp;z <img src=\"logo.png\" alt=\"Logo\"> &lt;end&gt;</p>",
     "  a  b\r\n\r\n c\r\n\r\nx & y  z [Logo] <end>\r\n"},
    {"headings, a block quote; scripts and styles give nothing", nullptr,
     "<h1>Report</h1><script>alert('x')</script>Intro<blockquote>quoted</blockquote><style>b{}</style>",
     "Report\r\n\r\nIntro\r\n\r\nquoted\r\n"},
    {"markup a browser forgives: nothing closed", nullptr, "<div>unclosed <p>para <b>bold <i>x",
     "unclosed\r\n\r\npara bold x\r\n"},
    {"a character set of its own", "iso-8859-1", "<p>K\xf6ln &euro;</p>", "K\xc3\xb6ln \xe2\x82\xac\r\n"},
    {"nothing to show", nullptr, "<html><head><title>x</title></head><body> </body></html>", ""},
};

TEST(HtmlText, FixturesBecomeTheirTextByteForByte) {
  for (const Fixture& f : kFixtures) {
    // Names the row in a failure. The checks below are EXPECTs, so one bad row doesn't hide the
    // rows after it.
    SCOPED_TRACE(f.why);
    EXPECT_EQ(inet::HtmlToText(f.html, f.charset), f.text);
    inet::HtmlText stream(f.charset);
    std::string out;
    // Single bytes cut through every tag, entity and multi-byte character: C3 and BC of one letter
    // come in separate calls, so the converter has to keep its state between calls.
    for (char c : f.html) stream.Feed(std::string_view(&c, 1), out);
    // The output is compared only after Finish, since a row may end with elements still open, as
    // "<b>bold <i>x" does.
    stream.Finish(out);
    EXPECT_EQ(out, f.text) << "fed a byte at a time";
  }
}

}  // namespace
