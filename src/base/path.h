// Splitting a file's path into folder, name and extension. Both '/' and '\'
// end a folder: Windows takes either, and a name typed on Windows is still
// split the same way when it reaches Linux (where '\' in a name is rare).
#pragma once

#include <string>

// The part after the last separator: "" when the path ends in one.
inline std::string FileNameOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The folder that holds the file: "" for a bare name; a root ("/", "C:\\")
// stays whole.
inline std::string FolderOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return std::string();
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

// The file's name without its folder and without its last extension; a name
// that only starts with a dot (".profile") keeps it.
inline std::string FileStemOf(const std::string& path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
