#pragma once
// The compressed files (FLAC, Monkey's Audio, WavPack, AIFF, ALAC in .m4a;
// MP3, AAC, Vorbis and Opus) by name, and their decoding (see avsource.h).
//
// FFmpeg's libraries with everything they depend on take longer to load
// than a scanner run answered from its cache takes altogether. So a program
// does not link them: the decoder is a module of its own, loaded the first
// time a compressed file has to be decoded or probed, and kept to the end of
// the process. It is looked for beside the running program (the build
// folder), then in the installed library folder. A program that links the
// decoder in (clipscope_avdecode_linked: tests, fuzzers, benchmarks) uses
// that one and loads nothing.
#include "audio/avdigest.h"
#include "audio/flacwriter.h"
#include "audio/framesource.h"

#include <memory>
#include <string>

// "flac" for "Song.FLAC": the last extension of the name's last component in
// lower case; empty when there is none.
std::string lowerextension(const std::string& name);

// ".flac", ".ape", ".wv", ".aif", ".aiff", ".m4a" or ".w64" in any letter case, as the
// last extension of the name's last component: the files the decoder reads.
bool isdecodedaudio(const std::string& name);

// ".mp3", ".mp2", ".ogg", ".oga", ".opus" or ".aac" in any letter case: the lossy
// files the decoder reads besides an ".m4a" holding AAC.
bool isdecodedlossyname(const std::string& name);

// True for the lossy formats by name: those of isdecodedlossyname, the
// ".wma" and ".mpc" nothing here reads, in any letter case, and an
// ".m4a" file whose first audio stream is not ALAC (the container alone does
// not tell: the file is opened to see). An ".m4a" that cannot be opened, or
// when the decoder cannot be loaded, is not called lossy, so that its error
// shows in the scan.
bool islossyaudio(const std::string& name);

// What a file's first bytes say it holds, whatever its name.
enum class TAudioContent {
  unknown,  // none of the signatures below: the name decides
  wav,      // "RIFF" .... "WAVE"
  rf64,     // "RF64" .... "WAVE": a WAV file with 64-bit sizes (ds64), read as WAV
  decoded,  // "fLaC", "MAC ", "wvpk", "FORM" .... "AIFF"/"AIFC", .... "ftyp",
            // "OggS", an ID3 tag, an MPEG audio frame or Wave64's GUID: the decoder's to
            // open, and to refuse when it is of another codec
};
// Reads the first 12 bytes; a file shorter than that is unknown. Throws
// EFileError when the file cannot be opened or read.
TAudioContent audiocontent(const std::string& name);

// Opens a decoded source (see TAvSource). Throws what TAvSource throws, and
// std::runtime_error naming the module when the decoder cannot be loaded.
std::unique_ptr<TFrameSource> opendecodedsource(const std::string& name);

// A 24-bit FLAC writer on `fd` (flacwriter.h) through the decoder module.
// Throws what it throws, and std::runtime_error naming the module when the
// decoder cannot be loaded.
std::unique_ptr<TFlacWriter> openflacwriter(int fd, const std::string& name, int32_t channels, int32_t samplerate);

// The audio's digest (avdigest.h) through the decoder module, for every
// format it reads and WAV; the error when the module cannot be loaded.
TAudioDigest audiodigest(const std::string& name, bool decode);

// What identifies the audio of `name` whatever its tags: "flac:" and the
// MD5 of the samples a FLAC stream's STREAMINFO holds (42 bytes read), or
// "stream:" and the digest of the audio packets (the whole stream read);
// empty when neither can be had.
std::string audioidentity(const std::string& name);
