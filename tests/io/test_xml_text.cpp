// Texts made fit for XML 1.0: what the format forbids goes, everything else stays byte for byte.

#include "dulo/io/XmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace dulo {
namespace {

TEST(XmlText, KeepsXmlCharactersAndDropsTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The control-character input is built with an explicit length of 6 and a separately appended
  // NUL, because a string literal would end at the NUL; the expected output keeps 0x7F while 0x01,
  // 0x1B and NUL go, since XML 1.0 allows tab, line feed, carriage return and everything from 0x20
  // up.
  const Case cases[] = {
      {"plain text and markup characters", "a < b & c >>> d \"e\"", "a < b & c >>> d \"e\""},
      {"tab, line feed, carriage return", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"control characters", std::string("a\x01" "b\x1b" "c\x7f", 6) + std::string(1, '\0') + "d",
       "abc\x7f" "d"},
      {"two-, three- and four-byte characters", "Müller € 𝄞", "Müller € 𝄞"},
      {"stray bytes", "a\xff" "b\x80" "c", "abc"},
      {"a lead byte without its continuation", "a\xc3 b", "a b"},
      {"a sequence cut short at the end", "ab\xe2\x82", "ab"},
      {"an overlong form of '/'", "a\xc0\xaf" "b", "ab"},
      {"a surrogate", "a\xed\xa0\x80" "b", "ab"},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "b", "ab"},
      {"the non-characters U+FFFE and U+FFFF", "a\xef\xbf\xbe\xef\xbf\xbf" "b", "ab"},
      {"the last character of the plane before them", "\xef\xbf\xbd", "\xef\xbf\xbd"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets every case run, and the streamed name tells which case
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(c.out, xml_safe_text(c.in)) << c.name;
}

}  // namespace
}  // namespace dulo
