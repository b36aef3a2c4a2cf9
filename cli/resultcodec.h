#pragma once
// An analysed file's result as the cache stores it, and back: every figure
// bit for bit, little-endian integers, floats by their bits, in the order
// the result declares them. The codec names every member of the result and
// of the analysis types it holds, so a member added to any of them does not
// compile until it is stored here (or said to need no storing).
#include "scanfile.h"

#include <optional>
#include <string>

// The name, `ok` and `error` are not stored: the name is the cache's key,
// and only results of analysed files are kept.
std::string encodescanresult(const TScanResult& result);
// Refuses anything but an exact encoding of an analysed file (wrong length,
// an unknown verdict, a count beyond what the bytes hold).
std::optional<TScanResult> decodescanresult(const std::string& bytes);
