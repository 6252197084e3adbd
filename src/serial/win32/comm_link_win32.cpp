// The serial channel on the Windows communications interface.
//
// - The port opens as \\.\NAME: without the device prefix Windows finds only
//   COM1 to COM9. The stored name stays as the user gave it.
// - A read that does not come back at once (one started by WaitReadable
//   that no byte has ended yet, or one whose bytes another program on the
//   port took) is left pending and picked up by a later Read or WaitReadable,
//   so that the lock is never held in a wait the time-out or Close cannot end.
// - WaitReadable starts a read that the driver completes as soon as a byte
//   arrives (the read time-outs' "return at once with what has come, wait
//   up to a constant for the first byte") and waits on it and the wake
//   event; the bytes it brings are kept for the next Read. Under Wine this
//   hands a reply over within a fraction of a millisecond, where a
//   WaitCommEvent(EV_RXCHAR) wait came back milliseconds late. The
//   comm-event wait stays for measuring the two side by side
//   (TARNWICK_COMM_WAIT=event); its mask is not trusted (Wine reports 0):
//   the queue is asked again.
// - A Read that finds bytes queued asks for no more than ClearCommError says
//   are there, so it never waits for more.
// - A write waits for its completion up to its own bound, then cancels it;
//   the driver's write time-outs are off. Reads and writes go through the
//   channel's own buffers, so that an operation the system still holds after
//   its cancel never writes into (or reads from) memory that is gone.
// - Every wait has a bound: a cancelled operation that does not come back
//   within kCancelWaitMs is left to Close, which closes the handle anyway.
// - Beside the driver's exclusive open, an open port holds a named object
//   for its name, so that a second Tarnwick is told the port is busy also
//   where the driver lets a second open through (Wine's serial ports do).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "base/text_win32.h"
#include "serial/comm_link.h"

namespace {

// How long Close gives a cancelled comm-event wait to come back before it
// closes the handle anyway.
constexpr DWORD kCancelWaitMs = 1000;
// How long a cancelled read or write may take to come back, and how long a
// read that should complete at once is waited for before it is left pending.
constexpr DWORD kCancelIoWaitMs = 200;
constexpr DWORD kReadWaitMs = 20;

// How long a read started by WaitReadable waits for its first byte before
// the driver ends it empty; the next WaitReadable starts another.
constexpr DWORD kFirstByteWaitMs = 60000;
// Such a read asks for one byte: Wine ends a read only once it has all it
// asked for (or its time is up), whatever the time-outs say; the bytes after
// the first are read as ClearCommError finds them queued.
constexpr DWORD kWaitReadBytes = 1;

constexpr DWORD kInQueue = 1024;
constexpr DWORD kOutQueue = 10240;

// The kind of failure of CreateFile. Windows says "access denied" for a COM
// port that another program holds.
CommFault OpenFaultOf(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return CommFault::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
      return CommFault::Missing;
    default:
      return CommFault::Other;
  }
}

// What a failed read, write or queue query says about the line: a USB
// adapter that is pulled out answers with one of these.
CommFault LineFaultOf(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
      return CommFault::HungUp;
    default:
      return CommFault::IoError;
  }
}

HANDLE NewEvent(bool manualReset) { return ::CreateEventW(nullptr, manualReset, FALSE, nullptr); }

void Release(HANDLE* h) {
  if (*h != nullptr) ::CloseHandle(*h);
  *h = nullptr;
}

// The name CreateFile takes: a bare device name (COM12, NUL) gets the device
// prefix; a path is left as it is.
std::wstring DevicePath(const char* name) {
  const std::wstring wide = gui::WideFromUtf8(name);
  if (wide.empty()) return wide;
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return wide;
  return L"\\\\.\\" + wide;
}

