// The clipping and limiting verdicts on a corpus with known answers
// (makecorpus.sh): per class of file and per half (tune, held), how many
// files read clipped, suspect and limited, beside the peers on the same
// files: SoX's `stats` (Pk count at or above a threshold), FFmpeg's
// `adeclip` (its detected samples at or above a share), and the editors'
// rule |x| >= 32767. Then the clipped-sample mask on the uncoded hard
// clipping against the known positions. The peers' thresholds are chosen
// on the tuning half, as ours were.
//
// Our mask, two ways: every sample at or beyond a found clipping level, as
// the oscilloscope marks them; and every sample at the outermost value of a
// side that has a level (where the flat tops are). The truth: every sample
// the clipping set to the ceiling or that lay exactly at it.
//
// Usage: accuracy_bench [DIRECTORY [BEFORE_SCANNER]]  (default:
// ./accuracy_corpus, made once and reused; delete it to remake it). With a
// second scanner (a build of an older version) its verdicts are printed
// beside.
#include "bench/support/benchprocess.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TEntry {
  std::string file, source, kind, half, cls, process, codec;
  double level = 0, drive = 0;
  long truth = 0;
};

struct TPeers {
  long pkcount = 0;   // SoX stats, overall
  double declip = 0;  // adeclip's share of samples in percent
  long fullscale = 0; // |x| >= 32767
};

std::vector<TEntry> readmanifest(const std::string& name) {
  std::vector<TEntry> entries;
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    TEntry e;
    std::string level, drive, truth;
    for (std::string* s : {&e.file, &e.source, &e.kind, &e.half, &e.cls, &e.process, &level, &drive, &e.codec, &truth})
      std::getline(f, *s, '\t');
    e.level = std::atof(level.c_str());
    e.drive = std::atof(drive.c_str());
    e.truth = std::atol(truth.c_str());
    entries.push_back(e);
  }
  return entries;
}

// The samples of the data chunk: FFmpeg writes a LIST chunk before it, so
// the data do not always start at byte 44.
std::vector<int16_t> readsamples(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = 0;
    std::memcpy(&size, b.data() + at + 4, 4);
    if (b.compare(at, 4, "data") == 0) {
      std::vector<int16_t> s(std::min<std::size_t>(size, b.size() - at - 8) / 2);
      std::memcpy(s.data(), b.data() + at + 8, 2 * s.size());
      return s;
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
  return {};
}

std::map<std::string, QJsonObject> scan(const char* program, const std::string& dir,
                                        const std::vector<TEntry>& entries, double& wall) {
  std::vector<std::string> args{"-q", "--json", "--dr", "-j", "6"};
  for (const TEntry& e : entries)
    args.push_back(dir + "/" + e.file);
  const benchprocess::Run run = benchprocess::runprogram(program, args, dir + "/scan.out");
  wall = run.wall;
  std::map<std::string, QJsonObject> rows;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string file = row.value("file").toString().toStdString();
    rows[file.substr(file.rfind('/') + 1)] = row;
  }
  return rows;
}

// SoX's and FFmpeg's answers, one process per file, six at a time.
std::map<std::string, TPeers> peers(const std::string& dir, const std::vector<TEntry>& entries) {
  const std::string list = dir + "/peers.list", out = dir + "/peers.out";
  if (!std::ifstream(out)) {
    std::ofstream l(list);
    for (const TEntry& e : entries)
      l << e.file << "\n";
    l.close();
    const std::string cmd =
        "cd '" + dir + "' && xargs -P 6 -I{} sh -c '"
        "p=$(sox {} -n stats 2>&1 | awk \"/^Pk count/ {print \\$3}\"); "
        "d=$(timeout 120 ffmpeg -nostats -i {} -af adeclip -f null - 2>&1 | sed -n \"s/.*Detected clips in \\([0-9]*\\) of \\([0-9]*\\).*/\\1 \\2/p\" | tail -1); "
        "echo \"{} $p $d\"' <peers.list >peers.out.part && mv peers.out.part peers.out";
    if (std::system(cmd.c_str()) != 0)
      std::fprintf(stderr, "accuracy_bench: the peers did not all run\n");
  }
  std::map<std::string, TPeers> p;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string file, pk;
    double detected = 0, total = 1;
    f >> file >> pk >> detected >> total;
    // "Pk count" reads "2.00k" past a thousand.
    double n = std::atof(pk.c_str());
    if (!pk.empty() && pk.back() == 'k')
      n *= 1000;
    p[file].pkcount = std::lround(n);
    p[file].declip = total > 0 ? 100 * detected / total : 0;
  }
  for (const TEntry& e : entries) {
    long full = 0;
    for (int16_t s : readsamples(dir + "/" + e.file))
      full += s >= 32767 || s <= -32767;
    p[e.file].fullscale = full;
  }
  return p;
}

