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
  // The threads are started by a thread of the pool's own, so that making
  // the pool costs its maker one thread's start, and the rest happen
  // beside whatever it goes on to do. Each first calls `prepare` (the
  // memory it packs with, touched before the first picture waits for it).
  TPackingPool(std::size_t threads, std::function<void()> prepare);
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
  void serve();

  std::function<void()> prepare_;
  std::mutex mutex_;
  std::condition_variable work_, finished_, started_;
  std::deque<TBatch*> queue_;  // batches with jobs not yet handed out
  bool stop_ = false;
  bool starting_ = true;              // the threads are still being started
  std::vector<std::thread> threads_;  // under the lock
};
