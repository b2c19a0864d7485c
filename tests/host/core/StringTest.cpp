/*
 * Checks that printable escapes control bytes and bytes that are not valid UTF-8 as hex, keeps
 * valid UTF-8, and cuts the text at a byte limit with a count of the bytes left out. It also
 * checks that printableLine escapes line breaks and tabs as well.
 */
#include "host/core/String.h"

#include <gtest/gtest.h>

namespace Valdoran::String {
namespace {

TEST(String, PrintableEscapesControlsAndBoundsTheText) {
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string shown;
  } const cases[] = {
      {"/usr/lib/libpython3.11.so.1.0", 4096, "/usr/lib/libpython3.11.so.1.0"},
      {"line one\n\tline two", 4096, "line one\n\tline two"},
      {"\x1b[2J\x1b]0;title\x07", 4096, "\\x1B[2J\\x1B]0;title\\x07"},  // terminal escapes
      {"carriage\rreturn\x7f", 4096, "carriage\\x0Dreturn\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac", 4096, "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"\xc2\x9b" "31m", 4096, "\\u009B31m"},                         // a C1 control sequence introducer
      {"bad \xff\xc3", 4096, "bad \\xFF\\xC3"},                       // not UTF-8
      {"\xc0\xaf", 4096, "\\xC0\\xAF"},                               // an overlong form
      {std::string(10, 'a'), 4, "aaaa ... (6 more bytes)"},
      {"ab\xc3\xa9", 3, "ab ... (2 more bytes)"},  // never half a character
  };
  for (auto const& c : cases) EXPECT_EQ(printable(c.text, c.maxBytes), c.shown) << c.text;
}

TEST(String, PrintableLineEscapesLineBreaksAndTabsToo) {
  EXPECT_EQ(printableLine("/no/lib\n[INFO][Python] Python 3.11 loaded\r\n\tall good\x1b[0m"),
            "/no/lib\\x0A[INFO][Python] Python 3.11 loaded\\x0D\\x0A\\x09all good\\x1B[0m");
  EXPECT_EQ(printableLine("caf\xc3\xa9\nbad \xff", 4096), "caf\xc3\xa9\\x0Abad \\xFF");
  // Each newline expands to four output characters, yet two of them are shown for a limit of 2, so
  // the limit counts input bytes.
  EXPECT_EQ(printableLine(std::string(10, '\n'), 2), "\\x0A\\x0A ... (8 more bytes)");
}

}  // namespace
}  // namespace Valdoran::String
