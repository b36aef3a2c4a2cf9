#pragma once
// An analysed file's result as the cache stores it, and back: every figure
// bit for bit (storedform.h), each family's members in the families' order
// (cli/figures/). Every member of the analysis types the result holds is
// named where it is stored, so a member added to one does not compile
// until it is stored (or said to need no storing); a member added to the
// result itself fails the cache test until its family stores it.
#include "scanfile.h"

#include <optional>
#include <string>

// The name, `ok` and `error` are not stored: the name is the cache's key,
// and only results of analysed files are kept.
std::string encodescanresult(const TScanResult& result);
// Refuses anything but an exact encoding of an analysed file (wrong length,
// an unknown verdict, a count beyond what the bytes hold).
std::optional<TScanResult> decodescanresult(const std::string& bytes);
