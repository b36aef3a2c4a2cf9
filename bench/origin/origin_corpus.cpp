// The origin check on a corpus made at benchmark time (makecorpus.sh):
// genuine renders and recordings, their genuine variants, their transcodes
// through FFmpeg's lossy encoders, padded and upsampled copies. Prints, per
// group, how many files read lossless, lossy and undecided, whether the
// codec was named right, and whether bits_used and upsampled_from_hz are
// exact on every file; then every file that misses its target.
//
// Targets: no genuine file lossy; every "easy" transcode lossy; every
// "hard" one (MP3 V0, AAC 256k, Vorbis q8, Opus 192k) lossy or undecided.
// Exit status 1 when one is missed.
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
  std::string file, group, kind, bits, upsampled;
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
    for (const char* family : {"mp3", "aac", "vorbis", "opus"})
      if (e.file.rfind(family, 0) == 0)
        e.family = family;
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

  std::vector<std::string> order;
  std::map<std::string, TTally> tally;
  std::vector<std::string> misses;
  int hard = 0, hardcaught = 0;
  for (const TEntry& e : entries) {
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
    t.lossless += origin == "lossless";
    t.lossy += origin == "lossy";
    t.undecided += origin == "undecided";
    if (!e.family.empty() && codec != "null") {
      ++t.codecnamed;
      t.codecright += codec == e.family;
    }
    const bool bits = text(row.value("bits_used")) == e.bits;
    const bool upsampled = text(row.value("upsampled_from_hz")) == e.upsampled;
    t.bitsexact &= bits;
    t.upsampledright &= upsampled;
    if (e.kind == "hard") {
      ++hard;
      hardcaught += origin == "lossy";
    }
    const bool missed = (e.kind == "genuine" && origin == "lossy") || (e.kind == "easy" && origin != "lossy") ||
                        (e.kind == "hard" && origin == "lossless") || !bits || !upsampled ||
                        (!e.family.empty() && codec != "null" && codec != e.family);
    if (missed)
      misses.push_back(e.file + " (" + e.kind + "): " + origin + ", codec " + codec + ", bits " +
                       text(row.value("bits_used")) + ", from " + text(row.value("upsampled_from_hz")) + "; " +
                       text(row.value("origin_evidence")));
  }

  std::printf("origin_corpus: %zu files in %s, scanned in %.2f s (-j 4)\n\n", entries.size(), dir.c_str(), run.wall);
  std::printf("| Group | Files | Lossless | Lossy | Undecided | Codec named (right) | bits_used exact | "
              "upsampled_from_hz right |\n|---|---|---|---|---|---|---|---|\n");
  for (const std::string& g : order) {
    const TTally& t = tally[g];
    std::printf("| %s | %d | %d | %d | %d | %d (%d) | %s | %s |\n", g.c_str(), t.files, t.lossless, t.lossy,
                t.undecided, t.codecnamed, t.codecright, t.bitsexact ? "yes" : "NO", t.upsampledright ? "yes" : "NO");
  }
  std::printf("\nHard transcodes (MP3 V0, AAC 256k, Vorbis q8, Opus 192k) read lossy: %d of %d\n", hardcaught, hard);
  std::printf("Targets missed: %zu\n", misses.size());
  for (const std::string& m : misses)
    std::printf("  %s\n", m.c_str());
  return misses.empty() ? 0 : 1;
}