bool flag(const QJsonObject& r, const std::string& what) {
  if (what == "limited")
    return r.value("limited").toBool();
  return r.value("verdict").toString().toStdString() == what;
}

double crest(const QJsonObject& clean) {
  const double peak = std::max(std::fabs(clean.value("maximum").toDouble()), std::fabs(clean.value("minimum").toDouble()));
  const double rms = clean.value("rms").toDouble();
  return rms > 0 ? 20 * std::log10(peak / rms) : 0;
}

// The row a file counts in: its class, refined by what the targets name.
// A soft clipper's or limiter's cut is measured, not its setting: how many
// dB the crest factor (peak over RMS) fell from the clean twin's, which is
// what the peaks lost against the body of the sound (a compressor whose
// detector is slow cuts less than its threshold says).
std::string group(const TEntry& e, double crestdb, double cutdb) {
  const std::string band = crestdb < 12 ? "crest < 12 dB" : crestdb < 18 ? "crest 12-18 dB" : "crest >= 18 dB";
  if (e.cls == "clean" || e.cls == "clean-coded")
    return e.cls + (e.kind == "tone" || e.kind == "noise" ? " (tones, noise)" : " (music, speech)");
  if (e.cls == "hard") {
    char b[64];
    std::snprintf(b, sizeof b, "hard %s, ceiling %s dBFS", e.process.c_str(), e.level > -2.5 ? "0 to -2" : "-3 to -5");
    return b;
  }
  if (e.cls == "hard-coded")
    return "hard, " + e.codec.substr(0, e.codec.find(' ')) + (std::atoi(e.codec.c_str() + e.codec.find(' ')) >= 192 ? " >= 192" : " < 192");
  if (e.cls == "soft" || e.cls == "limiter")
    return e.cls + (cutdb >= 2 ? " cut >= 2 dB, " + band : " cut < 2 dB");
  return e.cls;
}

struct TCounts {
  int files = 0, clipped = 0, suspect = 0, limited = 0, beforeclipped = 0, beforesuspect = 0, beforelimited = 0;
  int pk = 0, declip = 0, fullscale = 0;
};

// What one run measured, for the printing below.
struct TRun {
  std::string dir;
  bool before = false;
  std::vector<TEntry> entries;
  std::map<std::string, QJsonObject> rows, oldrows;
  std::map<std::string, TPeers> peer;
  std::map<std::string, double> crests;
  double pkthreshold = 0, declipthreshold = 0;
};

bool pkflag(const TPeers& p, double t) { return p.pkcount >= t; }
bool declipflag(const TPeers& p, double t) { return p.declip >= t; }

