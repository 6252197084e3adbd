// The file class's parts that are the same on every system; opening,
// reading and closing live in file_posix.cpp and file_win32.cpp.
#include "gui/afx.h"

CFile::CFile(const std::string& path, UINT flags) {
  CFileException e(CFileException::none, 0, path);
  if (!Open(path, flags, &e)) throw e;
}

void CFile::ThrowOsError(int err) const {
  throw CFileException(CFileException::genericException, err, m_path);
}
