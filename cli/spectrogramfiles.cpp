#include "spectrogramfiles.h"

#include "packingpool.h"
#include "scanalbums.h"

#include "analysis/origin/originnames.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string relativepart(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".")
      continue;
    if (!out.empty())
      out += '/';
    out += part == ".." ? "%2E%2E" : part;
  }
  return out;
}

// The chunks before the pixels hold a tEXt "Software" of ours.
bool softwareisours(std::FILE* f) {
  unsigned char signature[8];
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return false;
  const std::string wanted = std::string("Software") + '\0' + pngsoftware;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8)
      return false;
    const uint32_t length = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IDAT" || type == "IEND" || length > (1u << 20))
      return false;
    if (type == "tEXt" && length == wanted.size()) {
      std::string data(length, '\0');
      if (std::fread(data.data(), 1, length, f) != length)
        return false;
      if (data == wanted)
        return true;
      if (std::fseek(f, 4, SEEK_CUR) != 0)
        return false;
    } else if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
      return false;
    }
  }
  return false;
}

void putu32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  putu32(out, static_cast<uint32_t>(data.size()));
  const std::size_t from = out.size();
  out.append(type, 4);
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + from);
  putu32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - from))));
}

// A packing thread's deflate state, made once and reset for each stretch,
// in memory of its own touched when the thread starts: the first picture
// of a scan does not wait for a quarter of a megabyte of pages a thread.
class TPacker {
public:
  TPacker() {
    // A zlib that asks for more than this memory holds gets the rest from
    // the heap.
    z_.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
      auto& self = *static_cast<TPacker*>(opaque);
      const std::size_t want = (static_cast<std::size_t>(items) * size + 63) / 64 * 64;
      if (self.memory_.size() - self.used_ < want)
        return std::malloc(want);
      void* p = self.memory_.data() + self.used_;
      self.used_ += want;
      return p;
    };
    z_.zfree = [](voidpf opaque, voidpf p) {
      const auto& memory = static_cast<TPacker*>(opaque)->memory_;
      const auto* byte = static_cast<const unsigned char*>(p);
      if (byte < memory.data() || byte >= memory.data() + memory.size())
        std::free(p);
    };
    z_.opaque = this;
    // The fast end of zlib, runs only: the rows of a palette picture are
    // runs of one index (the axes, the background) or levels that repeat
    // little further off than the byte before. (Runs look one byte back,
    // but a small window is slid, and its table with it, every few rows.)
    ready_ = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
  }
  ~TPacker() {
    if (ready_)
      deflateEnd(&z_);
  }
  TPacker(const TPacker&) = delete;
  TPacker& operator=(const TPacker&) = delete;

  // The packer of the calling thread.
  static TPacker& mine() {
    thread_local TPacker packer;
    return packer;
  }

  // Rows `from` to `to` of the picture as raw deflate, each after its
  // filter byte (0, none), ending byte-aligned and open (or closed, the
  // last), so that the stretches join into one stream; and their checksum.
  // Packed into memory the packer keeps, then copied out at the size it
  // came to: a third of the room deflate must be given.
  bool pack(const TPicture& picture, int32_t from, int32_t to, bool last, std::string& out, uLong& sum) {
    const auto width = static_cast<uInt>(picture.width());
    const std::size_t room = compressBound(static_cast<uLong>(to - from) * (width + 1)) + 16;
    // A stretch of a large contact sheet packs into room of its own, not
    // kept: every thread would keep the largest sheet's to the end.
    std::vector<unsigned char> large(scratch_.size() < room ? room : 0);
    unsigned char* into = large.empty() ? scratch_.data() : large.data();
    if (!ready_ || deflateReset(&z_) != Z_OK)
      return false;
    z_.next_out = into;
    z_.avail_out = static_cast<uInt>(std::max(room, scratch_.size()));
    sum = adler32(0, nullptr, 0);
    const auto feed = [&](const Bytef* bytes, uInt size) {
      z_.next_in = const_cast<Bytef*>(bytes);
      z_.avail_in = size;
      sum = adler32(sum, bytes, size);
      return deflate(&z_, Z_NO_FLUSH) == Z_OK && z_.avail_in == 0;
    };
    const Bytef none = 0;
    // The rows straight from the picture: no copy of it with the filter
    // bytes between its rows.
    for (int32_t y = from; y < to; ++y)
      if (!feed(&none, 1) || !feed(picture.indices().data() + static_cast<std::size_t>(y) * width, width))
        return false;
    const int status = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.assign(reinterpret_cast<const char*>(into), z_.total_out);
    return last ? status == Z_STREAM_END : status == Z_OK;
  }

