#pragma once
// The origin check's answer and the codec families its evidence can name,
// as values; text only where a writer prints them.
#include <cstdint>

enum class TOriginAnswer : uint8_t { undecided, lossless, lossy };
enum class TCodec : uint8_t { mp3, aac, vorbis, opus, mp2, ac3, wma, musepack };
constexpr uint8_t lastcodec = static_cast<uint8_t>(TCodec::musepack);
// low: up to 160 kbit/s; mid; high: 256 kbit/s and up, or LAME's V0.
enum class TBitrateClass : uint8_t { low, mid, high };
constexpr uint8_t lastbitrateclass = static_cast<uint8_t>(TBitrateClass::high);

// "undecided", "lossless", "lossy"
const char* origintext(TOriginAnswer answer);
// "mp3", "aac", "vorbis", "opus", "mp2", "ac3", "wma", "musepack"
const char* codectext(TCodec codec);
// "low", "mid", "high"
const char* bitrateclasstext(TBitrateClass c);

