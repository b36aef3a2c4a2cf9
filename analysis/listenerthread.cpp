#include "analysis/listenerthread.h"

#include <algorithm>
#include <cstring>

TListenerThread::TListenerThread(TFrameListener& inner, std::size_t slotframes)
    : inner_(inner), slotframes_(std::max<std::size_t>(1, slotframes)) {
  for (TSlot& s : slot_)
    s.bytes.resize(4 * slotframes_);
  thread_ = std::thread([this] { run(); });
}

TListenerThread::~TListenerThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TListenerThread::add(const unsigned char* frames, std::size_t count) {
  while (count > 0) {
    if (!filling_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return waiting_ < slots; });
      filling_ = &slot_[(next_ + waiting_) % slots];
    }
    const std::size_t take = std::min(count, slotframes_ - filling_->frames);
    std::memcpy(filling_->bytes.data() + 4 * filling_->frames, frames, 4 * take);
    filling_->frames += take;
    frames += 4 * take;
    count -= take;
    if (filling_->frames == slotframes_)
      publish();
  }
}

void TListenerThread::publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waiting_;
  }
  filling_ = nullptr;
  changed_.notify_all();
}

void TListenerThread::wait() {
  if (filling_ && filling_->frames > 0)
    publish();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_ == 0; });
}

void TListenerThread::run() {
  for (;;) {
    TSlot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || waiting_ > 0; });
      if (stop_)
        return;
      slot = &slot_[next_];
    }
    inner_.add(slot->bytes.data(), slot->frames);
    slot->frames = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next_ = (next_ + 1) % slots;
      --waiting_;
    }
    changed_.notify_all();
  }
}