// The name of the object that marks a port as held: one per device, however
// the name was written (com7, \\.\COM7).
std::wstring HoldName(const std::wstring& devicePath) {
  std::wstring name = devicePath;
  if (name.rfind(L"\\\\.\\", 0) == 0 || name.rfind(L"\\\\?\\", 0) == 0) name.erase(0, 4);
  for (wchar_t& c : name) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c == L'\\') c = L'/';  // a separator of the object namespace
  }
  return L"Global\\tarnwick-port-" + name;
}

// Waits for an operation the system holds, up to waitMs; then cancels it and
// gives the cancel kCancelIoWaitMs. True once it has come back.
bool AwaitIo(HANDLE port, OVERLAPPED* ov, DWORD waitMs) {
  if (::WaitForSingleObject(ov->hEvent, waitMs) == WAIT_OBJECT_0) return true;
  (void)::CancelIoEx(port, ov);
  return ::WaitForSingleObject(ov->hEvent, kCancelIoWaitMs) == WAIT_OBJECT_0;
}

}  // namespace

struct CCommLink::SystemPort {
  HANDLE port = INVALID_HANDLE_VALUE;  // guarded by m_ioMutex
  HANDLE hold = nullptr;               // the port's named object while it is open
  OVERLAPPED readOv{};                 // guarded by m_ioMutex
  OVERLAPPED writeOv{};                // guarded by m_ioMutex
  // What the system reads into and writes from; a read left pending, and
  // the bytes of one that came back but did not fit the caller's buffer.
  std::vector<uint8_t> readBuf;   // guarded by m_ioMutex
  std::vector<uint8_t> writeBuf;  // guarded by m_ioMutex
  bool readPending = false;       // guarded by m_ioMutex
  bool writePending = false;      // guarded by m_ioMutex
  size_t readFrom = 0, readTo = 0;  // guarded by m_ioMutex: readBuf's unread bytes
  // The comm-event wait: started by a WaitReadable, left pending when a Wake
  // or the time-out ends that wait first, taken up by the next one.
  OVERLAPPED commOv{};      // guarded by m_ioMutex
  DWORD commMask = 0;       // written by the system while the wait is pending
  bool commPending = false;  // guarded by m_ioMutex
  // Auto-reset: one Wake ends one wait, now or the next one to start.
  HANDLE wakeEvent = nullptr;
  // WaitReadable waits on WaitCommEvent instead of a read (for measuring).
  bool commEventWait = false;
};

namespace {

// Takes up a read that has come back: its bytes become readBuf's unread
// ones. False when it ended in an error, which is noted unless a cancel
// caused it.
template <typename Note>
bool TakeUpRead(HANDLE port, OVERLAPPED* ov, std::vector<uint8_t>& buf, size_t* from, size_t* to,
                Note&& noteFault) {
  DWORD got = 0;
  if (!::GetOverlappedResult(port, ov, &got, FALSE)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_OPERATION_ABORTED) noteFault(err);
    return false;
  }
  *from = 0;
  *to = std::min<size_t>(got, buf.size());
  return true;
}

}  // namespace

CCommLink::CCommLink() : m_sys(std::make_unique<SystemPort>()) {
  m_receiver.Reset();
  m_sys->wakeEvent = NewEvent(false);
}

CCommLink::~CCommLink() {
  Close();
  SystemPort& sys = *m_sys;
  Release(&sys.readOv.hEvent);
  Release(&sys.writeOv.hEvent);
  Release(&sys.commOv.hEvent);
  Release(&sys.wakeEvent);
}

size_t CommPortNameMax() { return COMM_PORT_NAME_MAX; }

