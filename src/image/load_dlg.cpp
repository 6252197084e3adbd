// Load command: a firmware file into the image.
#include <cstring>

#include "app/quillon_dlg.h"
#include "image/file_kind.h"
#include "image/hex_loader.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"

namespace {
// A file that is there but unreadable, or that is no file at all, says so;
// whatever else keeps it from opening reads as not found.
[[noreturn]] void ThrowOpenError(const CFileException& e, const std::string& path) {
  const bool told = e.m_cause == CFileException::accessDenied ||
                    e.m_cause == CFileException::notRegularFile;
  throw CFileException(told ? e.m_cause : CFileException::fileNotFound, e.m_lOsError, path);
}
}  // namespace

void CQuillonDlg::OnBnClickedLoad() {
  // A load in the middle of a run would program sectors from two files.
  if (m_running) {
    MessageBox(txt::kLoadRefusedInRun);
    return;
  }
  // The last file is offered again: the usual next step is the same file rebuilt.
  const std::string offered = m_loadFile.empty() ? std::string(txt::kLoadInitialName) : m_loadFile;
  CFileDialog dlg(TRUE, txt::kLoadDefExt, offered.c_str(), 0, txt::kLoadFilter, this);
  dlg.m_title = txt::kLoadTitle.Get();
  dlg.m_initialDir = m_loadFolder;
  if (dlg.DoModal() != IDOK) return;
  Sleep(LOAD_SETTLE_MS);
  LoadFile(dlg.GetPathName(), dlg.GetFileName());
}

