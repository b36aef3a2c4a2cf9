#pragma once
// Counting the histogram and finding the clipping levels; the whole-file
// spectrum. Both read the data chunk of a file that passed checkcdwav.
#include "progress/progress.h"

#include <cstdint>
#include <string>
