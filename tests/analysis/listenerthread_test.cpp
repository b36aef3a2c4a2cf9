// A listener on a thread of its own hears what it would hear called
// directly: every frame once, in order, whatever the blocks and wherever
// the caller waits, on another thread than the caller's; and a thread with
// frames still to be handed on stops cleanly.
#include "analysis/listenerthread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

class TRecorder : public TFrameListener {
public:
  void add(const unsigned char* frames, std::size_t count) override {
    heard.append(reinterpret_cast<const char*>(frames), 4 * count);
    where = std::this_thread::get_id();
  }
  std::string heard;
  std::thread::id where;
};

std::vector<unsigned char> noise(std::size_t frames, uint32_t seed) {
  std::vector<unsigned char> out(4 * frames);
  std::mt19937 rng(seed);
  for (unsigned char& b : out)
    b = static_cast<unsigned char>(rng());
  return out;
}

TEST(ListenerThread, HearsEveryFrameOnceAndInOrder) {
  // Around a slot and across several, more than all slots at once; 0
  // frames on the way.
  constexpr std::size_t slot = TListenerThread::defaultslotframes, all = slot * TListenerThread::slots;
  const std::vector<std::vector<std::size_t>> cases = {
      {1, 1, 1, 2, 3},
      {slot - 1, 1, slot, slot + 1, 0, 7},
      {3 * all + 5},
      {all / 3, 0, 2 * all, 5, all + 3},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::size_t total = 0;
    for (std::size_t n : cases[c])
      total += n;
    const std::vector<unsigned char> stream = noise(total, static_cast<uint32_t>(c));
    TRecorder inner;
    {
      TListenerThread thread(inner);
      std::size_t done = 0;
      for (std::size_t i = 0; i < cases[c].size(); ++i) {
        thread.add(stream.data() + 4 * done, cases[c][i]);
        done += cases[c][i];
        if (i % 2 == 1) {  // a look on the way, after which frames go on
          thread.wait();
          EXPECT_EQ(4 * done, inner.heard.size()) << "case " << c << " block " << i;
        }
      }
      thread.wait();
      ASSERT_EQ(stream.size(), inner.heard.size()) << "case " << c;
      EXPECT_TRUE(std::equal(stream.begin(), stream.end(),
                             reinterpret_cast<const unsigned char*>(inner.heard.data())))
          << "case " << c;
      EXPECT_NE(std::this_thread::get_id(), inner.where) << "case " << c;
    }
  }
}

TEST(ListenerThread, StopsWithFramesStillToHandOn) {
  const std::vector<unsigned char> stream = noise(TListenerThread::defaultslotframes * 6 + 11, 9);
  TRecorder inner;
  {
    TListenerThread thread(inner);
    thread.add(stream.data(), stream.size() / 4);
  }  // no wait: what was not yet handed on is dropped
  EXPECT_LE(inner.heard.size(), stream.size());
  EXPECT_EQ(0u, inner.heard.size() % (4 * TListenerThread::defaultslotframes));  // whole slots only
  TRecorder idle;
  { TListenerThread unused(idle); }
  EXPECT_TRUE(idle.heard.empty());
}

} // namespace
