#pragma once
// The line a scan closes with on a terminal: the files, how many of each
// verdict and of each kind of problem the options can find, and the time
// it took. Built here alone, from the report's own kinds of problem, so
// that the page and the line always count alike.
#include "htmlreport.h"

#include <cstddef>
#include <string>

struct TScanTally {
  THtmlSummary kinds;      // the report's counts of each kind
  std::size_t clean = 0;   // analysed with the verdict clean
  void add(const TScanResult& result);
};

// "clipscope-scan: 12 files: 9 clean, 1 suspect, 1 clipped, 1 not analysed;
// 2 limited; 3.4 s", the kinds the options cannot find left out, none of a
// count of 0 but the files.
std::string summaryline(const TScanTally& tally, const TScanOptions& options, double seconds);
