#include "resultcodec.h"

#include "figures/figurefamily.h"
#include "storedform.h"

namespace {

// Every member of the result is stored by a family (its `write` and `read`
// in cli/figures/) or needs no storing: the binding fails to compile when
// a member is added, until it is named here and stored by its family.
[[maybe_unused]] void everymemberisstored(TScanResult& r) {
  auto& [file, ok, error,                                                   // the key's, and always a success
         format, bits, channels, samplerate, frames, countedframes,         // counting
         statistics, levels, clippedsamples, clippingareas, longestrun, verdict, tails,  // counting
         spectrum, loudness, dynamicrange, limiting, origin,                // their families
         tags] = r;  // read from the file at every run: a retagged file keeps its result
  (void)file, (void)ok, (void)error, (void)format, (void)bits, (void)channels, (void)samplerate, (void)frames;
  (void)countedframes, (void)statistics, (void)levels, (void)clippedsamples, (void)clippingareas;
  (void)longestrun, (void)verdict, (void)tails, (void)spectrum, (void)loudness, (void)dynamicrange;
  (void)limiting, (void)origin, (void)tags;
}

} // namespace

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
