#pragma once
// Many files at once: worker threads take the files in turn, each analysed
// on one thread exactly as the window would, and the results come back to
// the calling thread in the order of the list, whatever order they finish
// in. Nothing the analysis touches is shared between two files: each worker
// has its own progress object, count tables and buffers, and the only
// shared state is the list, the result slots (under one lock) and the stop
// flag. A worker stays at most 1024 files ahead of the next result handed
// over, so that the results waiting behind a long file stay few.
#include "scancache.h"
#include "scanfile.h"
#include "scanpaths.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A look at the scan in progress, for the progress line.
struct TScanSnapshot {
  std::size_t done = 0;     // results handed over
  std::size_t total = 0;    // files in the list
  std::string current;      // the first file of the list still being analysed
  float fraction = 0;       // how far that file is, 0 to 1
  std::size_t running = 0;  // files being analysed now, that one included
  double secondsleft = -1;  // estimate for the whole scan; below 0 while unknown
};

// What a writer makes of one result by itself: its row, its record in a
// report.
using TScanTexts = std::vector<std::string>;

class TScanObserver {
public:
  virtual ~TScanObserver() = default;
  // Called as soon as a file is done, on the worker that analysed it (on
  // the calling thread for a result from the cache), in no particular
  // order and on several threads at once: the texts that need only this
  // result, made in parallel, so that on a scan of many short files the
  // calling thread only writes them out. By default none.
  virtual TScanTexts prepare(const TScanResult& result) const {
    (void)result;
    return {};
  }
  // Called in list order on the calling thread. False stops the scan (the
  // output is gone, say).
  virtual bool result(std::size_t index, const TScanResult& result) = 0;
  // The same with what prepare() made of the result; by default result().
  virtual bool prepared(std::size_t index, const TScanResult& result, TScanTexts& texts) {
    (void)texts;
    return this->result(index, result);
  }
  // Called on the calling thread about every tick while files are analysed.
  virtual void progress(const TScanSnapshot& snapshot) { (void)snapshot; }
};

// The number of processors this process may run on; at least 1.
int processorcount();

// Seconds left for the rest when `fraction` of the work took `elapsed`
// seconds; -1 while too little is known for an estimate.
double estimatesecondsleft(double elapsed, double fraction);

// Analyses `items` on `jobs` threads (at least 1, at most one per file). An
// item that already carries an error gives a failed result without being
// read. Setting `stop` (from a signal handler, say) makes the workers stop
// at their next progress report; results not handed over by then are
// dropped. Returns false when the scan was stopped before the end. With a
// `cache`, results found there are not analysed again and new ones are
// stored (see scanwithcache); the hits at the head of the list are handed
// over from the calling thread before any worker is started. With the
// spectrogram stage no file is answered from the cache (its picture needs
// the samples; results are stored all the same), and a result's picture is
// for prepare() and is dropped after it.
bool runscan(const std::vector<TScanItem>& items, const TScanOptions& options, int jobs,
             std::atomic<bool>& stop, TScanObserver& observer,
             std::chrono::milliseconds tick = std::chrono::milliseconds(200), TScanCache* cache = nullptr);
