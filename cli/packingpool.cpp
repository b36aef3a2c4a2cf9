#include "packingpool.h"

#include <algorithm>

TPackingPool::TPackingPool(std::size_t threads, std::function<void()> prepare) : prepare_(std::move(prepare)) {
  // The starter is not joined but waited for: a pool that is never
  // destroyed would otherwise leave a finished thread nobody joined.
  std::thread([this, threads] {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < threads && !stop_; ++i)
      threads_.emplace_back([this] { serve(); });
    starting_ = false;
    // Notified under the lock: the pool may be gone once it is released.
    started_.notify_all();
  }).detach();
}

TPackingPool::~TPackingPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  work_.notify_all();
  started_.wait(lock, [this] { return !starting_; });
  lock.unlock();
  for (std::thread& t : threads_)
    t.join();
}

void TPackingPool::run(std::size_t n, const std::function<void(std::size_t)>& job) {
  if (n == 0)
    return;
  TBatch mine{&job, n};
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&mine);
  work_.notify_all();
  // The caller packs its own stretches while there are some left, so that
  // it never waits for a thread that has not woken yet (on a busy machine
  // that can take milliseconds); only then does it wait for those the
  // pool's threads are packing.
  while (mine.next < mine.n) {
    const std::size_t index = mine.next++;
    if (mine.next == mine.n)
      queue_.erase(std::find(queue_.begin(), queue_.end(), &mine));
    lock.unlock();
    job(index);
    lock.lock();
    ++mine.done;
  }
  // The batch lives on this stack until every job is counted, and a pool
  // thread touches it only under the lock.
  finished_.wait(lock, [&] { return mine.done == mine.n; });
}

void TPackingPool::serve() {
  if (prepare_)
    prepare_();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_)
      return;
    TBatch* batch = queue_.front();
    const std::size_t index = batch->next++;
    if (batch->next == batch->n)
      queue_.pop_front();
    lock.unlock();
    (*batch->job)(index);
    lock.lock();
    if (++batch->done == batch->n)
      finished_.notify_all();
  }
}
