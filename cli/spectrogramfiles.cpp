#include "spectrogramfiles.h"

#include "scanalbums.h"

#include "analysis/origin/originnames.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <fcntl.h>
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

// libpng's errors as a long jump back into pngto().
void pngerror(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  *why = message;
  png_longjmp(png, 1);
}
void pngwarning(png_structp, png_const_charp) {}

// The picture as indices into a palette of its colours, when it has no
// more than 256 (a spectrogram has the scale's 240 and a few of its
// marks): a third of the bytes to compress.
bool palettise(const TPicture& picture, std::vector<png_color>& palette, std::vector<uint8_t>& indices) {
  std::unordered_map<uint32_t, uint8_t> index;
  const std::vector<uint8_t>& px = picture.pixels();
  indices.resize(px.size() / 3);
  uint32_t last = UINT32_MAX;
  uint8_t lastindex = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(px[3 * i]) << 16 | px[3 * i + 1] << 8 | px[3 * i + 2];
    if (c != last) {
      const auto [at, added] = index.try_emplace(c, static_cast<uint8_t>(palette.size()));
      if (added) {
        if (palette.size() == 256)
          return false;
        palette.push_back(png_color{px[3 * i], px[3 * i + 1], px[3 * i + 2]});
      }
      last = c;
      lastindex = at->second;
    }
    indices[i] = lastindex;
  }
  return true;
}

// The picture into an open file; "" or what went wrong.
std::string pngto(std::FILE* f, const TPicture& picture) {
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
  const bool indexed = palettise(picture, palette, indices);
  if (!indexed)
    palette.clear();  // the colours it had counted before giving up
  // Everything the writing needs is set before setjmp: nothing a long jump
  // could leave half-changed.
  const int32_t rowbytes = indexed ? picture.width() : 3 * picture.width();
  const uint8_t* data = indexed ? indices.data() : picture.pixels().data();
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height()));
  for (int32_t y = 0; y < picture.height(); ++y)
    rows[y] = const_cast<png_bytep>(data + static_cast<std::size_t>(y) * rowbytes);
  const int colourtype = indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Software");
  text.text = const_cast<png_charp>(pngsoftware);
  std::string why;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, pngerror, pngwarning);
  if (!png)
    return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
                 colourtype, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
      png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_text(png, info, &text, 1);
    // The fast end of zlib: writing the pictures must not cost what the
    // scan does, and a palette picture of flat runs packs well at any level.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
  } else if (why.empty()) {
    why = "out of memory";
  }
  png_destroy_write_struct(&png, &info);
  return why;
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
  TPicture p(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), TRgb{});
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  for (int32_t y = 0; y < p.height(); ++y)
    for (int32_t x = 0; x < p.width(); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * p.width() + x) * 3;
      p.set(x, y, TRgb{pixels[i], pixels[i + 1], pixels[i + 2]});
    }
  return p;
}

// Width, height, the palette's size and colours, then an index a pixel:
// a third of the bytes of the pixels themselves, which matters for the
// pictures that wait with their results for their turn.
std::string packpicture(const TPicture& p) {
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
  if (!palettise(p, palette, indices))
    return std::string();
  const uint32_t head[3] = {static_cast<uint32_t>(p.width()), static_cast<uint32_t>(p.height()),
                            static_cast<uint32_t>(palette.size())};
  std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
  for (const png_color& c : palette)
    bytes += {static_cast<char>(c.red), static_cast<char>(c.green), static_cast<char>(c.blue)};
  bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size());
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
  TPicture p(static_cast<int32_t>(w), static_cast<int32_t>(h), TRgb{});
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, ++index) {
      if (*index >= colours)
        return std::nullopt;
      const uint8_t* c = palette + 3 * *index;
      p.set(static_cast<int32_t>(x), static_cast<int32_t>(y), TRgb{c[0], c[1], c[2]});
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
    : dir_(std::move(dir)), sheets_(paths) {}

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
