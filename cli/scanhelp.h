#pragma once
// The text of --help: the options of scanoptions(), then every column of
// the table, every JSON key, every CSV column and every album figure with a
// line of meaning, all read from the figure families' registrations.
#include <string>

std::string helptext();
