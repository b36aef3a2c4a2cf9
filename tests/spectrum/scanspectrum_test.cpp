// clipscope-scan --spectrum: the same spectra as the window's calculation, in
// JSON and as the table's loudest bin.
#include "analysis/spectrum/spectrumcalc.h"
#include "base/numbers.h"
#include "cli/scanfile.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wavbuilder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace testsupport;

namespace {

// Samples are computed in double: the double nearest pi.
constexpr double pi = static_cast<double>(clipscope::pi);

std::string scan(const std::string& arguments) {
  return runcommand(std::string(CLIPSCOPE_BUILD_DIR) + "/clipscope-scan " + arguments + " </dev/null").out;
}

// The numbers of the JSON array that follows `key` in `json`.
std::vector<float> jsonarray(const std::string& json, const std::string& key) {
  std::vector<float> values;
  std::size_t at = json.find("\"" + key + "\": [");
  if (at == std::string::npos)
    return values;
  const char* p = json.c_str() + json.find('[', at) + 1;
  const char* end = json.c_str() + json.size();
  while (p < end && *p != ']') {
    float v;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc())
      break;
    values.push_back(v);
    p = r.ptr;
    while (p < end && (*p == ',' || *p == ' '))
      ++p;
  }
  return values;
}

std::vector<int16_t> sine(int frames, double bin) {
  std::vector<int16_t> v(2 * static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f)
    v[2 * f] = v[2 * f + 1] = static_cast<int16_t>(std::nearbyint(32767 * std::sin(2 * pi * bin * f / 1024)));
  return v;
}

} // namespace

TEST(ScanSpectrum, JsonCarriesTheWindowsSpectraToTheLastBit) {
  TempDir dir;
  const std::string name = dir.file("sine.wav");
  writeFile(name, cdWav(sine(6 * 1024 + 77, 100)));
  float mean[513], max[513];
  TNoProgress none;
  const int32_t blocks = calcspectrum(name, mean, max, 1024, none).blockcount;

  const std::string out = scan("--json --spectrum '" + name + "'");
  const std::vector<float> jmean = jsonarray(out, "mean_db"), jmax = jsonarray(out, "max_db");
  ASSERT_EQ(513u, jmean.size()) << out.substr(0, 400);
  ASSERT_EQ(513u, jmax.size());
  EXPECT_EQ(0, std::memcmp(mean, jmean.data(), sizeof mean));
  EXPECT_EQ(0, std::memcmp(max, jmax.data(), sizeof max));
  EXPECT_NE(std::string::npos, out.find("\"blockcount\": " + std::to_string(blocks) + "}}\n")) << out.substr(out.size() - 80);
  EXPECT_EQ(std::string::npos, scan("--json '" + name + "'").find("spectrum"));
}

TEST(ScanSpectrum, TableShowsTheLoudestMaximumBin) {
  TempDir dir;
  const std::string name = dir.file("sine.wav");
  writeFile(name, cdWav(sine(8 * 1024, 100)));
  const std::string out = scan("--spectrum '" + name + "'");
  const std::string header = out.substr(0, out.find('\n'));
  EXPECT_NE(std::string::npos, header.find("Peak Hz  Peak dB  Verdict")) << header;
  const std::string row = out.substr(out.find('\n') + 1);
  EXPECT_NE(std::string::npos, row.find(" 4306.6    -2.30  ")) << row;  // 100 * 44100 / 1024 Hz
  EXPECT_EQ(std::string::npos, scan("'" + name + "'").find("Peak"));
}

TEST(ScanSpectrum, LoudestBinIsTheFirstOfEqualsAbove20HzBelowNyquist) {
  TScanSpectrum s;
  s.maxdb.assign(513, -100.0f);
  s.maxdb[512] = 0.0f;  // not drawn by the window, not counted here
  s.maxdb[0] = 0.0f;    // DC: a figure of its own
  EXPECT_EQ(1, s.loudestbin(44100));
  s.maxdb[40] = s.maxdb[300] = -3.0f;
  EXPECT_EQ(40, s.loudestbin(44100));
  // At 8000 Hz a bin is 7.8 Hz wide: bins 1 and 2 lie below 20 Hz.
  s.maxdb[1] = s.maxdb[2] = 0.0f;
  EXPECT_EQ(40, s.loudestbin(8000));
  EXPECT_EQ(1, s.loudestbin(44100));
}
