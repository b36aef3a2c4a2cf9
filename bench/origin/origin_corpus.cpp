// The origin check on a corpus made at benchmark time (makecorpus.sh):
// genuine sources of many kinds, their genuine look-alikes, their lossy
// histories through Debian's encoders and decoders. Prints, for the tuning
// half and then for the held-out half (sources the thresholds were not
// set on), per group, how many files read lossless, lossy and undecided,
// how often a codec was named and named right, and whether bits_used and
// upsampled_from_hz are right on every file; then every file that misses
// its target.
//
// Targets: no genuine file lossy; every "easy" history lossy; every "hard"
// one (MP3 V0 and 320 without low-pass, AAC 256k and up, Vorbis q8 and up,
// Opus 192k and up, MP2, AC-3, WMA, Musepack, anything resampled after
// decoding) lossy or undecided; a codec named only right. Exit status 1
// when one is missed.
//
// Usage: origin_corpus [DIRECTORY]  (default: ./origin_corpus, made once
// and reused; delete it to remake it).
#include "bench/support/benchprocess.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TEntry {
  std::string file, group, kind, bits, upsampled, source, half;
  std::string family;  // the codec the file went through, or empty
};

struct TTally {
  int files = 0, lossless = 0, lossy = 0, undecided = 0, codecright = 0, codecnamed = 0;
  bool bitsexact = true, upsampledright = true;
};

std::vector<TEntry> readmanifest(const std::string& name) {
  std::vector<TEntry> entries;
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    TEntry e;
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.group, '\t');
    std::getline(fields, e.kind, '\t');
    std::getline(fields, e.bits, '\t');
    std::getline(fields, e.upsampled, '\t');
    std::getline(fields, e.source, '\t');
    std::getline(fields, e.half, '\t');
    std::getline(fields, e.family, '\t');
    if (e.family == "-")
      e.family.clear();
    entries.push_back(e);
  }
  return entries;
}

std::string text(const QJsonValue& v) {
  if (v.isNull() || v.isUndefined())
    return "null";
  if (v.isDouble())
    return std::to_string(v.toInteger());
  return v.toString().toStdString();
}


// A lower rate written "R?" may also read null: a band limit the content
// does not reach leaves no trace.
bool upsampledright(const std::string& expected, const std::string& found) {
  if (!expected.empty() && expected.back() == '?')
    return found == "null" || found == expected.substr(0, expected.size() - 1);
  return found == expected;
}

// The table of one half; the number of files that missed their target.
int report(const std::vector<TEntry>& entries, const std::map<std::string, QJsonObject>& rows, const std::string& half) {
  std::vector<std::string> order;
  std::map<std::string, TTally> tally;
  std::vector<std::string> misses;
  int genuine = 0, genuinelossy = 0, easy = 0, easycaught = 0, hard = 0, hardcaught = 0, hardlossless = 0;
  int named = 0, namedright = 0, lossyanswers = 0, upfound = 0, upexpected = 0;
  for (const TEntry& e : entries) {
    if (e.half != half)
      continue;
    if (!tally.count(e.group))
      order.push_back(e.group);
    TTally& t = tally[e.group];
    ++t.files;
    const auto found = rows.find(e.file);
    if (found == rows.end()) {
      misses.push_back(e.file + ": no row");
      continue;
    }
    const QJsonObject& row = found->second;
    const std::string origin = text(row.value("origin"));
    const std::string codec = text(row.value("origin_codec"));
    const std::string from = text(row.value("upsampled_from_hz"));
    t.lossless += origin == "lossless";
    t.lossy += origin == "lossy";
    t.undecided += origin == "undecided";
    if (!e.family.empty() && origin == "lossy") {
      ++lossyanswers;
      if (codec != "null") {
        ++t.codecnamed, ++named;
        t.codecright += codec == e.family;
        namedright += codec == e.family;
      }
    }
    const bool bits = text(row.value("bits_used")) == e.bits;
    const bool upsampled = upsampledright(e.upsampled, from);
    if (e.upsampled != "null") {
      ++upexpected;
      upfound += from != "null";
    }
    t.bitsexact &= bits;
    t.upsampledright &= upsampled;
    genuine += e.kind == "genuine", genuinelossy += e.kind == "genuine" && origin == "lossy";
    easy += e.kind == "easy", easycaught += e.kind == "easy" && origin == "lossy";
    hard += e.kind == "hard", hardcaught += e.kind == "hard" && origin == "lossy";
    hardlossless += e.kind == "hard" && origin == "lossless";
    const bool missed = (e.kind == "genuine" && origin == "lossy") || (e.kind == "easy" && origin != "lossy") ||
                        (e.kind == "hard" && origin == "lossless") || !bits || !upsampled ||
                        (e.family.empty() && codec != "null") || (!e.family.empty() && codec != "null" && codec != e.family);
    if (missed)
      misses.push_back(e.file + " (" + e.kind + "): " + origin + ", codec " + codec + ", bits " +
                       text(row.value("bits_used")) + ", from " + from + "; " + text(row.value("origin_evidence")));
  }
  std::printf("\n## %s half\n\n", half.c_str());
  std::printf("| Group | Files | Lossless | Lossy | Undecided | Codec named (right) | bits_used exact | "
              "upsampled_from_hz right |\n|---|---|---|---|---|---|---|---|\n");
  for (const std::string& g : order) {
    const TTally& t = tally[g];
    std::printf("| %s | %d | %d | %d | %d | %d (%d) | %s | %s |\n", g.c_str(), t.files, t.lossless, t.lossy,
                t.undecided, t.codecnamed, t.codecright, t.bitsexact ? "yes" : "NO", t.upsampledright ? "yes" : "NO");
  }
  std::printf("\nGenuine read lossy: %d of %d\nEasy histories read lossy: %d of %d\n"
              "Hard histories read lossy: %d of %d, lossless: %d\n"
              "Codec named on %d of %d lossy answers, right on %d\nLower rates found: %d of %d expected\n",
              genuinelossy, genuine, easycaught, easy, hardcaught, hard, hardlossless, named, lossyanswers,
              namedright, upfound, upexpected);
  std::printf("Targets missed: %zu\n", misses.size());
  for (const std::string& m : misses)
    std::printf("  %s\n", m.c_str());
  return static_cast<int>(misses.size());
}

} // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "origin_corpus";
  const std::string make = std::string("bash ") + CLIPSCOPE_CORPUS_SCRIPT + " '" + dir + "' 6";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "origin_corpus: the corpus could not be made\n");
    return 2;
  }
  const std::vector<TEntry> entries = readmanifest(dir + "/manifest.tsv");
  const benchprocess::Run run = benchprocess::runprogram(
      CLIPSCOPE_SCAN_PROGRAM, {"-q", "--json", "--origin", "-j", "4", dir}, dir + "/origin_corpus.out");
  if (run.status < 0 || run.status > 1) {
    std::fprintf(stderr, "origin_corpus: the scanner ended with status %d\n", run.status);
    return 2;
  }
  std::map<std::string, QJsonObject> rows;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string file = row.value("file").toString().toStdString();
    rows[file.substr(file.rfind('/') + 1)] = row;
  }

  std::printf("origin_corpus: %zu files in %s, scanned in %.2f s (-j 4)\n", entries.size(), dir.c_str(), run.wall);
  int missed = 0;
  for (const char* half : {"tuning", "held-out"})
    missed += report(entries, rows, half);
  return missed == 0 ? 0 : 1;
}
