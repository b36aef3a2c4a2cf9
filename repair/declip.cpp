#include "declip.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int32_t chunkhops = 16;  // a chunk's frames start in 16 hops
constexpr float wordscale = 1.0f / 2147483648.0f;

struct TGeometry {
  int32_t n = 0;  // frame length
  int32_t h = 0;  // hop
  int32_t o = 0;  // n - h: the context a chunk reads either side
  int64_t c = 0;  // chunk length
  int32_t resolutions = 1;  // the frame lengths solved: n, and n / 4 when 2
};

// The frame length of resolution r: each a quarter of the one before.
int32_t lengthof(const TGeometry& g, int32_t r) { return g.n >> (2 * r); }

// A sample at or beyond its channel's level is clipped when it lies on a
// flat top, equal to a neighbour: the level the counting finds lies a few
// steps inside the limit, and the tops of the waveform just below the limit
// that reach past it are heard as they are. p: the sample, with its
// neighbours at p - 2 and p + 2.
TSampleKind clipkind(const TChannelClip& clip, const int32_t* p) {
  if (!clip.clips(*p) || (p[-2] != *p && p[2] != *p))
    return TSampleKind::reliable;
  return (*p >> 16) >= clip.high ? TSampleKind::high : TSampleKind::low;
}

// One chunk's frames [c0, c1) and the context around them, and its windowed
// estimates summed over the chunk and the O frames after it.
struct TChunk {
  int64_t c0 = 0, c1 = 0;
  int64_t end = 0;             // first frame past the file's data, as far as this chunk reads
  std::vector<int32_t> input;  // frames c0 - O - 1 to c1 + O + 1, two words each, 0 past the ends
  std::vector<TSampleKind> kind[2];  // per channel, frames c0 - O to c1 + O
  std::vector<float> acc[2];         // the same frames, two floats each: the estimates' sum, the short windows'
  int64_t solved = 0, iterations = 0;
  bool done = false;
  std::exception_ptr error;
};

class TPool {
public:
  TPool(int32_t threads, int32_t channels, const TChannelClip* clip, const TSpadeParams& params, const TGeometry& g)
      : channels_(channels), clip_(clip), params_(params), g_(g) {
    for (int32_t r = 0; r < g.resolutions; ++r) {
      const int32_t n = lengthof(g, r);
      std::vector<float>& w = windows_.emplace_back(static_cast<std::size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5L - 0.5L * std::cos(2.0L * clipscope::pi * i / static_cast<long double>(n)));
    }
    for (int32_t t = 0; t < threads; ++t)
      workers_.emplace_back([this] { work(); });
  }
  ~TPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();  // a failed or cancelled run waits only for the chunks begun
    }
    wake_.notify_all();
    for (auto& w : workers_)
      w.join();
  }
  void submit(const std::shared_ptr<TChunk>& chunk) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(chunk);
    }
    wake_.notify_one();
  }
  void wait(const TChunk& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return chunk.done; });
  }

