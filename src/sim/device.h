// A simulated boot loader: what the device makes of the bytes the tool sends.
//
// Time is an input. Every call carries the current clock value (nanoseconds of
// any monotonic clock); the model never reads a clock and never sleeps, so the
// runner can drive it on real time and tests on made-up time. The model works
// out, for every byte of every reply, the moment it may appear at the tool's
// end: after the command has crossed the wire, the device has done its work and
// the earlier bytes have crossed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/frame_receiver.h"

using SimNanos = int64_t;

constexpr SimNanos SIM_NS_PER_MS = 1000000;
constexpr uint32_t SIM_FLASH_MAX = 16u * 1024 * 1024;  // keeps a typo from eating the memory
constexpr uint32_t SIM_NOISE_MAX = 1000;

// Which reply code the status replies carry.
enum class SimStatusCode { Alternate, Code02, Code03 };

struct SimFaults {
  std::optional<uint16_t> eraseFailAt;    // sector whose every erase fails
  std::optional<uint16_t> programFailAt;  // sector whose every programming fails
  bool silent = false;                    // never answers anything
  uint32_t ignorePolls = 0;               // the first N identify polls get no answer
  bool shortIdentifyFirst = false;        // the first identify reply has 12 payload bytes
  std::optional<uint32_t> badChecksumReply;  // the k-th reply (from 1) has a wrong checksum
  uint32_t noiseBytes = 0;                // bytes of line noise before each reply
  std::optional<uint32_t> splitMs;        // each reply in two parts this far apart
  std::optional<uint16_t> resetAfter;     // once: identify reply instead of that sector's done
  std::optional<uint16_t> hangUpAfter;    // hang up once that sector's reply has left
  std::optional<uint32_t> repeatStatus;   // the k-th status reply (from 1) goes out twice
  std::optional<uint16_t> stopReadingAt;  // after ready for data for that sector, read nothing more
};

struct SimOptions {
  uint32_t flashSize = 65536;
  uint32_t sectorSize = 1024;
  uint8_t chipId = 0x12;
  std::string chipName = "TWSIM";
  uint32_t baud = 0;  // 0: the wire takes no time
  uint32_t eraseMs = 20;
  uint32_t programMsPerKib = 10;
  SimStatusCode statusCode = SimStatusCode::Alternate;
  bool rebootAfterFinish = false;
  // A production fixture: after CMD_FINISH the board stays in for stayMs
  // (answering polls, as after a reboot), is taken out for awayMs (silent),
  // and a new board with the initial flash takes its place. Off when unset.
  std::optional<uint32_t> swapAwayMs;
  uint32_t swapStayMs = 0;
  SimFaults faults;
};

// Why an option set cannot make a device; empty when it can.
std::string CheckSimOptions(const SimOptions& options);

class SimDevice {
 public:
  // flash: initial content (shorter is padded with 0xFF); options must pass
  // CheckSimOptions.
  explicit SimDevice(const SimOptions& options, std::vector<uint8_t> flash = {});

  // Bytes from the tool that arrived at now.
  void Feed(const uint8_t* data, size_t count, SimNanos now);
  void Feed(const std::vector<uint8_t>& bytes, SimNanos now) {
    Feed(bytes.data(), bytes.size(), now);
  }

  // When the next reply byte may be delivered; nothing when none is waiting.
  std::optional<SimNanos> NextDue() const;
  // Removes and returns the reply bytes due at now; they count as having left
  // the device at now.
  std::vector<uint8_t> TakeDue(SimNanos now);
  bool OutputPending() const { return !m_out.empty(); }

  // The moment the device hangs up (closes its end), once that fault fired.
  std::optional<SimNanos> HangUpAt() const { return m_hangUpAt; }
  // The device takes no more bytes from the line (stopReadingAt fired): what
  // the tool writes stays in the line's buffers until they are full.
  bool StoppedReading() const { return m_stoppedReading; }
  // CMD_FINISH ended the session (and no reboot followed).
  bool Finished() const { return m_finished; }
  uint32_t FinishCount() const { return m_finishCount; }
  // Boards that have sat in the fixture, the first included.
  uint32_t Boards() const { return m_boards; }

