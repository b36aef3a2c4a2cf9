#pragma once
// WAV files built byte by byte, so that every test states exactly the bytes it
// feeds the reader (chunk order, odd sizes, pad bytes, lying size fields).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

std::string le16(uint16_t v);
std::string le32(uint32_t v);

// 8-byte header (id, size) then the body, then one pad byte when the body is odd.
std::string chunk(const std::string& id, const std::string& body, bool padOdd = true);
// A chunk header with a size field that need not match what follows.
std::string chunkHeader(const std::string& id, uint32_t size);

// The 16-byte format block, followed by `extra` zero bytes of extension.
std::string fmtBody(uint16_t channels = 2, uint32_t rate = 44100, uint16_t bits = 16,
                    uint16_t tag = 1, std::size_t extra = 0);

// "RIFF" + size (the length of what follows unless given) + "WAVE" + chunks.
std::string riffWave(const std::string& chunks);
std::string riffWave(const std::string& chunks, uint32_t riffSize);

// Interleaved little-endian 16-bit samples.
std::string samples(const std::vector<int16_t>& interleaved);
std::string frames(const std::vector<std::pair<int16_t, int16_t>>& lr);

// A canonical 44-byte-header CD WAV (PCM, 2 channels, 16 bits) holding the samples.
std::string cdWav(const std::vector<int16_t>& interleaved, uint32_t rate = 44100);
std::string cdWavFrames(const std::vector<std::pair<int16_t, int16_t>>& lr, uint32_t rate = 44100);
// Just the 44 bytes in front of `databytes` bytes of such samples, for a
// writer that streams the samples itself.
std::string cdWavHeader(uint32_t databytes, uint32_t rate = 44100);

// Frame lists for the clipping search and the views.
using Frame = std::pair<int16_t, int16_t>;
// `count` quiet frames (fill, -fill) with the frames of `set` put in.
std::vector<Frame> quietframes(int count, const std::map<int, Frame>& set = {}, int16_t fill = 100);
// `n` clipping values (+30000) from frame `at` on, left and right
// alternating, put into `set` over quiet frames.
// `n` frames of a tone with an overtone, amplitude `amplitude`, the right
// channel -0.8 times the left, both hard-clipped at +-`limit`; `f` is the
// tone's step in radians per frame. Every figure differs with the arguments.
std::vector<Frame> clippedtone(int n, double amplitude, int limit, double f);
void denseclipping(std::map<int, Frame>& set, int at, int n);

} // namespace testsupport
