#pragma once
// The report's pictures of one file, drawn from its result alone, and the
// text helpers the page shares with them.
#include "scanfile.h"

#include <string>

// Text as HTML character data or attribute value: & < > " ' escaped, bytes
// that are not UTF-8 as U+FFFD, control characters as their pictures
// (U+2400 ...), so that any file name shows as the text it is.
std::string htmlescape(const std::string& text);

// The plots of one analysed file, each an inline <svg> element: the two
// histogram tails (log count against sample value, the levels marked and
// written), the time strip (clipping areas, the true-peak overs and the
// first one), and the mean and maximum spectrum on a logarithmic frequency
// axis. Empty for what the result does not hold (a failed file, no
// spectrum asked for).
std::string tailsplot(const TScanResult& result);
std::string timeplot(const TScanResult& result);
std::string spectrumplot(const TScanResult& result);

// A whole number; a figure with `decimals` decimals, "." whatever the locale.
std::string itext(long long v);
std::string fixed(double v, int decimals);