void CQuillonDlg::LoadFile(const std::string& path, const std::string& name) {
  // The dialog lets the window serve messages: a run may have started meanwhile.
  if (m_running) {
    MessageBox(txt::kLoadRefusedInRun);
    return;
  }
  m_lastLoad = LoadReport();
  bool read = false;
  AfxRunCommand([&] {
    GetDlgItem(IDC_FILE_PATH)->SetWindowText(path);
    m_loadBase = 0;
    const bool hexName = IsHexFileName(name);
    // The field names the new file from here on: an old image left loaded
    // would be flashed under its name.
    m_imageLength = 0;
    if (!hexName) std::memset(m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
    const UINT flags = CFile::modeRead | CFile::typeBinary;
    CFile file;
    CFileException openError(CFileException::none, 0, path);
    if (!file.Open(path, flags, &openError)) ThrowOpenError(openError, path);
    char first = 0;
    const bool colon = file.Read(&first, 1) == 1 && first == ':';
    file.Close();
    if (hexName && !colon) {
      MessageBox(txt::kNotHexFile);
      RefuseLoad();
      return;
    }
    if (colon) {
      std::memset(m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
      const HexLoadResult hex = ReadHexFile(m_imageData, path, m_loadBase, hexName);
      // Whatever its name, a file whose every line is a record is Intel HEX.
      if (hexName || hex.status != HexStatus::FormatError) {
        m_lastLoad.kind = FileKind::Hex;
        m_lastLoad.reason = hexName ? KindReason::HexName : KindReason::HexContent;
        if (hex.status != HexStatus::Ok) return;
        if (!hex.endRecord && !TakeDoubtful(LoadDoubt::NoEndRecord, path)) return;
        m_imageLength = hex.endOffset;
        read = true;
        return;
      }
      m_lastLoad.reason = KindReason::NotRecord;
      m_lastLoad.line = hex.line;
      m_loadBase = 0;
      std::memset(m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
    } else {
      m_lastLoad.reason = KindReason::NoColon;
    }
    m_lastLoad.kind = FileKind::Binary;

    // Until the whole file is in, no file is loaded: a failed open or read
    // must not leave an old length over a wiped or half-read image.
    if (!file.Open(path, flags, &openError)) ThrowOpenError(openError, path);
    const uint64_t size = file.GetLength();
    if (size > IMAGE_BUFFER_SIZE) {
      MessageBox(Format(txt::kBinaryTooLong, path.c_str(), static_cast<unsigned long long>(size)));
      return;
    }
    // Read to the end rather than to the length: files that report no size
    // (or grow meanwhile) are taken whole or refused, never cut.
    const UINT got = file.Read(m_imageData, IMAGE_BUFFER_SIZE);
    char extra = 0;
    if (got == IMAGE_BUFFER_SIZE && file.Read(&extra, 1) != 0) {
      uint64_t now = file.GetLength();
      if (now <= IMAGE_BUFFER_SIZE) now = IMAGE_BUFFER_SIZE + 1;
      std::memset(m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
      MessageBox(Format(txt::kBinaryTooLong, path.c_str(), static_cast<unsigned long long>(now)));
      return;
    }
    file.Close();
    if (LooksLikeText(m_imageData, got) && !TakeDoubtful(LoadDoubt::LooksLikeText, path)) {
      std::memset(m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
      return;
    }
    m_imageLength = got;
    read = true;
  });
  if (!read) return;
  // The next file is likely to be found beside this one.
  m_loadFolder = FolderOf(path);
  m_loadFile = FileNameOf(path);
  // What is loaded now, as tarnwick info names it: the old text would say no file.
  const uint32_t span = ImageSpan(m_imageData, m_imageLength);
  SetStatusText(Format(txt::kLoaded, m_loadFile.c_str(), static_cast<unsigned>(span),
                       static_cast<unsigned>(Crc32(m_imageData, span))));
  SaveWindowSettings();
}

bool CQuillonDlg::TakeDoubtful(LoadDoubt doubt, const std::string& path) {
  m_lastLoad.doubt = doubt;
  const bool noEnd = doubt == LoadDoubt::NoEndRecord;
  bool take = false;
  switch (noEnd ? m_onNoEndRecord : m_onTextAsBinary) {
    case DoubtAnswer::Ask:
      // Taking it is the user's word, never the default.
      take = MessageBox(Format(noEnd ? txt::kNoEndRecordAsk : txt::kTextAsBinaryAsk, path.c_str()),
                        nullptr, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
      break;
    case DoubtAnswer::Take:
      take = true;
      break;
    case DoubtAnswer::Refuse:
      break;
  }
  if (!take) {
    m_lastLoad.refused = true;
    RefuseLoad();
  }
  return take;
}

void CQuillonDlg::RefuseLoad() {
  m_imageLength = 0;
  // The path field holds paths: the refusal goes to the status line.
  GetDlgItem(IDC_FILE_PATH)->SetWindowText(std::string());
  SetStatusText(txt::kNoFilePath);
}

void CQuillonDlg::OnDropFiles(const std::vector<std::string>& files) {
  if (files.empty()) return;
  if (m_running) {
    MessageBox(txt::kLoadRefusedInRun);
    return;
  }
  if (files.size() > 1) {
    MessageBox(txt::kDropOneFile);
    return;
  }
  LoadFile(files.front(), FileNameOf(files.front()));
}

void CQuillonDlg::LoadAtStart(const std::string& path) {
  m_startFile = path;
  if (IsOpen() && !m_startFile.empty()) PostMessage(WM_LOAD_AT_START);
}

LRESULT CQuillonDlg::OnLoadAtStart(WPARAM, LPARAM) {
  const std::string path = m_startFile;
  m_startFile.clear();
  if (!path.empty()) LoadFile(path, FileNameOf(path));
  return 0;
}

HexLoadResult CQuillonDlg::ReadHexFile(uint8_t* image, const std::string& path,
                                       uint32_t& loadBase, bool showFormatError) {
  const HexLoadResult result = LoadHexFile(image, path, loadBase);
  const std::string message = HexErrorText(result, path);
  if (!message.empty() && (showFormatError || result.status != HexStatus::FormatError))
    MessageBox(message);
  return result;
}
