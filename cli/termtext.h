#pragma once
// Text as a terminal shows it: the columns a character takes (two for the
// wide characters of CJK scripts and most emoji, none for combining marks
// and zero-width ones, one for the rest), and texts fitted to a width.
#include <cstddef>
#include <cstdint>
#include <string>

// Columns of one code point.
int columnsof(uint32_t codepoint);
// Columns of a UTF-8 text; a byte that is no part of a UTF-8 sequence takes
// one (printable() shows it as "?").
std::size_t columnsof(const std::string& text);
// The text fitted into `width` columns: as it is when it fits, else its
// start and its end with "…" between, so that a path keeps its folder's
// beginning and its file name. Never splits a character.
std::string shortenmiddle(const std::string& text, std::size_t width);
// The start of the text that fits into `width` columns.
std::string cutto(const std::string& text, std::size_t width);
// The columns of the terminal standard output is, 0 when it is none.
std::size_t terminalcolumns();
