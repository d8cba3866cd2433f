// NormalisePersonalName: the directory form of MCI Mail sender names.
#include "gateway/inbound/personal_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs names through the in-place rewriter and compares the C string left in the buffer with the
// expected directory form. The helper sizes that buffer as input length plus a margin, and the
// margin decides how far a result may grow: the table leaves three spare bytes, the overrun test
// three, two and one. The suffix splitter is also called directly on a fixed 64-byte buffer, so
// the cut name, the suffix and the return value are seen apart from the reordering.
std::string Normalised(const std::string& input, std::size_t extra = 3) {
  std::vector<char> buffer(input.size() + extra, '\0');
  // Copies no terminator: the zero fill of the vector supplies it, so extra must be at least 1.
  std::memcpy(buffer.data(), input.data(), input.size());
  gateway::inbound::NormalisePersonalName(buffer.data(), buffer.size());
  return buffer.data();
}

struct NameCase {
  const char* input;
  const char* expected;
  const char* why;
};

TEST(NormalisePersonalName, Examples) {
  // The byte that stands in place of the blank behind a particle; the last check needs it because
  // a one-word result still carries it.
  const std::string mark(1, static_cast<char>(gateway::inbound::kParticleMark));
  const NameCase cases[] = {
      {"john smith", "Smith, John", "given names first become surname first"},
      {"mary o'brien-mcdonald jr", "O'Brien-McDonald, Mary Jr.",
       "capitals after apostrophe, hyphen and Mc; a closing Jr gains its period"},
      {"John Smith / MCI ID: 123-4567", "Smith, John / MCI ID: 123-4567",
       "\" /\" carries the rest"},
      {"Ludwig van Beethoven", "Van Beethoven, Ludwig", "a protected particle stays with its word"},
      {"Oscar De La Hoya", "Hoya, Oscar De La",
       "\"De\" is marked first, so \"De La\" never matches"},
      {"Dean De Vito", "Vito, Dean De", "the first \"De\" (in Dean) stops the particle search"},
      {"Smith, John", "Smith, John", "a comma means the order is already right"},
      {"smith,  john", "Smith, John", "... and the name is still capitalised and collapsed"},
      {"Madonna (singer)", "Madonna", "a cut suffix is dropped when one word is left"},
      {"Bob Jrotzky", "Bob", "\" Jr\" matches inside a word and is not at the end"},
      {"john smith iii", "Smith, John III", "\" Iii\" is upper-cased and carried"},
      {"henry iii", "Henry", "one word left: the suffix goes"},
      {"JOHN SMITH", "SMITH, JOHN", "upper-casing never lower-cases"},
      {"", "", "empty stays empty"},
      {"    ", "", "blanks only become empty"},
      {"  ann   lee  ", "Lee, Ann", "blanks collapse before anything else"},
      {"mcdonald", "McDonald", "Mc at the start"},
      {"jim mc", "Mc, Jim", "Mc at the end changes nothing"},
      {"\x82mile zola", "Zola, \x90mile", "upper-casing follows the country table"},
      {"john smith sr", "Smith, John Sr.", "Sr like Jr"},
      {"john smith jr (mci)", "Smith, John Jr (mci)",
       "\" Jr\" wins over \" (\" and gets no period"},
      {"al st. james", "St. James, Al", "\"St.\" is a particle"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(Normalised(c.input), c.expected) << c.why << ": " << c.input;

  // A one-word result keeps its particle mark (it is never unmarked).
  EXPECT_EQ(Normalised("Van Dyke"), "Van" + mark + "Dyke");
}

TEST(NormalisePersonalName, NeverWritesPastTheBuffer) {
  // The reordered "Jr." form is two bytes longer than its input: with less room
  // the result is cut at the buffer's end instead of overrunning it.
  const std::string input = "mary o'brien-mcdonald jr";
  // The input has 24 characters and the result 26, so 27 bytes with the terminator: a margin of 3
  // just holds it. A margin of 2 loses the period, and a margin of 1 loses the "r" as well.
  EXPECT_EQ(Normalised(input, 3), "O'Brien-McDonald, Mary Jr.");
  EXPECT_EQ(Normalised(input, 2), "O'Brien-McDonald, Mary Jr");
  EXPECT_EQ(Normalised(input, 1), "O'Brien-McDonald, Mary J");

  // The smallest buffer holds a terminator and nothing else, so the call must leave that one byte
  // zero.
  char one[1] = {'\0'};
  gateway::inbound::NormalisePersonalName(one, sizeof one);
  EXPECT_EQ(one[0], '\0');
}

TEST(NormalisePersonalName, SplitNameSuffixTakesTheFirstSuffixOfTheTable) {
  struct SuffixCase {
    const char* input;
    const char* name;
    const char* suffix;  // empty: none found
  };
  const SuffixCase cases[] = {
      {"John Smith Jr", "John Smith", "Jr."},
      {"John (x) Smith Jr", "John (x) Smith", "Jr."},  // " Jr" comes before " (" in the table
      {"A / B (c)", "A / B", "(c)"},                   // " (" comes before " /"
      {"A B", "A B", ""},
  };
  for (const SuffixCase& c : cases) {
    char buffer[64];
    // The splitter shortens the name in place, so each literal is copied to writable memory first.
    std::strcpy(buffer, c.input);
    std::string suffix;
    // The result must be true exactly when the table names a suffix. One call takes one suffix: "A
    // / B (c)" yields "(c)" and leaves " / B" in the name.
    EXPECT_EQ(gateway::inbound::SplitNameSuffix(buffer, sizeof buffer, suffix), *c.suffix != '\0') << c.input;
    EXPECT_STREQ(buffer, c.name) << c.input;
    EXPECT_EQ(suffix, c.suffix) << c.input;
  }
}

}  // namespace
