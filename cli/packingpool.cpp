#include "packingpool.h"

#include <algorithm>

TPackingPool& TPackingPool::shared() {
  // One thread fewer than the processors, the caller being one; a picture
  // has no more stretches than that to pack anyway.
  static TPackingPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) - 1);
  return pool;
}

TPackingPool::TPackingPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] { serve(); });
}

TPackingPool::~TPackingPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

bool TPackingPool::take(TBatch*& batch, std::size_t& index) {
  if (queue_.empty())
    return false;
  batch = queue_.front();
  index = batch->next++;
  if (batch->next == batch->n)
    queue_.pop_front();
  return true;
}

void TPackingPool::run(std::size_t n, const std::function<void(std::size_t)>& job) {
  if (n == 0)
    return;
  TBatch mine{&job, n};
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(&mine);
  work_.notify_all();
  // The caller packs its own stretches while there are some left; only
  // then does it wait for those the pool took.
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_)
      return;
    TBatch* batch = nullptr;
    std::size_t index = 0;
    if (!take(batch, index))
      continue;
    lock.unlock();
    (*batch->job)(index);
    lock.lock();
    if (++batch->done == batch->n)
      finished_.notify_all();
  }
}