// One half's table, then its masks.
void printhalf(const TRun& run, const char* half) {
  const auto& [dir, before, entries, rows, oldrows, peer, crests, pkthreshold, declipthreshold] = run;
  std::map<std::string, TCounts> table;
  std::vector<std::string> order;
  for (const TEntry& e : entries) {
    if (e.half != half || !rows.count(e.file))
      continue;
    const std::string g = group(e, crests.at(e.source), crests.at(e.source) - crest(rows.at(e.file)));
    if (!table.count(g))
      order.push_back(g);
    TCounts& c = table[g];
    const QJsonObject& r = rows.at(e.file);
    ++c.files;
    c.clipped += flag(r, "clipped");
    c.suspect += flag(r, "suspect");
    c.limited += flag(r, "limited");
    if (oldrows.count(e.file)) {
      c.beforeclipped += flag(oldrows.at(e.file), "clipped");
      c.beforesuspect += flag(oldrows.at(e.file), "suspect");
      c.beforelimited += flag(oldrows.at(e.file), "limited");
    }
    const TPeers& p = peer.at(e.file);
    c.pk += pkflag(p, pkthreshold);
    c.declip += declipflag(p, declipthreshold);
    c.fullscale += p.fullscale > 0;
  }
  std::sort(order.begin(), order.end());
  std::printf("\n%s half\n\n| Class | Files | clipped | suspect | limited |%s SoX Pk | adeclip | full scale |\n"
              "|---|---|---|---|---|%s---|---|---|\n",
              half, before ? " before: clipped, suspect, limited |" : "", before ? "---|" : "");
  for (const std::string& g : order) {
    const TCounts& c = table[g];
    char was[64] = "";
    if (before)
      std::snprintf(was, sizeof was, " %d, %d, %d |", c.beforeclipped, c.beforesuspect, c.beforelimited);
    std::printf("| %s | %d | %d | %d | %d |%s %d | %d | %d |\n", g.c_str(), c.files, c.clipped, c.suspect, c.limited,
                was, c.pk, c.declip, c.fullscale);
  }
  // The mask, per half, on the uncoded hard clipping at the levels the
  // histogram's search looks at, and apart below them.
  for (const char* cls : {"hard", "hard-low"}) {
    // [0]: at or beyond a level, as the oscilloscope marks; [1]: at the
    // outermost value of a side that has a level, the flat tops' value.
    long tp[2] = {}, fp[2] = {}, fn[2] = {}, outside = 0;
    for (const TEntry& e : entries) {
      if (e.half != half || e.cls != cls || !rows.count(e.file))
        continue;
      const QJsonObject& r = rows.at(e.file);
      const std::vector<int16_t> s = readsamples(dir + "/" + e.file);
      std::ifstream m(dir + "/" + e.file + ".mask", std::ios::binary);
      const std::string mask((std::istreambuf_iterator<char>(m)), {});
      const bool hasmin = !r.value("clipping_min").isNull(), hasmax = !r.value("clipping_max").isNull();
      const int lo = r.value("clipping_min").toInt(), hi = r.value("clipping_max").toInt();
      const int bottom = r.value("minimum").toInt(), top = r.value("maximum").toInt();
      for (std::size_t i = 0; i < s.size(); ++i) {
        const bool ours[2] = {(hasmin && s[i] <= lo) || (hasmax && s[i] >= hi),
                              (hasmin && s[i] == bottom) || (hasmax && s[i] == top)};
        const bool truth = i / 8 < mask.size() && (static_cast<unsigned char>(mask[i / 8]) >> (i % 8) & 1);
        // A ceiling nearer 0 than half of full scale (an asymmetric
        // clip's lower side at -6 dBFS) is where the histogram's search
        // never looks: counted apart.
        if (truth && s[i] > -16768 && s[i] < 16768) {
          ++outside;
          continue;
        }
        for (int k = 0; k < 2; ++k) {
          tp[k] += ours[k] && truth;
          fp[k] += ours[k] && !truth;
          fn[k] += !ours[k] && truth;
        }
      }
    }
    if (outside > 0)
      std::printf("\n%ld clipped samples of %s (%s) lie nearer 0 than -5.8 dBFS, outside the search", outside, cls,
                  half);
    for (int k = 0; k < 2; ++k)
      std::printf("%sclipped-sample mask, %s (%s), %s: recall %.4f, precision %.4f (%ld right, %ld extra, %ld "
                  "missed)\n",
                  k == 0 ? "\n" : "", cls, half, k == 0 ? "at or beyond the levels" : "at the ceiling value",
                  tp[k] + fn[k] ? double(tp[k]) / (tp[k] + fn[k]) : 1.0,
                  tp[k] + fp[k] ? double(tp[k]) / (tp[k] + fp[k]) : 1.0, tp[k], fp[k], fn[k]);
  }
}

