#include "scanrunner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A worker's progress: the fraction goes where the calling thread can read
// it; a stop request is the shared flag. Nothing else is shared.
//
// A file is one bar however many passes it takes: the counting and, with
// the spectrum, the spectrum's own pass each have their share, and the bar
// never goes back when the next pass starts at its 0.
class TJobProgress : public TProgress {
public:
  TJobProgress(std::atomic<float>& fraction, const std::atomic<bool>& stop, int passes)
      : fraction_(fraction), stop_(stop), passes_(std::max(passes, 1)) {}
  void start(const std::string& action) override {
    if (action != action_) {
      action_ = action;
      ++pass_;
    }
  }
  void nulstelling() override {}
  void updateinfovalue(float fraction) override {
    const int before = std::clamp(pass_ - 1, 0, passes_ - 1);
    const float whole = (static_cast<float>(before) + std::clamp(fraction, 0.0f, 1.0f)) / static_cast<float>(passes_);
    if (whole > shown_) {
      shown_ = whole;
      fraction_.store(whole, std::memory_order_relaxed);
    }
  }
  bool breakrequested() const override { return stop_.load(std::memory_order_relaxed); }
  void finish() override {}

private:
  std::atomic<float>& fraction_;
  const std::atomic<bool>& stop_;
  int passes_;
  int pass_ = 0;        // passes started, each known by its action's text
  std::string action_;  // the current pass's
  float shown_ = 0.0f;
};

// The passes that report progress: the counting, and the spectrum's.
int reportedpasses(const TScanOptions& options) { return 1 + (options.spectrum ? 1 : 0); }

// What a worker is doing, for the snapshots.
struct TWorkerState {
  std::atomic<std::size_t> index{SIZE_MAX};  // SIZE_MAX when idle
  std::atomic<float> fraction{0.0f};
};

