#pragma once
// The report page's style sheet and script: the library's summary plots,
// the table of rows drawn a page at a time from the page's data, and a
// file's plots drawn from their geometry when the file is opened, exactly
// as reportplots.h draws them.
extern const char* const htmlreportstyle;
extern const char* const htmlreportscript;
