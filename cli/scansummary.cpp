#include "scansummary.h"

#include <cstdio>

namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void TScanTally::add(const TScanResult& r) {
  kinds.add(r);
  clean += r.ok && r.verdict == TVerdict::clean;
}

std::string summaryline(const TScanTally& t, const TScanOptions& options, double seconds) {
  std::string verdicts, others;
  auto append = [](std::string& to, const std::string& what) { to += (to.empty() ? "" : ", ") + what; };
  if (t.clean > 0)
    append(verdicts, std::to_string(t.clean) + " clean");
  const std::vector<THtmlProblem>& kinds = htmlproblems();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::size_t n = t.kinds.problems[i];
    if (n == 0 || !kinds[i].shown(options))
      continue;
    // The verdicts and the files not analysed first; the kinds a file can
    // be beside its verdict (limited, of lossy origin) after them.
    const bool verdict = kinds[i].option == nullptr;
    const std::string what =
        kinds[i].name == "error" ? std::to_string(n) + " not analysed" : std::to_string(n) + " " + std::string(kinds[i].phrase);
    append(verdict ? verdicts : others, what);
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  std::string line = "clipscope-scan: " + counted(t.kinds.files, "file", "files");
  if (!verdicts.empty())
    line += ": " + verdicts;
  if (!others.empty())
    line += "; " + others;
  return line + "; " + time + "\n";
}