  const std::vector<uint8_t>& Flash() const { return m_flash; }
  uint32_t SectorCount() const { return m_sectorCount; }
  uint32_t Polls() const { return m_polls; }
  uint32_t RejectedTotal() const;
  double WireSeconds() const;
  double DeviceSeconds() const { return static_cast<double>(m_deviceNs) / 1e9; }
  uint64_t BytesIn() const { return m_bytesIn; }
  uint64_t BytesOut() const { return m_bytesOut; }

  struct Rejected {
    uint32_t badChecksum = 0;
    uint32_t badLength = 0;   // length byte outside 1..51
    uint32_t badIndex = 0;    // sector outside the device
    uint32_t malformed = 0;   // a known command with the wrong amount of data
    uint32_t unknown = 0;     // a command code the boot loader does not know
  };
  const Rejected& Rejections() const { return m_rejected; }

  struct CommandRecord {
    SimNanos at;       // when its last byte had crossed the wire
    std::string name;  // identify, erase, program, data, finish, or the hex code
    int sector;        // -1 when the command names none
    std::string reply; // what the device answered; empty for nothing
  };
  const std::vector<CommandRecord>& Commands() const { return m_commands; }

  struct ReplyRecord {
    std::string name;
    SimNanos lastDue;              // when its last byte could leave
    std::optional<SimNanos> left;  // when its last byte was taken
    std::optional<SimNanos> turnaround;  // from leaving to the tool's next bytes
  };
  const std::vector<ReplyRecord>& Replies() const { return m_replies; }

  // The whole account as JSON (times relative to the first byte received).
  std::string ReportJson() const;

 private:
  struct OutByte {
    SimNanos due;
    uint8_t value;
    int lastOfReply;  // index into m_replies when this byte ends a reply, else -1
  };

  void TakeByte(uint8_t byte, SimNanos arrived);
  void HandleFrame(const LinkFrame& frame, SimNanos at);
  void HandleSectorData(SimNanos at);
  void ReplyIdentify(SimNanos ready, bool isShort, CommandRecord* record);
  void ReplyStatus(uint8_t status, SimNanos ready, CommandRecord* record);
  void QueueReply(const std::string& name, const uint8_t* frame, size_t size, SimNanos ready);
  void Reboot();
  // Out of the fixture at this moment (swap); a new board once its time is over.
  bool Away(SimNanos at);
  SimNanos ByteTime() const;
  SimNanos ProgramTime() const;
  SimNanos Start(SimNanos ready);  // device starts work no earlier than it is free

  SimOptions m_options;
  std::vector<uint8_t> m_flash;
  std::vector<bool> m_erased;  // erased since it last held data
  uint32_t m_sectorCount = 0;

  FrameReceiver m_receiver;
  std::vector<uint8_t> m_data;   // sector bytes being taken in
  uint32_t m_dataWanted = 0;     // 0 when not taking sector data
  uint16_t m_dataSector = 0;

  bool m_finished = false;
  std::vector<uint8_t> m_initialFlash;  // a new board's content (swap)
  uint32_t m_boards = 1;
  std::optional<SimNanos> m_awayFrom, m_awayUntil;
  bool m_hungUp = false;
  bool m_stoppedReading = false;
  uint32_t m_finishCount = 0;
  uint32_t m_polls = 0;
  uint32_t m_pollsIgnored = 0;
  bool m_shortIdentifyDone = false;
  bool m_resetDone = false;
  uint32_t m_statusReplies = 0;
  uint32_t m_noiseSeed = 0x2545F491u;

  SimNanos m_rxFree = 0;      // the inbound line is busy until then
  SimNanos m_txFree = 0;      // the outbound line is busy until then
  SimNanos m_deviceFree = 0;  // the device is busy until then
  std::optional<SimNanos> m_firstByte;
  std::optional<SimNanos> m_hangUpAt;
  size_t m_turnaroundFrom = 0;  // first reply that may still wait for its turnaround

  std::deque<OutByte> m_out;
  std::vector<CommandRecord> m_commands;
  std::vector<ReplyRecord> m_replies;
  Rejected m_rejected;
  SimNanos m_deviceNs = 0;
  uint64_t m_bytesIn = 0;
  uint64_t m_bytesOut = 0;
};
