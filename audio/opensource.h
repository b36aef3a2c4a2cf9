#pragma once
// A file name to the reader its content asks for: the one way every program
// that reads a library's files opens them (the scanner, the repair).
#include "audio/framesource.h"

#include <memory>
#include <string>

// A WAV file in CD format is the window's own TWavFile, so the figures are
// the window's; another WAV of integer PCM is a TPcmWavSource on the file
// that check opened; FLAC, Monkey's Audio, WavPack, AIFF and ALAC are
// decoded in-process (decodedaudio.h). The content decides, whatever the
// name: a FLAC stream named .wav is decoded, a WAV file named .flac is read
// as WAV; only a content no signature tells goes by the name. A data chunk
// whose size a streaming writer left open runs to the end of the file; one
// that ends before its stated size throws EFileError ("cut short: ..."), as
// counting what is there would call a fraction of the recording clean.
// Throws EFileError, EUnsupportedFormat or the decoder's error.
std::unique_ptr<TFrameSource> openaudiosource(const std::string& name);
