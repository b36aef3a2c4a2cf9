#include "resultcodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

// The members of each stored type, for a writer or a reader (R is the type,
// const for writing); defined at the end, in the order they are stored.
template <class T, class R>
using TIfStored = std::enable_if_t<std::is_same_v<std::remove_const_t<R>, T>>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<THistogramStatistics, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TClippingLevels, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TWholeSpectrum, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudness, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudnessBins, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TDynamicRange, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLimiting, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TOrigin, R>;
template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TScanResult, R>;

namespace {

// ---- Bytes --------------------------------------------------------------------

class TWriter {
public:
  void u8(uint8_t v) { out += static_cast<char>(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out += static_cast<char>(v >> (8 * i) & 0xFF);
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
      out += static_cast<char>(v >> (8 * i) & 0xFF);
  }
  // Seven bits a byte, low first: most tail counts are small or zero.
  void varint(uint64_t v) {
    for (; v >= 0x80; v >>= 7)
      u8(static_cast<uint8_t>(v | 0x80));
    u8(static_cast<uint8_t>(v));
  }

  // One value of each stored type.
  void operator()(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void operator()(uint32_t v) { u32(v); }
  void operator()(bool v) { u8(v ? 1 : 0); }
  void operator()(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void operator()(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
  }
  void operator()(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void operator()(const std::string& t) {
    u32(static_cast<uint32_t>(t.size()));
    out += t;
  }
  void operator()(TVerdict v) { u8(static_cast<uint8_t>(v)); }
  template <class T>
  void operator()(const std::vector<T>& values) {
    u32(static_cast<uint32_t>(values.size()));
    for (const T& v : values)
      (*this)(v);
  }
  // A figure that may not exist: a flag, and the value only when it does;
  // a number is written either way, 0 for none.
  void operator()(const std::optional<double>& v) {
    u8(v ? 1 : 0);
    (*this)(v.value_or(0.0));
  }
  template <class T>
  void operator()(const std::optional<T>& v) {
    u8(v ? 1 : 0);
    if (v)
      (*this)(*v);
  }
  void operator()(const TScanTails& t) {
    u32(static_cast<uint32_t>(t.low.size()));
    for (const std::vector<uint32_t>* side : {&t.low, &t.high})
      for (uint32_t count : *side)
        varint(count);
  }
  // The analysis types, member by member.
  template <class T, std::enable_if_t<std::is_class_v<T>, int> = 0>
  void operator()(const T& v) {
    storedfields(*this, v);
  }

  std::string out;
};

class TReader {
public:
  explicit TReader(const std::string& bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(bytes.size()) {}
  bool atend() const { return ok_ && at_ == n_; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  std::size_t left() const { return n_ - at_; }

  uint8_t u8() { return need(1) ? p_[at_++] : 0; }
  uint32_t u32() {
    if (!need(4))
      return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(p_[at_++]) << (8 * i);
    return v;
  }
  uint64_t u64() {
    if (!need(8))
      return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= static_cast<uint64_t>(p_[at_++]) << (8 * i);
    return v;
  }
  // At most 32 bits: a longer or wider one is damage.
  uint32_t varint32() {
    uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t b = u8();
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        ok_ = ok_ && v <= UINT32_MAX;
        return static_cast<uint32_t>(v);
      }
    }
    ok_ = false;
    return 0;
  }
  // A flag byte: 0 or 1, anything else is damage.
  bool flag() {
    const uint8_t f = u8();
    ok_ = ok_ && f <= 1;
    return f == 1;
  }

  void operator()(int32_t& v) { v = static_cast<int32_t>(u32()); }
  void operator()(uint32_t& v) { v = u32(); }
  void operator()(bool& v) { v = flag(); }
  void operator()(int64_t& v) { v = static_cast<int64_t>(u64()); }
  void operator()(float& v) {
    const uint32_t bits = u32();
    std::memcpy(&v, &bits, sizeof v);
  }
  void operator()(double& v) {
    const uint64_t bits = u64();
    std::memcpy(&v, &bits, sizeof v);
  }
  void operator()(std::string& t) {
    const uint32_t count = u32();
    if (need(count)) {
      t.assign(reinterpret_cast<const char*>(p_ + at_), count);
      at_ += count;
    }
  }
  void operator()(TVerdict& v) {
    const uint8_t b = u8();
    ok_ = ok_ && b <= static_cast<uint8_t>(TVerdict::clipped);
    v = static_cast<TVerdict>(b);
  }
  template <class T>
  void operator()(std::vector<T>& values) {
    const uint32_t count = u32();
    // Before allocating: a damaged count would ask for gigabytes.
    if (!ok_ || count > left() / sizeof(T)) {
      ok_ = false;
      return;
    }
    values.resize(count);
    for (T& v : values)
      (*this)(v);
  }
  void operator()(std::optional<double>& v) {
    const bool present = flag();
    double value = 0;
    (*this)(value);
    v.reset();
    if (present)
      v = value;
  }
  template <class T>
  void operator()(std::optional<T>& v) {
    v.reset();
    if (flag())
      (*this)(v.emplace());
  }
  void operator()(TScanTails& t) {
    const uint32_t bins = u32();
    if (bins != 0 && bins != static_cast<uint32_t>(TScanTails::bins)) {
      ok_ = false;
      return;
    }
    for (std::vector<uint32_t>* side : {&t.low, &t.high}) {
      side->resize(bins);
      for (uint32_t& count : *side)
        count = varint32();
    }
  }
  template <class T, std::enable_if_t<std::is_class_v<T>, int> = 0>
  void operator()(T& v) {
    storedfields(*this, v);
  }

private:
  bool need(std::size_t k) {
    ok_ = ok_ && k <= n_ - at_;
    return ok_;
  }
  const unsigned char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

} // namespace

// ---- The members, in the order they are stored ----------------------------------
// Each binding names every member: a new one is a compile error until it
// is stored below or said here to need no storing.

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<THistogramStatistics, R> {
  auto& [lowestslot, highestslot, mediumvalue, rmsvalue, samples] = r;
  s(lowestslot), s(highestslot), s(mediumvalue), s(rmsvalue), s(samples);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TClippingLevels, R> {
  auto& [min, max] = r;
  s(min), s(max);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TWholeSpectrum, R> {
  auto& [meandb, maxdb, blockcount, cancelled] = r;
  (void)cancelled;  // a cancelled analysis is never stored
  s(meandb), s(maxdb), s(blockcount);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudness, R> {
  auto& [integratedlufs, loudnessrangelu, samplepeakdbfs, truepeakdbtp, samplepeak, truepeak, truepeakovers,
         firsttruepeakover, truepeakoverstarts, frames, momentaryblocks, shorttermblocks] = r;
  s(integratedlufs), s(loudnessrangelu), s(samplepeakdbfs), s(truepeakdbtp), s(samplepeak), s(truepeak);
  s(truepeakovers), s(firsttruepeakover), s(truepeakoverstarts), s(frames), s(momentaryblocks), s(shorttermblocks);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLoudnessBins, R> {
  auto& [first, counts, meansquares] = r;
  s(first), s(counts), s(meansquares);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TScanResult, R> {
  auto& [file, ok, error, format, bits, channels, samplerate, frames, countedframes, statistics, levels,
         clippedsamples, clippingareas, longestrun, verdict, tails, spectrum, loudness, dynamicrange, limiting, origin, tags] = r;
  (void)file, (void)ok, (void)error;  // the key's, and always a success
  (void)tags;  // the file's as it is at each run: a retagged file keeps its result
  s(format), s(bits), s(channels), s(samplerate), s(frames), s(countedframes), s(statistics), s(levels);
  s(clippedsamples), s(clippingareas), s(longestrun), s(verdict), s(tails), s(spectrum), s(loudness);
  s(dynamicrange), s(limiting), s(origin);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TDynamicRange, R> {
  auto& [dr, exact, peakdbfs, rmsdbfs, blocks] = r;
  s(dr), s(exact), s(peakdbfs), s(rmsdbfs), s(blocks);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TLimiting, R> {
  auto& [toprate, limited] = r;
  s(toprate), s(limited);
}

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TOrigin, R> {
  auto& [bitsused, bandwidthhz, upsampledfromhz, origin, codec, evidence] = r;
  s(bitsused), s(bandwidthhz), s(upsampledfromhz), s(origin), s(codec), s(evidence);
}

std::string encodescanresult(const TScanResult& result) {
  TWriter w;
  storedfields(w, result);
  return w.out;
}

std::optional<TScanResult> decodescanresult(const std::string& bytes) {
  TReader in(bytes);
  TScanResult r;
  storedfields(in, r);
  if (!in.atend())
    return std::nullopt;
  // Each bin of blocks has its count and its energy.
  if (r.loudness && (r.loudness->momentaryblocks.counts.size() != r.loudness->momentaryblocks.meansquares.size() ||
                     r.loudness->shorttermblocks.counts.size() != r.loudness->shorttermblocks.meansquares.size()))
    return std::nullopt;
  // The meter keeps the starts of the counted stretches up to its limit:
  // any other number is damage.
  if (r.loudness &&
      r.loudness->truepeakoverstarts.size() !=
          static_cast<std::size_t>(std::clamp<int64_t>(r.loudness->truepeakovers, 0, TLoudness::maxtruepeakoverstarts)))
    return std::nullopt;
  r.ok = true;
  return r;
}
