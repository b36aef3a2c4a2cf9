#pragma once
// Opening a file for analysis, decided in one place for both programs: what
// the file's first bytes and header say it is picks the reader, and what is
// wrong with it (cut short, a rate or a format not read) is its error, with
// the same words wherever it shows.
#include "audio/framesource.h"

#include <memory>
#include <string>

// The reader the file's content asks for, whatever its name: a FLAC stream
// named .wav is decoded, a WAV file named .flac is read as WAV; only a
// content no signature tells goes by the name. A 2-channel 16-bit WAV file
// is the window's own TWavFile, so its figures are the window's. Throws
// EFileError (unreadable, "No cd wav format", "cut short: 1.70 s of 60.00 s
// present"), EUnsupportedFormat or what the decoder throws.
std::unique_ptr<TFrameSource> openaudiosource(const std::string& name);

// What can be told wrong with a compressed file from its header alone,
// before it is decoded: "cut short: ..." for a FLAC stream that holds fewer
// samples than it states. Empty when nothing is, or the file is no FLAC
// stream. Throws EFileError when it cannot be read.
std::string compressedfileerror(const std::string& name);

// The counting starts at the left channel's first sound: with none while the
// right channel sounds, a clipped right channel would read clean. Throws
// EFileError for that file, after a pass that counted `countedframes` and
// found `silentframes` silent ones; reads the source again only then.
void checkleftchannel(TFrameSource& source, int64_t countedframes, int64_t silentframes);
