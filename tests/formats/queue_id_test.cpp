// Queue ids: 32 digits of 16 bytes; N.QID read back in upper case and
// nothing else taken for an id; a start of six digits or more names an id.
#include "formats/queue_id.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(QueueId, BytesAndTheFile) {
  std::array<uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 17);
  const std::string id = formats::QueueIdOf(bytes);
  EXPECT_EQ(id, "00112233445566778899AABBCCDDEEFF");
  EXPECT_TRUE(formats::IsQueueId(id));
  EXPECT_EQ(formats::QueueIdFileText(id), id + "\r\n");
  // Rows: the file's bytes | the id read ("" none)
  const struct {
    std::string text, id;
  } kCases[] = {
      {id + "\r\n", id},
      {"00112233445566778899aabbccddeeff\n", id},
      {id, id},
      {id.substr(0, 31) + "\r\n", ""},
      {id.substr(0, 31) + "G\r\n", ""},
      {"", ""},
      {std::string(" ") + id, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(formats::ParseQueueIdFile(c.text), c.id) << c.text;
}

TEST(QueueId, AStartOfSixDigitsNamesIt) {
  const std::string id = "00112233445566778899AABBCCDDEEFF";
  // Rows: given | names id
  const struct {
    const char* given;
    bool names;
  } kCases[] = {{"001122", true},  {"00112233445566778899aabbccddeeff", true},
                {"00112", false},  {"001123", false},
                {"00112233445566778899AABBCCDDEEFF0", false}, {"00112Z", false}};
  for (const auto& c : kCases) EXPECT_EQ(formats::QueueIdMatches(id, c.given), c.names) << c.given;
}

}  // namespace
