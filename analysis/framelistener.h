#pragma once
// Figures that ride along on a pass another figure makes: each listener is
// handed what the pass reads, and adds nothing to the pass itself. Two
// passes take listeners:
//   the counting   every frame of the stream once, in order (TListenedSource)
//   the spectrum   every block of the block pass, in order (calcspectrum)
// A further figure (a meter of its own, a look at the blocks) is one more
// listener on the list of its pass.
#include "audio/framesource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TFrameListener {
public:
  virtual ~TFrameListener() = default;
  // `count` whole frames (4 bytes: little-endian signed 16-bit left, then
  // right), the next ones of the stream. Over the counting pass a listener
  // sees every frame from the very first (the leading silence the counting
  // skips included) to where the counting stops, each once and in order,
  // in blocks of any size.
  virtual void add(const unsigned char* frames, std::size_t count) = 0;
};

class TBlockListener {
public:
  virtual ~TBlockListener() = default;
  // One block of n frames in the layout above. Blocks start every n/2
  // frames, the first after half a block of silence; frames past the end
  // of the data are zero.
  virtual void addblock(const unsigned char* frames, int32_t n) = 0;
};

// A source that passes what is read from it on to its listeners, each frame
// once: the counting reads the leading silence twice (to find its end, then
// to skip it), and a listener must see the stream once, in order. Frames it
// is asked to skip that no listener has seen yet are read for them.
class TListenedSource : public TFrameSource {
public:
  // The listeners must outlive the source.
  TListenedSource(TFrameSource& source, std::vector<TFrameListener*> listeners);

  const TSourceInfo& info() const override { return source_.info(); }
  std::size_t read(unsigned char* dst, std::size_t bytes) override;
  void rewind() override;
  int64_t skip(int64_t frames) override;
  const std::string& name() const override { return source_.name(); }
  double fraction(int64_t bytes) const override { return source_.fraction(bytes); }
  uint16_t lowbits() const override { return source_.lowbits(); }
  // No view: reads through it would pass the listeners by.

private:
  TFrameSource& source_;
  std::vector<TFrameListener*> listeners_;
  int64_t position_ = 0;  // bytes from the first frame
  int64_t heard_ = 0;     // bytes the listeners have seen
};
