#pragma once
// The tags of an audio file as a library knows it: who, which album, which
// disc and track, and the loudness tags a ReplayGain, R128 or DR tool wrote
// before. Read and written through TagLib, whatever the container: Vorbis
// comments (FLAC, Ogg), ID3v2 (MP3, WAV, AIFF), APEv2 (Monkey's Audio,
// WavPack), iTunes atoms (M4A). Names are TagLib's unified property names
// (upper case: "ALBUMARTIST", "REPLAYGAIN_TRACK_GAIN", "DYNAMIC RANGE").
#include <map>
#include <optional>
#include <string>
#include <vector>

struct TTrackTags {
  std::string artist, albumartist, album, title;
  std::optional<int> disc, track;  // the number before any "/total"
  // The loudness tags already in the file, by name, first value each.
  std::map<std::string, std::string> loudness;
  bool any() const {
    return !artist.empty() || !albumartist.empty() || !album.empty() || !title.empty() || disc || track;
  }
};

// The names read into TTrackTags::loudness, and the only ones --write-tags
// ever writes.
const std::vector<std::string>& loudnesstagnames();

// The tags of `path`; none (all empty) when the file holds none or its type
// has no tags TagLib reads. Never throws, never writes.
TTrackTags readtracktags(const std::string& path);

// "3" of "3/12"; none for a text that does not start with a number.
std::optional<int> leadingnumber(const std::string& text);

// Sets each named tag of `path` to its value (an empty value removes it),
// leaving every other tag as it was, and saves. "" or why it failed. The
// file is written in place: callers write a copy (safetagwrite.h).
std::string settags(const std::string& path, const std::map<std::string, std::string>& values);

// Every tag TagLib reads from `from` (its unified properties, whatever the
// container) written into `to`, a FLAC file (Vorbis comments) or a WAV file
// (an ID3v2 tag and the RIFF INFO fields), known by its type rather than its
// name, but for the names in `leaveout`. "" when done, or when `from`
// holds no tags; else why it failed.
enum class TTagContainer { flac, wav };
std::string copytags(const std::string& from, const std::string& to, TTagContainer container,
                     const std::vector<std::string>& leaveout);
