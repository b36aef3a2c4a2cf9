#pragma once
// Where a file the scanner writes (the report, the cache) really goes.
// A name may be a link, or a chain of them, to the file the user keeps
// elsewhere: the file is written where the chain ends, so every link keeps
// pointing where it pointed, and nothing but the file named is replaced.
#include <stdexcept>
#include <string>

class EOutputTarget : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The folder of a name ("." for a bare name, "/" at the root) and its last
// component.
std::string folderof(const std::string& name);
std::string lastpart(const std::string& name);

// The name the chain of links from `name` ends at: an existing regular file,
// or a name not yet taken in a folder that exists. Throws EOutputTarget with
// the reason ("that is a folder", "that is no regular file", "the folder
// ... does not exist", a loop of links) otherwise.
std::string resolveoutput(const std::string& name);

// The user's cache home: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache; "" when neither is known.
std::string cachehome();

// Makes `folder` when it is missing and lies within the cache home
// (mode 0700, as the cache home itself), with the folders between; gives ""
// or why the folder cannot be used (missing outside the cache home, not a
// folder, not writable).
std::string preparecachefolder(const std::string& folder);
