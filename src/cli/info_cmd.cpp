// tarnwick info and tarnwick ports: what the window would load and list.
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_window.h"
#include "cli/system.h"
#include "gui/system.h"
#include "image/hex_loader.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"

namespace cli {

namespace {

void Line(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fputc('\n', out);
}

void Error(const std::string& text) {
  std::fprintf(stderr, "tarnwick info: %s\n", text.c_str());
}

// Which way Load read the file, and why.
std::string KindLine(const LoadReport& load) {
  switch (load.reason) {
    case KindReason::HexName:
      return txt::kCliInfoHexByName;
    case KindReason::HexContent:
      return txt::kCliInfoHexByContent;
    case KindReason::NotRecord:
      return Format(txt::kCliInfoBinaryNotRecord, load.line);
    case KindReason::NoColon:
    case KindReason::None:
      break;
  }
  return txt::kCliInfoBinaryNoColon;
}
}  // namespace

int Ports(std::FILE* out) {
  CliBackend backend;
  CliWindow window(backend);
  if (!window.Created()) return CLI_EXIT_USAGE;
  const CComboBox& list = window.Dlg().m_portCombo;
  for (int i = 0; i < list.GetCount(); ++i) Line(out, list.ItemText(i));
  std::fflush(out);
  return 0;
}

int Info(const InfoOptions& o, std::FILE* out) {
  // The sectors looked at: the device's, or all that reach into the image.
  const uint64_t span = o.flashSize ? o.flashSize : IMAGE_BUFFER_SIZE;
  const uint64_t count = o.flashSize ? span / o.sectorSize : (span + o.sectorSize - 1) / o.sectorSize;
  if (count > SECTOR_COUNT_MAX) {
    Error(Format(txt::kCliTooManySectors, o.sectorSize, static_cast<unsigned>(count),
                 static_cast<unsigned>(span)));
    return CLI_EXIT_USAGE;
  }

  // Written after the load, the conversion would replace the firmware itself.
  if (!o.imageOut.empty() && SameFile(o.file, o.imageOut)) {
    Error(Format(txt::kCliImageOutIsFile, o.imageOut.c_str(), o.file.c_str()));
    return CLI_EXIT_USAGE;
  }

  CliBackend backend;
  CliWindow window(backend);
  if (!window.Created()) return CLI_EXIT_USAGE;
  CQuillonDlg& dlg = window.Dlg();
  const std::string problem = LoadForCommand(dlg, backend, o.file, o.allowNoEof, o.binary);
  if (!problem.empty()) {
    Error(problem);
    return CLI_EXIT_FILE;
  }
  const uint32_t length = dlg.m_imageLength;
  const uint8_t* image = dlg.m_imageData;

  // The window's own blank test, on the geometry an identify reply would set.
  dlg.m_sectorSize = o.sectorSize;
  dlg.m_flashSize = static_cast<uint32_t>(span);
  dlg.m_sectorCount = static_cast<uint32_t>(count);
  std::vector<uint32_t> sectors;
  for (uint32_t s = 0; s < count; ++s)
    if (dlg.TestSectorBlank(static_cast<uint16_t>(s)) == SECTOR_HAS_DATA) sectors.push_back(s);

  const uint32_t dataEnd = DataEndFrom(image, 0);
  // The length ends with the file's last record; data an earlier record put
  // higher is programmed all the same, so the binary runs to the highest data.
  const uint32_t written = ImageSpan(image, length);
  Line(out, Format(txt::kCliInfoFile, o.file.c_str()));
  Line(out, KindLine(dlg.m_lastLoad));
  if (dlg.m_lastLoad.doubt == LoadDoubt::NoEndRecord) Line(out, txt::kCliInfoNoEndRecord);
  if (dlg.m_lastLoad.doubt == LoadDoubt::LooksLikeText) Line(out, txt::kCliInfoLooksLikeText);
  Line(out, Format(txt::kCliInfoLength, length, length));
  Line(out, Format(txt::kCliInfoDataEnd, dataEnd, dataEnd));
  Line(out, Format(txt::kCliInfoSectors, static_cast<unsigned>(sectors.size()),
                   static_cast<unsigned>(count), o.sectorSize,
                   sectors.empty() ? txt::kCliInfoNoSectors.Get() : SectorRanges(sectors).c_str()));
  int rc = 0;
  if (o.flashSize) {
    // The same test as the window's on the identify reply.
    const uint32_t flash = static_cast<uint32_t>(o.flashSize);
    if (const uint32_t end = OverflowEnd(image, length, flash)) {
      Line(out, Format(txt::kCliInfoNoFit, end, flash));
      rc = CLI_EXIT_OVERFLOW;
    } else {
      Line(out, Format(txt::kCliInfoFits, flash));
    }
  }
  Line(out, Format(txt::kCliInfoCrc, Crc32(image, written), written - 1, written));
  std::fflush(out);

  if (!o.imageOut.empty()) {
    std::FILE* f = gui::OpenFile(o.imageOut, "wb");
    bool ok = f != nullptr && std::fwrite(image, 1, written, f) == written;
    int err = errno;
    if (f != nullptr && std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      // A conversion cut short (a full disk, a size limit) must not be left
      // under the name as if it were the image.
      if (f != nullptr) gui::RemoveRegularFile(o.imageOut);
      Error(Format(txt::kCliCannotWrite, "--image-out", o.imageOut.c_str(), std::strerror(err)));
      return CLI_EXIT_USAGE;
    }
  }
  return rc;
}

}  // namespace cli
