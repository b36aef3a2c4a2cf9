#pragma once
// What identifies a file's audio whatever its tags say: a digest of the
// first audio stream's packets as the demuxer delivers them (the coded
// audio, not the container around it), and a digest of the decoded samples
// at their full width. Tag writing must leave both as they were; the cache
// finds a retagged file's result by the first.
#include <string>

struct TAudioDigest {
  std::string digest;  // hex; empty when `error` is set
  std::string error;
};

// The packets' digest (reads the file, decodes nothing) or, with `decode`,
// the decoded samples' digest; a FLAC stream's decoded samples are then also
// checked against the MD5 its STREAMINFO holds (when it holds one), and a
// mismatch is the error. A lossy stream (MP3, AAC, Vorbis, Opus) gives its
// packets' digest either way. WAV and every format TAvSource reads, opened
// as it opens them. Never throws.
TAudioDigest avaudiodigest(const std::string& name, bool decode);
