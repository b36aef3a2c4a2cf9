#pragma once
// A frame listener run on a thread of its own, so that a figure that costs
// more than the pass it rides on is computed beside that pass instead of
// after each block of it. The frames are copied into a few slots and handed
// over slot by slot; the inner listener sees them in order, exactly as if
// it had been called directly, so its figures are the same to the bit.
#include "analysis/framelistener.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class TListenerThread : public TFrameListener {
public:
  // The thread starts here; `inner` must outlive this object and is only
  // touched by that thread until wait() returns.
  // `slotframes` frames a slot: a listener that is handed few frames takes
  // smaller slots, whose pages cost less to touch first.
  explicit TListenerThread(TFrameListener& inner, std::size_t slotframes = defaultslotframes);
  // Frames not yet handed on are dropped.
  ~TListenerThread() override;
  TListenerThread(const TListenerThread&) = delete;
  TListenerThread& operator=(const TListenerThread&) = delete;

  // Returns once the frames are copied; waits only when every slot is still
  // to be done. The inner listener's add() must not throw: it runs where
  // nothing could catch it.
  void add(const unsigned char* frames, std::size_t count) override;
  // Returns once the inner listener has seen every frame added so far; its
  // state may then be read on the calling thread, until the next add().
  void wait();

  // Frames are handed over a slot at a time, and each hand-over may wake a
  // thread. With more threads than processors those wake-ups add up: the
  // loudness meter on two processors took a quarter longer with slots of
  // 16 Ki frames than of 64 Ki, while 256 Ki saved little and held 6 MiB
  // more for every file being scanned.
  static constexpr std::size_t defaultslotframes = 65536;
  static constexpr std::size_t slots = 4;

private:
  struct TSlot {
    std::vector<unsigned char> bytes;
    std::size_t frames = 0;
  };

  void run();
  void publish();

  TFrameListener& inner_;
  std::size_t slotframes_;
  std::array<TSlot, slots> slot_;
  TSlot* filling_ = nullptr;  // the adder's slot, not yet handed over
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the slot the thread takes next
  std::size_t waiting_ = 0;  // slots handed over and not yet done, from next_ on
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};