int CCommLink::OpenPort(LineSettings settings) {
  SystemPort& sys = *m_sys;
  auto fail = [this](int code, CommFault fault, DWORD err) {
    return Fail(code, fault, gui::SystemErrorText(err));
  };
  if (sys.wakeEvent == nullptr && (sys.wakeEvent = NewEvent(false)) == nullptr)
    return fail(COMM_ERR_READ_EVENT, CommFault::Other, ::GetLastError());
  ::ResetEvent(sys.wakeEvent);  // a Wake meant for the last run

  const std::wstring path = DevicePath(m_portName.c_str());
  if (path.empty()) return fail(COMM_ERR_OPEN, CommFault::Missing, ERROR_INVALID_NAME);
  // Without the object (no rights to the namespace) the driver alone keeps
  // the port to one program.
  HANDLE hold = ::CreateMutexW(nullptr, FALSE, HoldName(path).c_str());
  if (hold != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(hold);
    return fail(COMM_ERR_OPEN, CommFault::Busy, ERROR_ACCESS_DENIED);
  }
  auto drop = [&hold] {
    if (hold != nullptr) ::CloseHandle(hold);
  };
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    drop();
    return fail(COMM_ERR_OPEN, OpenFaultOf(err), err);
  }
  // A file on a disk opens as well as a port does.
  if (::GetFileType(h) != FILE_TYPE_CHAR) {
    ::CloseHandle(h);
    drop();
    return fail(COMM_ERR_OPEN, CommFault::NotSerial, ERROR_INVALID_FUNCTION);
  }
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    sys.hold = hold;
    sys.port = h;
    sys.commPending = false;
    sys.readPending = sys.writePending = false;
    sys.readFrom = sys.readTo = 0;
    m_isOpen = true;
  }
  // Every serial driver takes these; a device that refuses them (NUL) is no port.
  auto init = [&](BOOL ok) {
    if (ok) return true;
    const DWORD err = ::GetLastError();
    Fail(COMM_ERR_INIT, CommFault::NotSerial, gui::SystemErrorText(err));
    return false;
  };
  // A read returns at once with what is queued; with nothing queued it
  // returns as soon as the first byte comes, or empty after the constant.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kFirstByteWaitMs;
  {
    wchar_t mode[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TARNWICK_COMM_WAIT", mode, 16);
    sys.commEventWait = n > 0 && n < 16 && std::wstring(mode) == L"event";
  }
  bool ok = init(::SetupComm(h, kInQueue, kOutQueue)) && init(::SetCommMask(h, EV_RXCHAR)) &&
            init(::SetCommTimeouts(h, &timeouts));
  if (ok) {
    // One set of events for the program's life: each open needs them, none
    // is left over.
    HANDLE* events[] = {&sys.readOv.hEvent, &sys.writeOv.hEvent, &sys.commOv.hEvent};
    const int codes[] = {COMM_ERR_READ_EVENT, COMM_ERR_WRITE_EVENT, COMM_ERR_READ_EVENT};
    for (int i = 0; ok && i < 3; ++i) {
      if (*events[i] == nullptr) *events[i] = NewEvent(true);
      if (*events[i] == nullptr) {
        const DWORD err = ::GetLastError();
        Fail(codes[i], CommFault::Other, gui::SystemErrorText(err));
        ok = false;
      }
    }
  }
  if (ok && Configure(settings) != 0) {
    if (m_lastFault == CommFault::Other) m_lastFault = CommFault::SettingsRefused;
    ok = false;
  }
  if (!ok) {
    const int code = m_lastError;
    const CommFault fault = m_lastFault;
    std::string text = m_systemText;
    if (Close() == 0) Fail(code, fault, std::move(text));
    return -1;
  }
  {
    // Replies still queued from an earlier session answer nothing of this one.
    std::lock_guard<std::mutex> lock(m_ioMutex);
    (void)::PurgeComm(sys.port, PURGE_RXCLEAR);
  }
  return 0;
}