private:
  // What deflateInit2 asks for at these settings (a window, its chain, the
  // table of runs, the pending symbols: 64 KiB each) and a little more.
  std::vector<unsigned char> memory_ = std::vector<unsigned char>(272 * 1024);
  std::size_t used_ = 0;
  // What a stretch of a spectrogram's rows packs into at most.
  std::vector<unsigned char> scratch_ = std::vector<unsigned char>(64 * 1024);
  z_stream z_{};
  bool ready_ = false;
};

// The pool of the process. Four threads and the caller pack a picture's
// eight stretches in two turns: more threads packed a song's picture no
// sooner on a busy machine, where each of them must wait its turn to run,
// to start and to end. Never destroyed: its threads end with the program,
// which need not wait for them to wake and leave.
TPackingPool& packingpool() {
  static TPackingPool& pool = *new TPackingPool(4, [] { TPacker::mine(); });
  return pool;
}

// The picture as a PNG file: no filter (a palette picture gains nothing
// by one), its rows deflated in stretches beside each other (TPackingPool)
// and written one after the other as the one stream a reader expects. The
// packing was most of what a picture cost a song's scan. "" or what went
// wrong.
std::string pngto(std::FILE* f, const TPicture& picture) {
  // Stretches of at least 32 rows, as many as the pool and the caller
  // pack at once; each its own checksum, combined in order.
  const int32_t height = picture.height();
  const std::size_t parts = std::clamp<std::size_t>(static_cast<std::size_t>(height) / 32, 1, 8);
  std::vector<std::string> packed(parts);
  std::vector<int32_t> at(parts + 1);
  for (std::size_t i = 0; i <= parts; ++i)
    at[i] = static_cast<int32_t>(static_cast<std::size_t>(height) * i / parts);
  const auto bytes = [&](std::size_t i) {
    return static_cast<uLong>(at[i + 1] - at[i]) * static_cast<uLong>(picture.width() + 1);
  };
  std::vector<char> ok(parts, 0);
  std::vector<uLong> sums(parts);
  packingpool().run(parts, [&](std::size_t i) {
    ok[i] = TPacker::mine().pack(picture, at[i], at[i + 1], i + 1 == parts, packed[i], sums[i]);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end())
    return "cannot compress the picture";
  uLong sum = sums[0];
  for (std::size_t i = 1; i < parts; ++i)
    sum = adler32_combine(sum, sums[i], static_cast<z_off_t>(bytes(i)));

  std::string out("\x89PNG\r\n\x1a\n", 8), head;
  putu32(head, static_cast<uint32_t>(picture.width()));
  putu32(head, static_cast<uint32_t>(picture.height()));
  head += {8, 3, 0, 0, 0};  // 8 bits an index into the palette
  chunk(out, "IHDR", head);
  std::string colours;
  for (const TRgb& c : picture.palette())
    colours += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  chunk(out, "PLTE", colours);
  chunk(out, "tEXt", std::string("Software") + '\0' + pngsoftware);
  // The image data's chunk written in its pieces, its checksum run over
  // them: the stretches are not copied into one string first.
  std::size_t length = 2 + 4;
  for (const std::string& p : packed)
    length += p.size();
  putu32(out, static_cast<uint32_t>(length));
  const std::string start("IDAT\x78\x01", 6);  // deflate, 32 KiB window, fastest
  out += start;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(start.data()), static_cast<uInt>(start.size()));
  std::string end;
  putu32(end, static_cast<uint32_t>(sum));
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  for (const std::string& p : packed) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(p.data()), static_cast<uInt>(p.size()));
    written = written && std::fwrite(p.data(), 1, p.size(), f) == p.size();
  }
  crc = crc32(crc, reinterpret_cast<const Bytef*>(end.data()), static_cast<uInt>(end.size()));
  putu32(end, static_cast<uint32_t>(crc));
  std::string tail;
  chunk(tail, "IEND", std::string());
  end += tail;
  written = written && std::fwrite(end.data(), 1, end.size(), f) == end.size();
  return written ? std::string() : std::strerror(errno);
}

} // namespace

