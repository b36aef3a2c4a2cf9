#include "robust/malformedwavs.h"

#include "support/wavbuilder.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

namespace {

const std::string fmt = chunk("fmt ", fmtBody());
const std::string two = frames({{1, 2}, {3, 4}});
const std::string data2 = chunk("data", two);
constexpr auto cdwav = TCdWavCheck::cdwav;
constexpr auto nowalk = TCdWavCheck::nowalk;
constexpr auto notcd = TCdWavCheck::notcd;
constexpr auto unreadable = TCdWavCheck::unreadable;

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string blockalignzero() {
  std::string body = fmtBody();
  body[12] = body[13] = '\0';
  return chunk("fmt ", body);
}

std::string emptychunks(int n) {
  std::string out;
  out.reserve(8 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    out += chunkHeader("JUNK", 0);
  return out;
}

} // namespace

std::vector<TMalformedWav> malformedwavs() {
  std::vector<TMalformedWav> rows = {
      {"empty file", "", TStandIn::none, nowalk, refused},
      {"11 bytes", "RIFF" + le32(3) + "WAV", TStandIn::none, nowalk, refused},
      {"RIFF header without form type", "RIFF" + le32(4), TStandIn::none, nowalk, refused},
      {"RIFX magic", "RIFX" + le32(36) + "WAVE" + fmt + data2, TStandIn::none, nowalk, refused},
      // Walks (the scanner reads it), but the window reads RIFF files only.
      {"RF64 magic", "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", std::string(28, '\0')) + fmt + data2,
       TStandIn::none, notcd, refused},
      {"RIFF without WAVE", "RIFF" + le32(36) + "AVI " + fmt + data2, TStandIn::none, nowalk, refused},
      {"RIFF size 0xFFFFFFFF", riffWave(fmt + data2, 0xFFFFFFFF), TStandIn::none, cdwav, 2},
      {"RIFF size larger than the file", riffWave(fmt + data2, 1000000), TStandIn::none, cdwav, 2},
      {"RIFF size 0", riffWave(fmt + data2, 0), TStandIn::none, cdwav, 2},
      {"trailing junk after the RIFF chunk", riffWave(fmt + data2) + "trailing junk", TStandIn::none, cdwav, 2},
      {"no fmt chunk", riffWave(data2), TStandIn::none, nowalk, refused},
      {"data before fmt", riffWave(data2 + fmt), TStandIn::none, nowalk, refused},
      // The 16-byte format block then runs into the data chunk's header.
      {"fmt of size 0", riffWave(chunkHeader("fmt ", 0) + data2), TStandIn::none, notcd, refused},
      {"fmt of size 14", riffWave(chunk("fmt ", fmtBody().substr(0, 14)) + data2), TStandIn::none, notcd, refused},
      {"fmt cut off by the end of the file", riffWave(chunkHeader("fmt ", 16) + fmtBody().substr(0, 6)),
       TStandIn::none, nowalk, refused},
      {"fmt header cut off", riffWave("fmt " + le16(16)), TStandIn::none, nowalk, refused},
      {"odd data chunk with its pad byte at the end", riffWave(fmt + chunk("data", two + "\x05")),
       TStandIn::none, cdwav, 2},
      {"odd data chunk without its pad byte at the end", riffWave(fmt + chunk("data", two + "\x05", false)),
       TStandIn::none, cdwav, 2},
      {"odd chunk after data without its pad byte", riffWave(fmt + data2 + chunk("LIST", "abc", false)),
       TStandIn::none, cdwav, 2},
      {"odd chunk before data with its pad byte", riffWave(fmt + chunk("LIST", "abc") + data2), TStandIn::none,
       cdwav, 2},
      // Without the pad the walk lands one byte into the data chunk's header.
      {"odd chunk before data without its pad byte", riffWave(fmt + chunk("LIST", "abc", false) + data2),
       TStandIn::none, nowalk, refused},
      {"channels 0", riffWave(chunk("fmt ", fmtBody(0)) + data2), TStandIn::none, notcd, refused},
      {"block align 0", riffWave(blockalignzero() + data2), TStandIn::none, cdwav, 2},
      {"fmt size 0xFFFFFFFF", riffWave(chunkHeader("fmt ", 0xFFFFFFFF) + fmtBody() + data2), TStandIn::none,
       nowalk, refused},
      {"200000 empty chunks before data", riffWave(fmt + emptychunks(200000) + data2), TStandIn::none, cdwav, 2},
      {"data size 0xFFFFFFFF (killed ffmpeg)", riffWave(fmt + chunkHeader("data", 0xFFFFFFFF) + two),
       TStandIn::none, cdwav, 2},
      {"data size 0xFFFFFFFF over silence", riffWave(fmt + chunkHeader("data", 0xFFFFFFFF) + frames({{0, 1}, {0, 2}})),
       TStandIn::none, cdwav, 0},
      {"data size larger than the file", riffWave(fmt + chunkHeader("data", 1000) + two), TStandIn::none, cdwav, 2},
      {"data size not a whole number of frames", riffWave(fmt + chunk("data", two + le16(7))), TStandIn::none,
       cdwav, 2},
      {"data header cut off", riffWave(fmt + "da"), TStandIn::none, nowalk, refused},
      {"second fmt with other parameters", riffWave(fmt + chunk("fmt ", fmtBody(1, 8000, 8)) + data2),
       TStandIn::none, cdwav, 2},
      {"mono fmt followed by a stereo fmt", riffWave(chunk("fmt ", fmtBody(1)) + fmt + data2), TStandIn::none,
       notcd, refused},
      {"several data chunks", riffWave(fmt + data2 + chunk("data", frames({{5, 6}, {7, 8}, {9, 10}}))),
       TStandIn::none, cdwav, 2},
      {"garbage chunk ids", riffWave(chunk(std::string("\0\xff\x7f\x80", 4), "xyz") + fmt + chunk("\x01\x02\x03\x04", "") + data2),
       TStandIn::none, cdwav, 2},
      {"ids in the wrong letter case", riffWave(chunk("FMT ", fmtBody()) + chunk("DATA", two)), TStandIn::none,
       nowalk, refused},
      {"missing file", "", TStandIn::missing, unreadable, refused},
      {"a directory named as the file", "", TStandIn::directory, unreadable, refused},
      {"a FIFO named as the file", "", TStandIn::fifo, unreadable, refused},
      {"/dev/zero named as the file", "", TStandIn::devzero, unreadable, refused},
      {"/dev/null named as the file", "", TStandIn::devnull, unreadable, refused},
  };
  // Lying chunk sizes before the format chunk and on the data chunk.
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u, 0u}) {
    rows.push_back({"JUNK size " + hex(size) + " before fmt", riffWave(chunkHeader("JUNK", size) + fmt + data2),
                    TStandIn::none, size == 0 ? cdwav : nowalk, size == 0 ? 2 : refused});
    rows.push_back({"LIST size " + hex(size) + " between fmt and data",
                    riffWave(fmt + chunkHeader("LIST", size) + data2), TStandIn::none, size == 0 ? cdwav : nowalk,
                    size == 0 ? 2 : refused});
    if (size != 0xFFFFFFFFu)  // its own row above
      rows.push_back({"data size " + hex(size), riffWave(fmt + chunkHeader("data", size) + two), TStandIn::none,
                      cdwav, size == 0 ? 0 : 2});
  }
  return rows;
}

std::string materialise(const TMalformedWav& row, const TempDir& dir) {
  static int serial = 0;
  const std::string name = dir.file("row" + std::to_string(++serial) + ".wav");
  switch (row.standin) {
  case TStandIn::none:
    writeFile(name, row.bytes);
    return name;
  case TStandIn::missing:
    return name;
  case TStandIn::directory:
    std::filesystem::create_directory(name);
    return name;
  case TStandIn::fifo:
    if (::mkfifo(name.c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo failed for " + name);
    return name;
  case TStandIn::devzero:
    return "/dev/zero";
  case TStandIn::devnull:
    return "/dev/null";
  }
  return name;
}

} // namespace testsupport