int64_t filesize(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

class TScan {
public:
  TScan(const std::vector<TScanItem>& items, const TScanOptions& options, std::atomic<bool>& stop,
        TScanCache* cache)
      : items_(items), options_(options), stop_(stop), cache_(cache), results_(items.size()), texts_(items.size()) {}

  bool run(int jobs, TScanObserver& observer, std::chrono::milliseconds tick) {
    started_ = Clock::now();
    observer_ = &observer;
    std::size_t first = 0;
    const bool hits = cache_ && !options_.spectrogram;
    if (hits && !answerfromcache(observer, tick, first))
      return false;
    if (hits && first == items_.size())
      return true;
    next_ = first;
    done_ = first;
    // The estimate is of the work left for the workers: what the cache
    // answered above weighs nothing.
    sizes_.assign(items_.size(), 0);
    for (std::size_t i = first; i < items_.size(); ++i) {
      // Every file weighs at least a little, so that a list of empty or
      // failing files still moves the estimate.
      const int64_t size = items_[i].error.empty() ? filesize(items_[i].path) : 0;
      sizes_[i] = std::max<int64_t>(size, 1);
      totalsize_ += sizes_[i];
    }
    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), 1,
                                                      std::max<std::size_t>(items_.size() - first, 1));
    workers_ = std::make_unique<TWorkerState[]>(count);
    std::vector<std::thread> threads;
    try {
      for (std::size_t w = 0; w < count; ++w)
        threads.emplace_back([this, w] { work(workers_[w], true); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still do the whole list; with none at
      // all the calling thread analyses it before handing anything over.
      if (threads.empty())
        work(workers_[0], false);
    }
    const bool complete = deliver(observer, tick, count);
    if (!complete)
      stop_.store(true);
    {
      // A worker waiting for room either sees the stop before it waits or
      // is woken below.
      const std::lock_guard<std::mutex> lock(mutex_);
    }
    room_.notify_all();
    for (std::thread& t : threads)
      t.join();
    return complete;
  }

private:
  // A rescan of an unchanged library is nearly all hits. Those at the head
  // of the list are answered here, in list order, a batch to one read of
  // the cache, before any thread is started; the workers take over at the
  // first file that has to be read (and look it up again: another scanner
  // may have stored it by then). False when the scan was stopped; `first`
  // is the first file not handed over.
  bool answerfromcache(TScanObserver& observer, std::chrono::milliseconds tick, std::size_t& first) {
    const std::string optionskey = scanoptionskey(options_);
    Clock::time_point lastlook = started_;
    // Small batches first, so that a list that starts with new files wastes
    // few lookups; larger ones as long as the hits go on, up to 32: a batch's
    // results are all in memory at once, and more per transaction gained
    // nothing measurable.
    std::size_t batch = 8;
    while (first < items_.size()) {
      // A listed name that could not be taken in says so by itself.
      if (!items_[first].error.empty()) {
        TScanResult failed;
        failed.file = items_[first].path;
        failed.error = items_[first].error;
        if (!handover(observer, failed, first))
          return false;
        continue;
      }
      std::vector<TScanCacheKey> keys;
      for (std::size_t i = first; i < items_.size() && keys.size() < batch && items_[i].error.empty() && !items_[i].cue;
           ++i) {
        std::optional<TScanCacheKey> key = scancachekey(items_[i].path);
        if (!key)
          break;
        keys.push_back(std::move(*key));
      }
      // No key: gone, or not a regular file; the workers say which.
      if (keys.empty())
        return true;
      for (std::optional<TScanResult>& hit : cache_->lookup(keys, optionskey)) {
        if (!hit)
          return true;
        hit->file = items_[first].path;
        readtagsinto(*hit, options_);
        if (!handover(observer, *hit, first))
          return false;
      }
      if (Clock::now() - lastlook >= tick) {
        lastlook = Clock::now();
        observer.progress(snapshot(0));
      }
      batch = std::min<std::size_t>(batch * 2, 32);
    }
    return true;
  }

  bool handover(TScanObserver& observer, const TScanResult& result, std::size_t& index) {
    if (stop_.load())
      return false;
    TScanTexts texts = observer.prepare(result);
    if (!observer.prepared(index, result, texts))
      return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = ++index;
    return true;
  }

  // Results are handed over in list order, so the results of files after a
  // long one wait in memory until it is done. A rescan answers thousands of
  // hits a second: a worker stays at most `lookahead` files ahead of the
  // one handed over next, or one long file would pile up the results of a
  // whole library.
  static constexpr std::size_t lookahead = 1024;

  void work(TWorkerState& state, bool bounded) {
    for (;;) {
      if (bounded) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stop_.load() || next_.load() < done_ + lookahead; });
      }
      if (stop_.load())
        return;
      const std::size_t i = next_.fetch_add(1);
      if (i >= items_.size())
        return;
      state.fraction.store(0.0f);
      state.index.store(i);
      TScanResult result = analyse(items_[i], state);
      state.index.store(SIZE_MAX);
      // A file cut short by a stop request has partial figures: never shown.
      if (stop_.load())
        return;
      TScanTexts texts = observer_->prepare(result);
      // The picture is drawn: what waits for its turn stays small.
      result.spectrogram.reset();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_[i] = std::make_unique<TScanResult>(std::move(result));
        texts_[i] = std::move(texts);
        finishedsize_ += sizes_[i];
      }
      ready_.notify_one();
    }
  }

  TScanResult analyse(const TScanItem& item, TWorkerState& state) {
    TScanResult result;
    result.file = item.path;
    if (!item.error.empty()) {
      result.error = item.error;
      return result;
    }
    try {
      TJobProgress progress(state.fraction, stop_, reportedpasses(options_));
      // A track of an image is not a file: never in the cache.
      if (item.cue)
        return scancuetrack(item.path, *item.cue, options_, progress);
      return scanwithcache(item.path, options_, progress, cache_);
    } catch (const std::exception& e) {
      // Out of memory, or a thread that could not be made for ffmpeg: this
      // file's error, not the end of the scan.
      result.error = e.what();
    }
    return result;
  }

  bool deliver(TScanObserver& observer, std::chrono::milliseconds tick, std::size_t workers) {
    // A first look right away: a scan of small files may end before the first tick.
    observer.progress(snapshot(workers));
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t next = done_;
    while (next < items_.size()) {
      if (stop_.load())
        return false;
      if (results_[next]) {
        const TScanResult result = std::move(*results_[next]);
        TScanTexts texts = std::move(texts_[next]);
        results_[next].reset();  // what has been written is not kept
        texts_[next] = TScanTexts();
        lock.unlock();
        const bool go_on = observer.prepared(next, result, texts);
        lock.lock();
        ++next;
        done_ = next;
        room_.notify_all();
        if (!go_on)
          return false;
        continue;
      }
      ready_.wait_for(lock, tick);
      const TScanSnapshot snapshot = snapshotlocked(workers);
      lock.unlock();
      observer.progress(snapshot);
      lock.lock();
    }
    return true;
  }

  TScanSnapshot snapshot(std::size_t workers) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return snapshotlocked(workers);
  }

  TScanSnapshot snapshotlocked(std::size_t workers) const {
    TScanSnapshot s;
    s.done = done_;
    s.total = items_.size();
    int64_t donesize = finishedsize_;
    std::size_t first = SIZE_MAX;
    for (std::size_t w = 0; w < workers; ++w) {
      const std::size_t i = workers_[w].index.load();
      if (i >= items_.size())
        continue;
      const float f = std::clamp(workers_[w].fraction.load(), 0.0f, 1.0f);
      donesize += static_cast<int64_t>(f * static_cast<float>(sizes_[i]));
      ++s.running;
      if (i < first) {
        first = i;
        s.fraction = f;
      }
    }
    if (first != SIZE_MAX)
      s.current = items_[first].path;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    if (totalsize_ > 0)
      s.secondsleft = estimatesecondsleft(elapsed, static_cast<double>(donesize) / static_cast<double>(totalsize_));
    return s;
  }

  const std::vector<TScanItem>& items_;
  const TScanOptions& options_;
  std::atomic<bool>& stop_;
  TScanCache* cache_;
  std::vector<int64_t> sizes_;
  int64_t totalsize_ = 0;
  std::unique_ptr<TWorkerState[]> workers_;
  Clock::time_point started_;
  TScanObserver* observer_ = nullptr;
  std::atomic<std::size_t> next_{0};

  std::mutex mutex_;  // guards what follows
  std::condition_variable ready_;  // a result is there
  std::condition_variable room_;   // a result was handed over
  // A pointer a file, not a result: a slot for every file of a library
  // held a kilobyte each before any was done (10 MB for 10,000 files).
  std::vector<std::unique_ptr<TScanResult>> results_;
  std::vector<TScanTexts> texts_;  // what prepare() made of each result
  int64_t finishedsize_ = 0;
  std::size_t done_ = 0;
};

} // namespace

int processorcount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

double estimatesecondsleft(double elapsed, double fraction) {
  // Before a second has passed, or a hundredth of the work is done, the rate
  // says more about start-up than about the files.
  if (elapsed < 1.0 || fraction < 0.01)
    return -1;
  if (fraction >= 1.0)
    return 0;
  return elapsed * (1.0 - fraction) / fraction;
}

bool runscan(const std::vector<TScanItem>& items, const TScanOptions& options, int jobs, std::atomic<bool>& stop,
             TScanObserver& observer, std::chrono::milliseconds tick, TScanCache* cache) {
  TScan scan(items, options, stop, cache);
  return scan.run(jobs, observer, tick);
}
