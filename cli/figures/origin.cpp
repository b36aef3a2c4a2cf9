// Origin: whether the file is what it claims to be — the bits its samples
// really use, its bandwidth, the rate it was upsampled from, and whether it
// was decoded from a lossy file.
#include "figurefamily.h"

#include "columnkit.h"

using namespace columnkit;

namespace {

std::string bitsusedtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->bitsused ? integer(*row.r.origin->bitsused) : "";
}
std::string bandwidthtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->bandwidthhz ? integer(*row.r.origin->bandwidthhz) : "";
}
std::string upsampledtext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->upsampledfromhz ? integer(*row.r.origin->upsampledfromhz) : "";
}
// A lossy source is asked no origin question: its row says what it is.
std::string answertext(const TRowFigures& row) {
  if (row.r.lossy)
    return "lossy source";
  return row.r.origin ? ::origintext(row.r.origin->origin) : "";
}
// In the table the verdict's note says "lossy source"; the cell stays in its width.
std::string answercell(const TRowFigures& row) { return row.r.lossy ? "-" : cellor<answertext>(row); }
std::string codectext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->codec ? ::codectext(*row.r.origin->codec) : "";
}
std::string evidencetext(const TRowFigures& row) { return row.r.origin ? row.r.origin->evidence : ""; }
std::string bitrateclasstext(const TRowFigures& row) {
  return row.r.origin && row.r.origin->bitrateclass ? ::bitrateclasstext(*row.r.origin->bitrateclass) : "";
}

std::vector<TScanColumn> columns() {
  return {
      withcell(number<bitsusedtext>("bits_used",
                                    "the significant bits of the samples (16 for a 24-bit file whose low byte is "
                                    "always zero; null for digital silence)"),
               "Bits", 4, cellor<bitsusedtext>, "the bits the samples really use"),
      withcell(number<bandwidthtext>("bandwidth_hz", "the highest frequency of the long-term spectrum above its floor"),
               "Band Hz", 7, cellor<bandwidthtext>, "the highest frequency with content, in Hz"),
      withcell(number<upsampledtext>("upsampled_from_hz",
                                     "the lower standard rate the file was made at: for a file above 48 kHz "
                                     "whose spectrum and floor step down at the Nyquist frequency of 44100, 48000 "
                                     "or 88200 Hz, that rate; for any file whose content ends in a resampler's "
                                     "wall at the Nyquist frequency of 16000, 22050, 32000, 44100 or 48000 Hz "
                                     "(not a lossy one), that rate; else null"),
               "From Hz", 7, cellor<upsampledtext>, "the rate the file was upsampled from, in Hz"),
      withcell(words<answertext>("origin", "\"lossless\", \"lossy\" or \"undecided\"; \"lossy source\" for an MP3, "
                                           "AAC, Vorbis or Opus file, which gets no answer"),
               "Origin", 9, answercell, "lossless, lossy or undecided (- for a lossy source)"),
      withcell(words<codectext>("origin_codec",
                                "the codec when the evidence names one (\"mp3\", \"aac\" or \"vorbis\" from "
                                "its transform grid), else null"),
               "Codec", 6, cellor<codectext>, "the codec, when the evidence names one"),
      words<bitrateclasstext>("origin_bitrate_class",
                              "the bitrate the named codec's encoder chose, where its low-pass tells it (LAME's "
                              "MP3, FFmpeg's AAC): \"low\" (up to 160 kbit/s), \"mid\" or \"high\" (256 kbit/s and "
                              "up, or LAME's V0), else null"),
      words<evidencetext>("origin_evidence",
                          "what the answer rests on, in words, such as \"cutoff 16.0 kHz, brick-wall (52 dB within "
                          "0.5 kHz), stable over 99 % of loud blocks\""),
  };
}

void take(TAnalysis& a, TScanResult& r) { r.origin = std::move(a.origin); }

}  // namespace

template <class S, class R>
auto storedfields(S& s, R& r) -> TIfStored<TOrigin, R> {
  auto& [bitsused, bandwidthhz, upsampledfromhz, origin, codec, evidence, bitrateclass] = r;
  s(bitsused), s(bandwidthhz), s(upsampledfromhz), s(origin), s(codec), s(evidence), s(bitrateclass);
}

namespace {

template <class S, class R>
void stored(S& s, R& r) {
  s(r.origin);
}

}  // namespace

const TFigureFamily& originfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "origin";
    f.option = &TScanOptions::origin;
    f.options = {{"--origin", "--origin", 0, false,
                  "also whether the file is what it claims to be, from the same pass as the counting: the bits its "
                  "samples really use (a 24-bit file whose low byte is always zero uses 16), the highest frequency "
                  "with content, the lower standard rate it was made at (upsampled or resampled from), and whether it was "
                  "decoded from a lossy file (a codec's transform grid on several excerpts, its brick-wall "
                  "low-pass holding over most loud blocks, or under a steady noise such as shaped dither, where no "
                  "lower rate explains it, or a top band dropping at once block to block): lossless, lossy or undecided, the codec when it shows, and the "
                  "evidence in words. A genuine file is never called lossy on weak evidence, and a file reads "
                  "lossless only where it could have shown a codec's sign and did not: others read undecided",
                  "origin", &TScanOptions::origin}};
    f.columns = columns();
    f.take = take;
    f.write = stored<TStoreWriter, const TScanResult>;
    f.read = stored<TStoreReader, TScanResult>;
    f.problems = {{"lossy", "Lossy origin", "of lossy origin", nullptr,
                   [](const TScanResult& r) { return r.ok && r.origin && r.origin->origin == TOriginAnswer::lossy; }},
                  {"upsampled", "Upsampled", "upsampled", nullptr,
                   [](const TScanResult& r) { return r.ok && r.origin && r.origin->upsampledfromhz.has_value(); }}};
    f.summary = [](const TScanOptions&) { return std::string("origin"); };
    return f;
  }();
  return family;
}
