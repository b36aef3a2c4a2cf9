#pragma once
// The cache's stored form of a result: little-endian integers, floats by
// their bits, strings and lists with their length before them. The writer
// and the reader take each stored type the same way (`s(member)`), so one
// list of members serves both: a family's stored members are written and
// read by one template (figures/*.cpp). A class type is stored member by
// member through its `storedfields`, which names every member in a
// structured binding so that a member added to it does not compile until it
// is stored (or said to need no storing).
#include "scanfile.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Declares or defines the members of T for a writer or a reader (R is T,
// const for writing): template <class S, class R> auto storedfields(S& s,
// R& r) -> TIfStored<T, R>.
template <class T, class R>
using TIfStored = std::enable_if_t<std::is_same_v<std::remove_const_t<R>, T>>;

class TStoreWriter {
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
  void operator()(TOriginAnswer v) { u8(static_cast<uint8_t>(v)); }
  void operator()(TCodec v) { u8(static_cast<uint8_t>(v)); }
  void operator()(TBitrateClass v) { u8(static_cast<uint8_t>(v)); }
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

class TStoreReader {
public:
  explicit TStoreReader(const std::string& bytes)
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
  void operator()(TOriginAnswer& v) {
    const uint8_t b = u8();
    ok_ = ok_ && b <= static_cast<uint8_t>(TOriginAnswer::lossy);
    v = static_cast<TOriginAnswer>(b);
  }
  void operator()(TCodec& v) {
    const uint8_t b = u8();
    ok_ = ok_ && b <= lastcodec;
    v = static_cast<TCodec>(b);
  }
  void operator()(TBitrateClass& v) {
    const uint8_t b = u8();
    ok_ = ok_ && b <= lastbitrateclass;
    v = static_cast<TBitrateClass>(b);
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