int CCommLink::SystemConfigure(LineSettings settings) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  const uint8_t baud = BaudIndexOf(settings);
  const uint8_t parity = ParityIndexOf(settings);
  const uint8_t stopBits = StopBitsIndexOf(settings);
  if (!m_isOpen) return Fail(COMM_ERR_CONFIG, CommFault::Other, gui::SystemErrorText(ERROR_INVALID_HANDLE));
  if (baud >= BAUD_RATE_COUNT || DataBitsOf(settings) != DATA_BITS || parity > EVENPARITY ||
      stopBits > STOPBITS_TWO)
    return Fail(COMM_ERR_CONFIG, CommFault::SettingsRefused, gui::SystemErrorText(ERROR_INVALID_PARAMETER));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(m_sys->port, &dcb)) {
    const DWORD err = ::GetLastError();
    return Fail(COMM_ERR_CONFIG, CommFault::NotSerial, gui::SystemErrorText(err));
  }
  // The rest (flow control, special characters, parity checking) stays as
  // the port reported it.
  dcb.BaudRate = g_baudRates[baud];
  dcb.ByteSize = DATA_BITS;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fBinary = TRUE;  // Windows supports no other mode
  if (!::SetCommState(m_sys->port, &dcb)) {
    const DWORD err = ::GetLastError();
    return Fail(COMM_ERR_CONFIG, CommFault::SettingsRefused, gui::SystemErrorText(err));
  }
  m_lastError = COMM_OK;
  m_lastFault = CommFault::None;
  m_systemText.clear();
  return 0;
}

int CCommLink::SystemClose() {
  std::unique_lock<std::mutex> lock(m_ioMutex);
  if (!m_isOpen) return 0;
  EndPortWaits(lock);
  SystemPort& sys = *m_sys;
  if (sys.commPending) {
    // The system writes into commOv until the wait comes back: it must be
    // back before the record is used again.
    (void)::SetCommMask(sys.port, 0);
    (void)::CancelIoEx(sys.port, &sys.commOv);
    if (::WaitForSingleObject(sys.commOv.hEvent, kCancelWaitMs) == WAIT_OBJECT_0) {
      DWORD ignored = 0;
      (void)::GetOverlappedResult(sys.port, &sys.commOv, &ignored, FALSE);
    }
    sys.commPending = false;
  }
  // A read or write left with the system: cancelled, and given a moment to
  // come back; the handle closes either way (the buffers stay with the channel).
  for (auto [pending, ov] : {std::pair{&sys.readPending, &sys.readOv},
                             std::pair{&sys.writePending, &sys.writeOv}}) {
    if (!*pending) continue;
    (void)::CancelIoEx(sys.port, ov);
    (void)::WaitForSingleObject(ov->hEvent, kCancelIoWaitMs);
    *pending = false;
  }
  sys.readFrom = sys.readTo = 0;
  const BOOL ok = ::CloseHandle(sys.port);
  const DWORD err = ::GetLastError();
  // The handle is gone whatever CloseHandle reports: closing it again could
  // close a handle someone else has been given since.
  sys.port = INVALID_HANDLE_VALUE;
  if (sys.hold != nullptr) ::CloseHandle(sys.hold);
  sys.hold = nullptr;
  m_isOpen = false;
  if (!ok) return Fail(COMM_ERR_CLOSE, CommFault::IoError, gui::SystemErrorText(err));
  return 0;
}

uint32_t CCommLink::SystemWriteWithin(const uint8_t* data, uint32_t length, uint32_t waitMs) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || data == nullptr || length == 0) return 0;
  SystemPort& sys = *m_sys;
  if (sys.writePending) {
    // An earlier write whose cancel had not come back: the line takes nothing.
    if (::WaitForSingleObject(sys.writeOv.hEvent, 0) != WAIT_OBJECT_0) return 0;
    DWORD ignored = 0;
    (void)::GetOverlappedResult(sys.port, &sys.writeOv, &ignored, FALSE);
    sys.writePending = false;
  }
  DWORD errors = 0;
  COMSTAT status{};
  (void)::ClearCommError(sys.port, &errors, &status);
  sys.writeBuf.assign(data, data + length);
  ::ResetEvent(sys.writeOv.hEvent);
  DWORD done = 0;
  if (!::WriteFile(sys.port, sys.writeBuf.data(), length, &done, &sys.writeOv)) {
    DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) {
      NoteLineFault(LineFaultOf(err));
      return 0;
    }
    done = 0;
    if (!AwaitIo(sys.port, &sys.writeOv, waitMs)) {
      sys.writePending = true;
      return 0;
    }
    if (!::GetOverlappedResult(sys.port, &sys.writeOv, &done, FALSE)) {
      err = ::GetLastError();
      if (err != ERROR_OPERATION_ABORTED) NoteLineFault(LineFaultOf(err));
    }
  }
  if (done > length) done = length;
  Trace('>', data, done);
  return done;
}

