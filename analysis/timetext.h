#pragma once
// Positions as seconds the way the oscilloscope's position field shows
// them; the scanner's clipping areas use the same text, so a position
// copied from a scan row jumps to the same view.
#include <cstdint>
#include <string>

// position / samplerate in single precision as "0.00000", "." whatever the
// locale. A quotient that is not finite (sample rate 0) reads "0.00000".
std::string secondstext(int64_t position, int32_t samplerate);
