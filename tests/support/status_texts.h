// Every text the window's status line shows, in the language in use, each
// with the widest values it can take: what must fit the line.
#pragma once

#include <string>
#include <vector>

#include "res/format.h"
#include "res/texts.h"

inline std::vector<std::string> WidestStatusTexts() {
  const txt::WindowTexts& t = txt::DefaultTexts();
  return {
      Format(t.chipInfoOk, 256, 65535),
      Format(t.sectorOk, 65535),
      Format(t.sectorErased, 65535),
      Format(t.success, 9999),
      t.eraseError + Format(txt::kErrorSector, 65535u),
      t.programError + Format(txt::kErrorSector, 65535u),
      Format(t.unusableGeometry, 65535u, 4294967295u, 65535u),
      t.noFile,
      t.starting,
      t.readerFailed,
      t.portLost,
      Format(t.lineStalled, 65535u),
      txt::kNoFilePath.Get(),
      Format(txt::kDeviceSilent, 99999u),
  };
}
