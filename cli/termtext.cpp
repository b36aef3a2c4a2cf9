#include "termtext.h"

#include "scantext.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

struct TRange {
  uint32_t first, last;
};

// Combining marks and zero-width characters (Unicode's Mn, Me, Cf and the
// variation selectors, the ones names hold in practice).
constexpr TRange zerowidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF},
    {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth, and the emoji shown as two columns.
constexpr TRange wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool within(const TRange (&table)[N], uint32_t cp) {
  const TRange* end = table + N;
  const TRange* r = std::upper_bound(table, end, cp, [](uint32_t c, const TRange& t) { return c < t.first; });
  return r != table && cp <= (r - 1)->last;
}

// The code point of the valid UTF-8 sequence at p of `len` bytes.
uint32_t decode(const unsigned char* p, std::size_t len) {
  if (len == 1)
    return p[0];
  uint32_t cp = p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i)
    cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

// The characters of a text: their byte offsets (one more at the end) and
// their columns.
struct TCharacters {
  std::vector<std::size_t> at;
  std::vector<int> columns;
};
TCharacters characters(const std::string& text) {
  TCharacters c;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8length(p + i, text.size() - i);
    c.at.push_back(i);
    c.columns.push_back(len ? columnsof(decode(p + i, len)) : 1);
    i += std::max<std::size_t>(len, 1);
  }
  c.at.push_back(text.size());
  return c;
}

} // namespace

int columnsof(uint32_t cp) {
  if (cp == 0)
    return 0;
  if (within(zerowidth, cp))
    return 0;
  return within(wide, cp) ? 2 : 1;
}

std::size_t columnsof(const std::string& text) {
  const TCharacters c = characters(text);
  std::size_t n = 0;
  for (const int w : c.columns)
    n += static_cast<std::size_t>(w);
  return n;
}

std::string cutto(const std::string& text, std::size_t width) {
  const TCharacters c = characters(text);
  std::size_t used = 0, k = 0;
  for (; k < c.columns.size() && used + static_cast<std::size_t>(c.columns[k]) <= width; ++k)
    used += static_cast<std::size_t>(c.columns[k]);
  return text.substr(0, c.at[k]);
}

std::string shortenmiddle(const std::string& text, std::size_t width) {
  if (columnsof(text) <= width)
    return text;
  if (width == 0)
    return std::string();
  const TCharacters c = characters(text);
  // The end gets the larger half: it holds the file's name.
  const std::size_t room = width - 1, headroom = room / 2;
  std::size_t head = 0, used = 0;
  while (head < c.columns.size() && used + static_cast<std::size_t>(c.columns[head]) <= headroom)
    used += static_cast<std::size_t>(c.columns[head++]);
  std::size_t tail = c.columns.size();
  while (tail > head && used + static_cast<std::size_t>(c.columns[tail - 1]) <= room)
    used += static_cast<std::size_t>(c.columns[--tail]);
  return text.substr(0, c.at[head]) + "\u2026" + text.substr(c.at[tail]);
}

std::size_t terminalcolumns() {
  winsize ws{};
  if (::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
    return 0;
  return ws.ws_col;
}
