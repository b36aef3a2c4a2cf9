#pragma once
// The figures written back into the files' tags: which tags a result asks
// for, which of them differ from what the file holds, and their writing
// (tags/safetagwrite.h), or with a dry run only the saying.
#include "scanalbums.h"
#include "scanfile.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct TTagWriting {
  bool dr = false;        // DYNAMIC RANGE (and the album's)
  bool verdicts = false;  // CLIPSCOPE_VERDICT, _ORIGIN, _LIMITED
  bool dryrun = false;
};

// The values a track's tags should hold (an empty value: the tag should go,
// never used for a figure that exists). `album` when the track's album was
// measured with it. ReplayGain 2.0 at -18 LUFS: "-6.86 dB", "0.300064",
// "-18.00 LUFS"; a mono track's gain is that of its one channel. An Opus
// file's instead: R128_TRACK_GAIN and R128_ALBUM_GAIN (RFC 7845, Q7.8
// relative to -23 LUFS: "-1386"), with its REPLAYGAIN_* taken away.
std::map<std::string, std::string> wantedtags(const TScanResult& track, const TAlbum* album,
                                              const TTagWriting& writing);

struct TTagChange {
  std::string name;
  std::string before;  // empty: not there
  std::string after;
};

struct TTagReport {
  std::string file;
  std::vector<TTagChange> changes;  // only the tags that differ
  bool written = false;
  std::string error;  // why they were not written
};

// Compares with the tags the file holds now and, unless a dry run, writes
// what differs. A file whose tags are all right is not opened for writing.
TTagReport updatetags(const TScanResult& track, const TAlbum* album, const TTagWriting& writing);

// The report of one file: table lines (without a final line end) or one
// JSON line.
std::string tagreporttable(const TTagReport& report, bool dryrun);
std::string tagreportjson(const TTagReport& report, bool dryrun);

// What the tags need of an album, from its families' sums (cli/figures/):
// its loudness with mono tracks measured as one channel, its true peak as a
// fraction of full scale, its DR; none where not measured.
std::optional<double> albumtagloudness(const TAlbum& album);
std::optional<double> albumtagpeak(const TAlbum& album);
std::optional<int32_t> albumtagdr(const TAlbum& album);

// The one-channel loudness of a mono track's blocks (their energy halved,
// 3 LU lower): what BS.1770 gives for a one-channel programme.
TLoudnessBins onechannel(const TLoudnessBins& bins);
