#pragma once
// A few threads kept for the whole scan that pack the stretches of a
// picture's rows beside the thread that drew it: a picture is packed in
// a fraction of a millisecond, about what starting a thread for each
// stretch cost, and a scan writes thousands of pictures.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TPackingPool {
public:
  // The pool every picture of the process shares: started the first time
  // it is asked for, stopped when the program ends.
  static TPackingPool& shared();

  explicit TPackingPool(std::size_t threads);
  ~TPackingPool();
  TPackingPool(const TPackingPool&) = delete;
  TPackingPool& operator=(const TPackingPool&) = delete;

  // job(0) ... job(n - 1), on the pool's threads and the caller's, which
  // takes its share rather than wait; returns once all are done. The jobs
  // must not throw. Callers on many threads share the pool.
  void run(std::size_t n, const std::function<void(std::size_t)>& job);

private:
  struct TBatch {
    const std::function<void(std::size_t)>* job;
    std::size_t n;
    std::size_t next = 0;  // the next job to hand out
    std::size_t done = 0;
  };
  // Under the lock: the next job of the first batch with one left.
  bool take(TBatch*& batch, std::size_t& index);
  void serve();

  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<TBatch*> queue_;  // batches with jobs not yet handed out
  bool stop_ = false;
  std::vector<std::thread> threads_;
};