// Every flagged clean twin and every missed target of the held-out half,
// by name.
void printoff(const TRun& run) {
  const auto& [dir, before, entries, rows, oldrows, peer, crests, pkthreshold, declipthreshold] = run;
  std::printf("\nheld-out files off target:\n");
  for (const TEntry& e : entries) {
    if (e.half != "held" || !rows.count(e.file))
      continue;
    const QJsonObject& r = rows.at(e.file);
    const std::string v = r.value("verdict").toString().toStdString();
    const bool limited = r.value("limited").toBool();
    bool off = false;
    if (e.cls == "clean" || e.cls == "clean-coded")
      off = v != "clean" || limited;
    else if (e.cls == "hard" || e.cls == "hard-down")
      off = v != "clipped";
    else if (e.cls == "hard-coded" || e.cls == "hard-resampled")
      off = v == "clean";
    else if ((e.cls == "soft" || e.cls == "limiter") && crests.at(e.source) - crest(r) >= 2)
      off = !limited;
    if (off)
      std::printf("  %s (%s, %s): %s%s, score %s\n", e.file.c_str(), e.kind.c_str(), e.cls.c_str(), v.c_str(),
                  limited ? ", limited" : "",
                  QJsonDocument(QJsonObject{{"s", r.value("limiting_score")}}).toJson(QJsonDocument::Compact).constData());
  }
}

} // namespace

int main(int argc, char** argv) {
  TRun run;
  run.dir = argc > 1 ? argv[1] : "accuracy_corpus";
  const char* before = argc > 2 ? argv[2] : nullptr;
  const std::string make = "bash " CLIPSCOPE_CORPUS_SCRIPT " '" + run.dir + "' " CLIPSCOPE_MAKER_PROGRAM " 6";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "accuracy_bench: the corpus could not be made\n");
    return 2;
  }
  run.entries = readmanifest(run.dir + "/manifest.tsv");
  double wall = 0, beforewall = 0;
  run.rows = scan(CLIPSCOPE_SCAN_PROGRAM, run.dir, run.entries, wall);
  run.before = before != nullptr;
  if (before)
    run.oldrows = scan(before, run.dir, run.entries, beforewall);
  run.peer = peers(run.dir, run.entries);
  for (const TEntry& e : run.entries)
    if (e.cls == "clean" && run.rows.count(e.file))
      run.crests[e.source] = crest(run.rows.at(e.file));

  // The peers' thresholds, from the tuning half: the one that flags the
  // most uncoded hard clipping less four for every clean twin it flags.
  auto tune = [&](bool (*flagged)(const TPeers&, double), const std::vector<double>& candidates) {
    double best = candidates[0];
    int bestscore = -(1 << 30);
    for (double t : candidates) {
      int score = 0;
      for (const TEntry& e : run.entries)
        if (e.half == "tune" && (e.cls == "hard" || e.cls == "clean"))
          score += flagged(run.peer.at(e.file), t) ? (e.cls == "hard" ? 1 : -4) : 0;
      if (score > bestscore)
        bestscore = score, best = t;
    }
    return best;
  };
  run.pkthreshold = tune(pkflag, {2, 3, 4, 6, 8, 12, 16, 32, 64});
  run.declipthreshold = tune(declipflag, {0.0001, 0.001, 0.01, 0.05, 0.1, 0.5, 1, 2, 5});

  std::printf("accuracy_bench: %zu files in %s, scanned in %.2f s (-j 6)%s\n", run.entries.size(), run.dir.c_str(),
              wall, before ? ", the older scanner beside (before)" : "");
  std::printf("peers: SoX stats Pk count >= %g, adeclip detected >= %g %% of samples, |x| >= 32767 anywhere\n",
              run.pkthreshold, run.declipthreshold);
  for (const char* half : {"tune", "held"})
    printhalf(run, half);
  printoff(run);
  return 0;
}
