#include "resultcodec.h"

#include "figures/figurefamily.h"
#include "storedform.h"

// Each family writes and reads its members of the result (cli/figures/),
// in the families' order. That no member is forgotten is the cache test's
// to keep: its binding names every member of the result, sets each and
// reads it back.

std::string encodescanresult(const TScanResult& result) {
  TStoreWriter w;
  for (const TFigureFamily* family : figurefamilies())
    family->write(w, result);
  return w.out;
}

std::optional<TScanResult> decodescanresult(const std::string& bytes) {
  TStoreReader in(bytes);
  TScanResult r;
  for (const TFigureFamily* family : figurefamilies())
    if (in.ok())
      family->read(in, r);
  if (!in.atend())
    return std::nullopt;
  r.ok = true;
  return r;
}
