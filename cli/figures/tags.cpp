// Tags: what identifies a track as the library knows it (artist, album
// artist, album, disc, track, title). Read from the file on every run,
// after the analysis or the cache's answer, and never stored: a retagged
// file keeps its cached figures and shows its new tags.
#include "figurefamily.h"

#include "columnkit.h"

#include "cli/scantags.h"
#include "cli/scantext.h"

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace columnkit;

namespace {

std::string artisttext(const TRowFigures& row) { return row.r.tags ? row.r.tags->artist : ""; }
std::string albumartisttext(const TRowFigures& row) { return row.r.tags ? row.r.tags->albumartist : ""; }
std::string albumtext(const TRowFigures& row) { return row.r.tags ? row.r.tags->album : ""; }
std::string titletext(const TRowFigures& row) { return row.r.tags ? row.r.tags->title : ""; }
std::string disctext(const TRowFigures& row) { return row.r.tags ? integer(row.r.tags->disc) : ""; }
std::string tracktext(const TRowFigures& row) { return row.r.tags ? integer(row.r.tags->track) : ""; }

// "2-03 Artist - Title", as much of it as the tags give, the control
// characters a tag may hold made visible.
std::string trackcell(const TRowFigures& row) {
  if (!row.r.tags)
    return "-";
  const TTrackTags& t = *row.r.tags;
  std::string number;
  if (t.track) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d", *t.track);
    number = (t.disc ? std::to_string(*t.disc) + "-" : std::string()) + text;
  }
  std::string names = t.artist;
  if (!t.title.empty())
    names += (names.empty() ? "" : " - ") + t.title;
  const std::string cell = number + (number.empty() || names.empty() ? "" : " ") + names;
  return cell.empty() ? "-" : printable(cell);
}

std::vector<TScanColumn> columns() {
  TScanColumn title = withcell(words<titletext>("title", "the track's title (null where the file has none)"),
                               "Track", 0, trackcell, "disc-track, artist and title from the tags");
  title.tablelast = true;  // after the verdict: a text of any length
  return {
      words<artisttext>("artist", "the track's artist"),
      words<albumartisttext>("album_artist", "the album's artist"),
      words<albumtext>("album_title", "the album's title"),
      number<disctext>("disc", "the disc number (the number before any \"/\")"),
      number<tracktext>("track", "the track number (the number before any \"/\")"),
      title,
  };
}

// What the tags' album gain is of: the album's blocks gated together as
// the loudness family gates them, a mono track's as one channel.
class TTagSums : public TAlbumSums {
public:
  void add(const TScanResult& track) override {
    if (!track.loudness)
      return;
    measured_ = true;
    momentary_.add(track.channels == 1 ? onechannel(track.loudness->momentaryblocks)
                                       : track.loudness->momentaryblocks);
    truepeak_ = std::max(truepeak_, track.loudness->truepeak);
  }
  std::optional<double> loudness() const { return measured_ ? gatedloudness(momentary_) : std::nullopt; }
  std::optional<double> peak() const { return measured_ ? std::optional<double>(truepeak_ / 32768.0) : std::nullopt; }

private:
  bool measured_ = false;
  TLoudnessBins momentary_;
  double truepeak_ = 0;
};

const TTagSums* tagsums(const TAlbum& album);

void take(TAnalysis&, TScanResult&) {}
void write(TStoreWriter&, const TScanResult&) {}
void read(TStoreReader&, TScanResult&) {}

} // namespace

const TFigureFamily& tagsfigures() {
  static const TFigureFamily family = [] {
    TFigureFamily f;
    f.name = "tags";
    f.option = &TScanOptions::tags;
    // No key name: the tags are read afresh, the figures do not change.
    f.options = {{"--tags", "--tags", 0, false,
                  "also the tags that identify each track (artist, album artist, album, disc, track, title), read "
                  "with TagLib from the file at every run (a retagged file is still answered from the cache)",
                  {}, &TScanOptions::tags}};
    f.columns = columns();
    f.take = take;
    f.write = write;
    f.read = read;
    f.keysnote = "null where the file has no such tag";
    f.albumsums = []() -> std::unique_ptr<TAlbumSums> { return std::make_unique<TTagSums>(); };
    return f;
  }();
  return family;
}

namespace {

const TTagSums* tagsums(const TAlbum& album) { return static_cast<const TTagSums*>(album.sums(tagsfigures())); }

} // namespace

std::optional<double> albumtagloudness(const TAlbum& album) {
  const TTagSums* s = tagsums(album);
  return s ? s->loudness() : std::nullopt;
}

std::optional<double> albumtagpeak(const TAlbum& album) {
  const TTagSums* s = tagsums(album);
  return s ? s->peak() : std::nullopt;
}
