#include "analysis/counting/scanverdict.h"

TVerdict scanverdict(bool haslevel, int64_t longestrun, std::size_t clippingareas) {
  if (!haslevel)
    return TVerdict::clean;
  if (longestrun >= flattoprun)
    return TVerdict::clipped;
  return clippingareas > 0 ? TVerdict::suspect : TVerdict::clean;
}

const char* verdicttext(TVerdict verdict) {
  switch (verdict) {
  case TVerdict::clipped:
    return "clipped";
  case TVerdict::suspect:
    return "suspect";
  case TVerdict::clean:
    break;
  }
  return "clean";
}
