#pragma once
// Which answers make the scanner's exit status 1 (--fail-on): the kinds of
// problem file the figure families register for the report (clipped and
// suspect from the counting, limited from the dynamics, lossy and
// upsampled from the origin check), as bits in the order of the report's
// list. A file that could not be analysed makes the status 2 whatever is
// named.
#include "scanfile.h"

#include <string>

// The kinds as bits, from a comma-separated list of their names; "" or what
// is wrong (`kinds` then unchanged).
std::string parsefailkinds(const std::string& text, unsigned& kinds);
// Without --fail-on: clipped and suspect, as before the option existed.
unsigned failondefault();
// Whether an analysed file is of one of the `kinds`.
bool failsby(const TScanResult& r, unsigned kinds);
// The names --fail-on takes, comma-separated, for --help and its errors.
std::string failkindnames();