std::string spectrogrampath(const std::string& dir, const std::string& path) {
  return dir + "/" + relativepart(path) + ".png";
}

std::string contactsheetpath(const std::string& dir, const std::string& path) {
  const std::string folder = relativepart(albumfolder(path));
  return dir + "/" + (folder.empty() ? "" : folder + "/") + "album.png";
}

bool ourpng(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f)
    return false;
  const bool ours = softwareisours(f);
  std::fclose(f);
  return ours;
}

std::string writepng(const std::string& name, const TPicture& picture) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && !ourpng(name))
    return "a file that clipscope-scan did not write is there; left as it is";
  std::error_code error;
  const fs::path folder = fs::path(name).parent_path();
  fs::create_directories(folder, error);
  if (error)
    return "cannot make the folder " + folder.string() + ": " + error.message();
  std::string temporary = name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    return std::string("cannot write in ") + folder.string() + ": " + std::strerror(errno);
  ::fchmod(fd, 0644);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return "out of memory";
  }
  std::string why = pngto(f, picture);
  if (std::fclose(f) != 0 && why.empty())
    why = std::strerror(errno);
  if (why.empty() && std::rename(temporary.c_str(), name.c_str()) != 0)
    why = std::strerror(errno);
  if (!why.empty())
    ::unlink(temporary.c_str());
  return why;
}

std::optional<TPicture> readpng(const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, name.c_str()))
    return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The first pixel's colour as the background: every colour of the
  // palette is then one of the file's.
  TPicture p(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
             TRgb{pixels[0], pixels[1], pixels[2]});
  for (int32_t y = 0; y < p.height(); ++y)
    for (int32_t x = 0; x < p.width(); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * p.width() + x) * 3;
      p.set(x, y, TRgb{pixels[i], pixels[i + 1], pixels[i + 2]});
    }
  return p;
}

// Width, height, the palette's size and colours, then an index a pixel:
// a third of the bytes of RGB, which matters for the pictures that wait
// with their results for their turn.
std::string packpicture(const TPicture& p) {
  const uint32_t head[3] = {static_cast<uint32_t>(p.width()), static_cast<uint32_t>(p.height()),
                            static_cast<uint32_t>(p.palette().size())};
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  for (const TRgb& c : p.palette())
    bytes += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  bytes.append(reinterpret_cast<const char*>(p.indices().data()), p.indices().size());
  return bytes;
}

std::optional<TPicture> unpackpicture(const std::string& bytes) {
  uint32_t head[3];
  if (bytes.size() < sizeof head)
    return std::nullopt;
  std::memcpy(head, bytes.data(), sizeof head);
  const uint32_t w = head[0], h = head[1], colours = head[2];
  if (w == 0 || h == 0 || w > 4096 || h > 4096 || colours == 0 || colours > 256 ||
      bytes.size() != sizeof head + 3 * static_cast<std::size_t>(colours) + static_cast<std::size_t>(w) * h)
    return std::nullopt;
  const auto* palette = reinterpret_cast<const uint8_t*>(bytes.data() + sizeof head);
  const uint8_t* index = palette + 3 * colours;
  TPicture p(static_cast<int32_t>(w), static_cast<int32_t>(h), TRgb{palette[0], palette[1], palette[2]});
  // The colours in their order, so that the indices carry over as they are.
  for (uint32_t i = 1; i < colours; ++i)
    p.colourindex(TRgb{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  if (p.palette().size() != colours)
    return std::nullopt;  // a colour twice
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* to = p.row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < w; ++x, ++index) {
      if (*index >= colours)
        return std::nullopt;
      to[x] = *index;
    }
  }
  return p;
}

TContactSheets::TContactSheets(const std::vector<std::string>& paths) : paths_(paths) {
  for (std::size_t i = 0; i < paths_.size(); ++i)
    last_[albumfolder(paths_[i])] = i;
}

