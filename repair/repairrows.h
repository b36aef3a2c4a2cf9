#pragma once
// One row per file: a table line for a person, or a JSON object.
#include "repair/repairfile.h"

#include <string>

// "repaired", "nothing to repair", ...: the row's result word or message.
std::string repairresulttext(const TRepairResult& r);
// "L -31000/+31000 R none" (sample values of the levels)
std::string repairlevelstext(const TRepairResult& r);
std::string repairtablehead();
std::string repairtablerow(const TRepairResult& r);
std::string repairjsonrow(const TRepairResult& r);
