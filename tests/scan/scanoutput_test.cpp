// The pieces of the JSON writer that the fixtures do not reach.
#include "cli/scanoutput.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.wav", "\"plain.wav\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      // The short escapes where JSON has them, \u00XX for the others.
      {"tab\tnew\nline\x7f", "\"tab\\tnew\\nline\\u007f\""},
      {"\b\f\r\x01\x1f", "\"\\b\\f\\r\\u0001\\u001f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
      // Not UTF-8: a Latin-1 byte, a cut-off sequence, an overlong form, a surrogate.
      {"caf\xe9.wav", "\"caf\\ufffd.wav\""},
      {"x\xe2\x82", "\"x\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(jsonstring(in), out);
}

TEST(JsonFloat, ShortestRoundTrip) {
  EXPECT_EQ(jsonfloat(0.0f), "0");
  EXPECT_EQ(jsonfloat(-0.5529082f), "-0.5529082");
  EXPECT_EQ(jsonfloat(7935.491f), "7935.491");
  EXPECT_EQ(jsonfloat(1e-7f), "1e-07");
}

} // namespace