private:
  void work() {
    std::vector<TSpadeSolver> solvers;
    for (int32_t r = 0; r < g_.resolutions; ++r) {
      TSpadeParams p = params_;
      p.framelength = lengthof(g_, r);
      solvers.emplace_back(p);
    }
    std::vector<float> y(static_cast<std::size_t>(g_.n)), out(y.size());
    std::vector<TSampleKind> kind(y.size());
    while (true) {
      std::shared_ptr<TChunk> chunk;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty())
          return;
        chunk = queue_.front();
        queue_.pop_front();
      }
      try {
        for (int32_t ch = 0; ch < channels_; ++ch)
          solvechannel(*chunk, ch, solvers, y.data(), kind.data(), out.data());
      } catch (...) {
        chunk->error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk->done = true;
      }
      finished_.notify_all();
    }
  }

  void solvechannel(TChunk& k, int32_t ch, std::vector<TSpadeSolver>& solvers, float* y, TSampleKind* kind,
                    float* out) const {
    const std::size_t count = k.input.size() / 2 - 2;
    std::vector<float>& acc = k.acc[ch];
    acc.assign(2 * count, 0.0f);
    std::vector<TSampleKind>& kinds = k.kind[ch];
    kinds.assign(count, TSampleKind::reliable);
    if (!clip_[ch].any())
      return;
    for (std::size_t i = 0; i < count; ++i)
      kinds[i] = clipkind(clip_[ch], k.input.data() + 2 * (i + 1) + static_cast<std::size_t>(ch));
    for (int32_t r = 0; r < g_.resolutions; ++r)
      solveframes(k, ch, r, solvers[static_cast<std::size_t>(r)], y, kind, out);
  }

  // The frames of resolution r that start in the chunk, their windowed
  // estimates of the clipped samples added to the chunk's sums.
  void solveframes(TChunk& k, int32_t ch, int32_t r, TSpadeSolver& solver, float* y, TSampleKind* kind,
                   float* out) const {
    const int32_t n = lengthof(g_, r);
    const int32_t h = n / 4;
    const std::vector<float>& window = windows_[static_cast<std::size_t>(r)];
    const int64_t base = k.c0 - g_.o;
    std::vector<float>& acc = k.acc[ch];
    const std::vector<TSampleKind>& kinds = k.kind[ch];
    // The first chunk also takes the frames that start before the file.
    for (int64_t s = k.c0 == 0 ? h - n : k.c0; s < k.c1 && s < k.end; s += h) {
      const int64_t b = s - base;
      const int32_t* in = k.input.data() + 2 * (b + 1) + ch;
      const TSampleKind* given = kinds.data() + b;
      // A long frame needs one clipped sample to be solved, a short one no
      // more than its limit.
      const int32_t most = r > 0 ? static_cast<int32_t>(params_.shortlimit * static_cast<float>(n)) : n;
      int32_t clipped = 0;
      for (int32_t i = 0; i < n && clipped <= most && (r > 0 || clipped == 0); ++i)
        clipped += s + i >= 0 && s + i < k.end && given[i] != TSampleKind::reliable;
      if (clipped == 0 || clipped > most)
        continue;
      for (int32_t i = 0; i < n; ++i) {
        const int64_t at = s + i;
        const bool inside = at >= 0 && at < k.end;
        y[i] = window[static_cast<std::size_t>(i)] * (static_cast<float>(inside ? in[2 * i] : 0) * wordscale);
        kind[i] = inside ? given[i] : TSampleKind::reliable;
      }
      k.iterations += solver.solve(y, kind, out);
      ++k.solved;
      for (int32_t i = 0; i < n; ++i)
        if (kind[i] != TSampleKind::reliable) {
          acc[static_cast<std::size_t>(2 * (b + i))] += out[i];
          if (r > 0)
            acc[static_cast<std::size_t>(2 * (b + i) + 1)] += window[static_cast<std::size_t>(i)];
        }
    }
  }

  int32_t channels_;
  const TChannelClip* clip_;
  TSpadeParams params_;
  TGeometry g_;
  std::vector<std::vector<float>> windows_;  // per resolution
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<std::shared_ptr<TChunk>> queue_;
  bool closing_ = false;
};

// The source's frames as they are read, from `start` on.
class TReader {
public:
  explicit TReader(TFrameSource& source) : source_(source) {}
  // Frames [from, to) into dst (two words each), 0 before the start and past
  // the end; the first frame past the end when it was met, else `to`.
  int64_t copy(int64_t from, int64_t to, int32_t* dst) {
    while (!ended_ && start_ + static_cast<int64_t>(held_.size() / 2) < to) {
      const std::size_t have = held_.size();
      held_.resize(have + 2 * block);
      const std::size_t got = source_.readwide(held_.data() + have, block);
      held_.resize(have + 2 * got);
      if (got == 0)
        ended_ = true;
    }
    const int64_t heldend = start_ + static_cast<int64_t>(held_.size() / 2);
    for (int64_t f = from; f < to; ++f) {
      const bool in = f >= start_ && f < heldend;
      dst[2 * (f - from)] = in ? held_[static_cast<std::size_t>(2 * (f - start_))] : 0;
      dst[2 * (f - from) + 1] = in ? held_[static_cast<std::size_t>(2 * (f - start_) + 1)] : 0;
    }
    return ended_ ? std::min(heldend, to) : to;
  }
  // Frames before `frame` are not asked for again.
  void drop(int64_t frame) {
    const int64_t n = std::clamp<int64_t>(frame - start_, 0, static_cast<int64_t>(held_.size() / 2));
    held_.erase(held_.begin(), held_.begin() + 2 * n);
    start_ += n;
  }
  bool ended() const { return ended_; }
  int64_t heldend() const { return start_ + static_cast<int64_t>(held_.size() / 2); }

private:
  static constexpr std::size_t block = 16384;
  TFrameSource& source_;
  std::vector<int32_t> held_;
  int64_t start_ = 0;
  bool ended_ = false;
};

} // namespace