std::optional<TContactSheets::TSheet> TContactSheets::add(std::size_t index, std::optional<TPicture> picture) {
  if (index >= paths_.size())
    return std::nullopt;
  const std::string folder = albumfolder(paths_[index]);
  std::vector<TSheetTrack>& tracks = open_[folder];
  if (picture) {
    const std::size_t slash = paths_[index].rfind('/');
    tracks.push_back({slash == std::string::npos ? paths_[index] : paths_[index].substr(slash + 1), std::move(*picture)});
  }
  if (last_[folder] != index)
    return std::nullopt;
  TSheet sheet{folder, std::move(tracks)};
  open_.erase(folder);
  if (sheet.tracks.empty())
    return std::nullopt;
  return sheet;
}

namespace {

std::string onedecimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// What the picture shows in words: the verdict, the origin and its
// evidence, the figures marked on it.
std::vector<std::string> caption(const TScanResult& r) {
  std::vector<std::string> lines{r.file};
  std::string facts = std::string("verdict: ") + verdicttext(r.verdict) + "    clipping areas: " +
                      std::to_string(r.clippingareas.size()) + "    " + std::to_string(r.samplerate) + " Hz, " +
                      std::to_string(r.bits) + " bits";
  if (r.origin) {
    const TOrigin& o = *r.origin;
    facts += std::string("    origin: ") + origintext(o.origin) +
             (o.codec ? std::string(" (") + codectext(*o.codec) + ")" : std::string());
    if (o.bandwidthhz)
      facts += "    bandwidth: " + onedecimal(*o.bandwidthhz / 1000.0) + " kHz";
    if (o.upsampledfromhz)
      facts += "    upsampled from " + onedecimal(*o.upsampledfromhz / 1000.0) + " kHz";
    lines.push_back(facts);
    lines.push_back("evidence: " + o.evidence);
  } else {
    lines.push_back(facts + "    origin: not checked (--origin)");
  }
  // A line wider than the picture is cut with a mark.
  const std::size_t fits = static_cast<std::size_t>(TSpectrogramLayout::forcaption(lines.size()).width() - 8) /
                           TPicture::charwidth;
  for (std::string& line : lines)
    if (line.size() > fits)
      line = line.substr(0, fits - 1) + "~";
  return lines;
}

} // namespace

TPicture spectrogrampicture(const TScanResult& r) {
  TSpectrogramMarks marks;
  marks.caption = caption(r);
  marks.clippingareas = r.clippingareas;
  if (r.origin) {
    if (r.origin->bandwidthhz)
      marks.bandwidthhz = *r.origin->bandwidthhz;
    // The check says "brick-wall" where the edge is one.
    marks.wall = r.origin->evidence.find("brick-wall") != std::string::npos;
    if (r.origin->upsampledfromhz)
      marks.upsampledfromhz = *r.origin->upsampledfromhz;
  }
  return drawspectrogram(r.spectrogram ? *r.spectrogram : TSpectrogram{}, marks);
}

TPicture sheetpicture(const TScanResult& r) {
  return drawsmallspectrogram(r.spectrogram ? *r.spectrogram : TSpectrogram{}, r.clippingareas, sheetwidth,
                              sheetheight);
}

TSpectrogramWriter::TSpectrogramWriter(std::string dir, const std::vector<std::string>& paths)
    : dir_(std::move(dir)), sheets_(paths) {
  // The packing threads start now, beside the first file's analysis, not
  // when its picture waits for them.
  packingpool();
}

std::vector<std::string> TSpectrogramWriter::prepare(const TScanResult& r) const {
  if (!r.ok || !r.spectrogram)
    return {"", ""};
  return {writepng(spectrogrampath(dir_, r.file), spectrogrampicture(r)), packpicture(sheetpicture(r))};
}

std::vector<std::string> TSpectrogramWriter::add(std::size_t index, const std::string& path,
                                                 const std::vector<std::string>& texts) {
  std::vector<std::string> failures;
  if (texts.size() >= 1 && !texts[0].empty())
    failures.push_back(spectrogrampath(dir_, path) + ": " + texts[0]);
  std::optional<TPicture> small;
  if (texts.size() >= 2 && !texts[1].empty())
    small = unpackpicture(texts[1]);
  if (const std::optional<TContactSheets::TSheet> sheet = sheets_.add(index, std::move(small))) {
    const std::string name = contactsheetpath(dir_, path);
    const std::string why = writepng(name, drawcontactsheet(sheet->folder, sheet->tracks));
    if (!why.empty())
      failures.push_back(name + ": " + why);
  }
  return failures;
}
