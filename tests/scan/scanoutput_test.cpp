// The pieces of the JSON writer that the fixtures do not reach, and the
// figure families' registrations every writer reads.
#include "cli/figures/figurefamily.h"
#include "cli/scanoutput.h"

#include <gtest/gtest.h>

#include <set>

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

// What a family registers is what every form and --help need: a new column
// without its words, a name two columns share, an option that turns on
// nothing or is missing from the cache's key fails here, before a user
// sees an empty meaning or a column filled from the wrong figure.
TEST(FigureFamilies, EveryRegistrationIsWhole) {
  std::set<std::string> families, json, csv, headings;
  for (const TFigureFamily* f : figurefamilies()) {
    EXPECT_TRUE(families.insert(std::string(f->name)).second) << f->name << " twice";
    EXPECT_TRUE(f->take && f->write && f->read) << f->name << ": take, write and read are what its figures travel by";
    // A family that fills no column, album figure or kind of problem (the
    // spectrogram's pictures), or that keeps nothing in the cache (the
    // tags, read afresh), changes no result the cache keeps: its option
    // needs no key name.
    if (f->option && (!f->columns.empty() || !f->albumfigures.empty() || !f->problems.empty())) {
      TStoreWriter stored;
      f->write(stored, TScanResult{});
      bool turnson = false;
      for (const TScanOption& o : f->options)
        turnson = turnson || (o.flag == f->option && (!o.keyname.empty() || stored.out.empty()));
      EXPECT_TRUE(turnson) << f->name << ": no option with a key name turns it on";
    }
    for (const TScanColumn& c : f->columns) {
      const std::string name(c.name());
      EXPECT_FALSE(name.empty()) << f->name << ": a column without a name";
      if (!c.json.empty()) {
        EXPECT_TRUE(json.insert(std::string(c.json)).second) << c.json << ": two JSON columns of that key";
        EXPECT_TRUE(c.jsonvalue) << c.json;
      }
      if (!c.csv.empty()) {
        EXPECT_TRUE(csv.insert(std::string(c.csv)).second) << c.csv << ": two CSV columns of that header";
        EXPECT_TRUE(c.csvvalue) << c.csv;
      }
      if (!c.json.empty() || !c.csv.empty()) {
        EXPECT_FALSE(c.help.empty()) << name << ": no meaning for --help";
      }
      if (!c.heading.empty()) {
        EXPECT_TRUE(headings.insert(std::string(c.heading)).second) << c.heading << ": two table columns";
        EXPECT_TRUE(c.cell) << c.heading;
        EXPECT_FALSE(c.tablehelp.empty()) << c.heading << ": no meaning for --help";
      }
    }
    for (const TAlbumFigure& a : f->albumfigures) {
      EXPECT_TRUE(!a.json.empty() || !a.csv.empty() || a.table) << f->name << ": an album figure shown nowhere";
      EXPECT_TRUE((a.json.empty() && a.csv.empty()) || a.value) << a.json << a.csv;
      EXPECT_TRUE(a.heading.empty() || a.cell) << a.heading;
      EXPECT_FALSE(a.help.empty()) << a.json << a.csv << ": no meaning for --help";
    }
    for (const THtmlProblem& p : f->problems)
      EXPECT_TRUE(p.is && !p.name.empty() && !p.heading.empty() && !p.phrase.empty()) << f->name;
  }
  // The report finds its figures by these names.
  for (const char* name : {"verdict", "integrated_lufs", "dr", "origin"})
    EXPECT_TRUE(csv.count(name)) << name;
}
