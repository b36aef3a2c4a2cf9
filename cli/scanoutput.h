#pragma once
// The scanner's two ways of writing a result: JSON Lines for programs, a
// table for people. Each row is complete when written, so output can be
// followed while a long list of files is scanned.
#include "scanfile.h"

#include <string>

// One JSON object, no line end. An analysed file has exactly the keys file,
// ok, samplerate, frames, counted_frames, maximum, minimum, medium, mean,
// rms, rms_db, clipping_min, clipping_max, clipped_samples, clipping_areas,
// and spectrum when it was computed; a failed one has file, ok and error.
std::string jsonline(const TScanResult& result);

// A JSON string literal. Bytes that are not UTF-8 become U+FFFD, since JSON
// text must be UTF-8.
std::string jsonstring(const std::string& text);

// {"mean_db": [...], "max_db": [...], "blockcount": n}
std::string jsonspectrum(const TScanSpectrum& spectrum);

// The shortest decimal text that reads back as the same single value.
std::string jsonfloat(float value);

// The table: a header line, then one line per file with the Statistics box's
// texts ("-" where the box shows nothing), the number of clipping areas and
// the first, with a spectrum the frequency and level of its loudest maximum
// bin, and the file name last.
std::string tableheader(bool spectrum = false);
std::string tablerow(const TScanResult& result);