namespace {

// Chunk k's output frames [c0, min(c1, end)) into `out`, the carry of the
// chunk before added to its first O frames' estimates and its own carry
// left for the next.
void compose(const TChunk& k, int32_t channels, const TGeometry& g,
             std::vector<float> carry[2], std::vector<float>& out, TDeclipStats& stats) {
  const int64_t last = std::min(k.c1, k.end);
  const int64_t count = std::max<int64_t>(0, last - k.c0);
  out.resize(static_cast<std::size_t>(count * channels));
  for (int32_t ch = 0; ch < channels; ++ch) {
    const std::vector<float>& acc = k.acc[ch];
    for (int64_t f = 0; f < count; ++f) {
      const auto b = static_cast<std::size_t>(f + g.o);
      const int32_t v = k.input[2 * (b + 1) + static_cast<std::size_t>(ch)];
      const float given = static_cast<float>(v) * wordscale;
      const TSampleKind kind = k.kind[ch][b];
      float x = given;
      if (kind != TSampleKind::reliable) {
        const bool carried = f < g.o;
        const float sum = acc[2 * b] + (carried ? carry[ch][static_cast<std::size_t>(2 * f)] : 0.0f);
        const float shortw = acc[2 * b + 1] + (carried ? carry[ch][static_cast<std::size_t>(2 * f + 1)] : 0.0f);
        // The long frames' windows sum to 2 over every sample, the short
        // ones' to 2 where all four over it were solved: the mean of the
        // estimates, each weighted by its window.
        const float mean = sum / (2.0f + shortw);
        x = kind == TSampleKind::high ? std::max(given, mean) : std::min(given, mean);
        ++stats.clipped;
        if (x != given)
          ++stats.repaired;
      }
      stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(x)));
      out[static_cast<std::size_t>(f * channels + ch)] = x;
    }
    carry[ch].assign(acc.begin() + 2 * (k.c1 - k.c0 + g.o), acc.begin() + 2 * (k.c1 - k.c0 + 2 * g.o));
  }
  stats.frames += count;
}

} // namespace

TDeclipStats declip(TFrameSource& source, int32_t channels, const TChannelClip clip[2], const TSpadeParams& params,
                    int32_t threads, const TFloatSink& sink, TProgress& progress, const std::atomic<bool>* stop) {
  TGeometry g;
  g.n = params.framelength;
  g.h = g.n / 4;
  g.o = g.n - g.h;
  g.c = static_cast<int64_t>(chunkhops) * g.h;
  // A quarter of a frame of fewer than 256 samples holds too little to solve.
  g.resolutions = params.shortframes && g.n >= 256 ? 2 : 1;
  threads = std::max(threads, 1);
  channels = channels == 1 ? 1 : 2;
  source.rewind();
  TReader reader(source);
  TDeclipStats stats;
  std::vector<float> carry[2] = {std::vector<float>(static_cast<std::size_t>(2 * g.o)),
                                 std::vector<float>(static_cast<std::size_t>(2 * g.o))};
  std::vector<float> out;
  const double total = static_cast<double>(std::max<int64_t>(source.info().frames, 0));
  progress.nulstelling();
  // Destroyed (its threads joined) before the chunks they may still hold.
  std::deque<std::shared_ptr<TChunk>> flight;
  TPool pool(threads, channels, clip, params, g);
  const auto cancelled = [&] { return progress.breakrequested() || (stop && stop->load()); };
  int64_t next = 0;
  bool more = true;
  const std::size_t depth = 2 * static_cast<std::size_t>(threads) + 1;
  while (more || !flight.empty()) {
    while (more && flight.size() < depth) {
      auto k = std::make_shared<TChunk>();
      k->c0 = next;
      k->c1 = next + g.c;
      k->input.resize(static_cast<std::size_t>(2 * (g.c + 2 * g.o + 2)));
      k->end = std::min(reader.copy(k->c0 - g.o - 1, k->c1 + g.o + 1, k->input.data()), k->c1 + g.o);
      reader.drop(k->c1 - g.o - 1);
      more = k->end > k->c1;  // frames past this chunk's own remain
      next = k->c1;
      flight.push_back(k);
      pool.submit(k);
    }
    const std::shared_ptr<TChunk> k = flight.front();
    pool.wait(*k);
    flight.pop_front();
    if (k->error)
      std::rethrow_exception(k->error);
    if (cancelled())
      throw ECancelled{};
    compose(*k, channels, g, carry, out, stats);
    stats.solved += k->solved;
    stats.iterations += k->iterations;
    if (!out.empty())
      sink(out.data(), out.size() / static_cast<std::size_t>(channels));
    if (total > 0)
      progress.updateinfovalue(static_cast<float>(std::min(1.0, static_cast<double>(stats.frames) / total)));
  }
  progress.finish();
  return stats;
}