uint32_t CCommLink::SystemRead(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || buffer == nullptr || capacity == 0) return 0;
  SystemPort& sys = *m_sys;
  if (sys.readPending) {
    // A read left with the system: taken up once it has come back.
    if (::WaitForSingleObject(sys.readOv.hEvent, 0) != WAIT_OBJECT_0) return 0;
    sys.readPending = false;
    if (!TakeUpRead(sys.port, &sys.readOv, sys.readBuf, &sys.readFrom, &sys.readTo,
                    [this](DWORD err) { NoteLineFault(LineFaultOf(err)); }))
      return 0;
  }
  if (sys.readFrom < sys.readTo) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sys.readTo - sys.readFrom, capacity));
    std::memcpy(buffer, sys.readBuf.data() + sys.readFrom, n);
    sys.readFrom += n;
    Trace('<', buffer, n);
    return n;
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(sys.port, &errors, &status)) {
    NoteLineFault(LineFaultOf(::GetLastError()));
    return 0;
  }
  if (status.cbInQue == 0) return 0;
  const DWORD want = std::min<DWORD>(status.cbInQue, capacity);
  sys.readBuf.resize(std::max<size_t>(sys.readBuf.size(), want));
  ::ResetEvent(sys.readOv.hEvent);
  DWORD got = 0;
  if (!::ReadFile(sys.port, sys.readBuf.data(), want, &got, &sys.readOv)) {
    const DWORD err = ::GetLastError();
    got = 0;
    if (err != ERROR_IO_PENDING) {
      NoteLineFault(LineFaultOf(err));
      return 0;
    }
    // With the read time-outs set a pending read completes at once, unless
    // the bytes went to someone else: then it is left for a later Read.
    if (::WaitForSingleObject(sys.readOv.hEvent, kReadWaitMs) != WAIT_OBJECT_0) {
      sys.readPending = true;
      return 0;
    }
    if (!::GetOverlappedResult(sys.port, &sys.readOv, &got, FALSE)) {
      NoteLineFault(LineFaultOf(::GetLastError()));
      return 0;
    }
  }
  got = std::min(got, want);
  std::memcpy(buffer, sys.readBuf.data(), got);
  Trace('<', buffer, got);
  return got;
}

