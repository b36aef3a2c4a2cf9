#pragma once
// Tags written without risk to the audio or to the file: the new tags go
// into a copy under a temporary name in the file's own folder; the copy's
// decoded audio must equal the original's (and, for FLAC, the MD5 its
// STREAMINFO holds) and its tags must read back as asked; only then is it
// given the original's owner and mode, flushed to the disk and renamed over
// the original, in one step. A kill at any moment leaves the old file or the
// new one. The folder's times are put back after the rename.
#include <map>
#include <string>

// "" when written, else why not (the original is then as it was). An empty
// value removes the tag. A link is written where it points, and stays a
// link.
std::string safetagwrite(const std::string& path, const std::map<std::string, std::string>& values);

// ".01.flac.clipscope-" + 6 characters + ".flac": a temporary of ours
// for `name` (the last component), which a killed run may have left.
bool istagtemporary(const std::string& name, const std::string& temporary);
