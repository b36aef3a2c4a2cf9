#pragma once
// The origin check's answer and the codec families its evidence can name,
// as values; text only where a writer prints them.
#include <cstdint>

enum class TOriginAnswer : uint8_t { undecided, lossless, lossy };
enum class TCodec : uint8_t { mp3, aac, vorbis, opus, mp2, ac3, wma, musepack };
constexpr uint8_t lastcodec = static_cast<uint8_t>(TCodec::musepack);

// "undecided", "lossless", "lossy"
const char* origintext(TOriginAnswer answer);
// "mp3", "aac", "vorbis", "opus", "mp2", "ac3", "wma", "musepack"
const char* codectext(TCodec codec);