bool CCommLink::SystemWaitReadable(int timeoutMs) {
  SystemPort& sys = *m_sys;
  const DWORD waitMs = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const bool onComm = sys.commEventWait;
  auto noteFault = [this](DWORD err) { NoteLineFault(LineFaultOf(err)); };
  HANDLE portEvent = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    OVERLAPPED& ov = onComm ? sys.commOv : sys.readOv;
    bool& pending = onComm ? sys.commPending : sys.readPending;
    if (m_isOpen && !IsHungUp() && !m_closing && ov.hEvent != nullptr) {
      DWORD errors = 0;
      COMSTAT status{};
      if (sys.readFrom < sys.readTo) return true;
      if (sys.readPending && ::WaitForSingleObject(sys.readOv.hEvent, 0) == WAIT_OBJECT_0) {
        sys.readPending = false;
        if (TakeUpRead(sys.port, &sys.readOv, sys.readBuf, &sys.readFrom, &sys.readTo, noteFault) &&
            sys.readFrom < sys.readTo)
          return true;
      }
      if (!::ClearCommError(sys.port, &errors, &status)) {
        noteFault(::GetLastError());
      } else if (status.cbInQue > 0 && !sys.readPending) {
        return true;
      } else if (!pending && onComm) {
        ::ResetEvent(sys.commOv.hEvent);
        sys.commMask = 0;
        if (::WaitCommEvent(sys.port, &sys.commMask, &sys.commOv)) {
          ::SetEvent(sys.commOv.hEvent);  // happened already: taken up below
          sys.commPending = true;
        } else if (::GetLastError() == ERROR_IO_PENDING) {
          sys.commPending = true;
        } else {
          noteFault(::GetLastError());
        }
      } else if (!pending) {
        // Ends with the first byte that comes; its bytes wait in readBuf.
        sys.readBuf.resize(std::max<size_t>(sys.readBuf.size(), kWaitReadBytes));
        ::ResetEvent(sys.readOv.hEvent);
        DWORD got = 0;
        if (::ReadFile(sys.port, sys.readBuf.data(), kWaitReadBytes, &got, &sys.readOv)) {
          sys.readFrom = 0;
          sys.readTo = std::min<size_t>(got, kWaitReadBytes);
          if (got > 0) return true;
        } else if (::GetLastError() == ERROR_IO_PENDING) {
          sys.readPending = true;
        } else {
          noteFault(::GetLastError());
        }
      }
      // Bytes that came between the look at the queue and the start of a
      // comm-event wait need not wake it (drivers differ): look once more.
      if (onComm && sys.commPending && ::ClearCommError(sys.port, &errors, &status) &&
          status.cbInQue > 0)
        return true;
      if (pending && EnterPortWait()) portEvent = ov.hEvent;
    }
  }
  if (portEvent == nullptr) {
    // A hung-up or closed port: sleep on the wake alone.
    if (sys.wakeEvent != nullptr) ::WaitForSingleObject(sys.wakeEvent, waitMs);
    return false;
  }
  // Waited on without the lock, so that a Read or Write of another thread
  // never waits for this; a Close wakes this wait and waits for its end.
  HANDLE handles[2] = {portEvent, sys.wakeEvent};
  const DWORD r = ::WaitForMultipleObjects(sys.wakeEvent != nullptr ? 2 : 1, handles, FALSE, waitMs);
  bool readable = false;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (r == WAIT_OBJECT_0 && onComm && sys.commPending) {
      DWORD ignored = 0;
      const BOOL ok = ::GetOverlappedResult(sys.port, &sys.commOv, &ignored, FALSE);
      const DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
      if (ok || err != ERROR_IO_INCOMPLETE) sys.commPending = false;
      DWORD errors = 0;
      COMSTAT status{};
      if (::ClearCommError(sys.port, &errors, &status)) readable = status.cbInQue > 0;
      else noteFault(::GetLastError());
      if (!ok && err != ERROR_IO_INCOMPLETE && err != ERROR_OPERATION_ABORTED && !readable)
        noteFault(err);
    } else if (r == WAIT_OBJECT_0 && !onComm && sys.readPending) {
      sys.readPending = false;
      readable = TakeUpRead(sys.port, &sys.readOv, sys.readBuf, &sys.readFrom, &sys.readTo, noteFault) &&
                 sys.readFrom < sys.readTo;
    }
    LeavePortWait();
  }
  return readable;
}

bool CCommLink::SystemWaitWake(uint32_t micros) {
  // A timed wait can end a whole timer tick (15.6 ms by default) late, which
  // would hold a reply's last byte back that long: sleep only what lies a
  // tick and more ahead, and leave the rest to WaitReadable.
  constexpr uint32_t kTickMs = 16;
  const uint32_t ms = micros / 1000;
  const DWORD waitMs = ms > kTickMs ? ms - kTickMs : 0;
  if (m_sys->wakeEvent == nullptr) {
    if (waitMs > 0) ::Sleep(waitMs);
    return false;
  }
  return ::WaitForSingleObject(m_sys->wakeEvent, waitMs) == WAIT_OBJECT_0;
}

void CCommLink::SystemWake() {
  if (m_sys->wakeEvent != nullptr) ::SetEvent(m_sys->wakeEvent);
}
