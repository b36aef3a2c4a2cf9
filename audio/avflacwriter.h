#pragma once
// TFlacWriter through FFmpeg's FLAC encoder and muxer, writing only through
// the caller's descriptor (the muxer seeks back to the header at the end).
#include "audio/flacwriter.h"

#include <memory>
#include <string>

// Throws EFileError (`name` and the reason) when the encoder cannot start,
// or the header cannot be written.
std::unique_ptr<TFlacWriter> openavflacwriter(int fd, const std::string& name, int32_t channels, int32_t samplerate);
