/*
 * Simulates the device end of a serial boot loader link, with time passed in by the caller instead
 * of read from a clock. Bytes given to Feed get an arrival time and go either to the frame
 * receiver or, while a sector is being sent, straight into a data buffer. Complete frames and full
 * sectors act on an in-memory flash and queue replies, whose bytes each carry a due time; the
 * caller asks NextDue when to wake and collects them with TakeDue. Three clocks, for receiving,
 * device work and sending, keep each of these in sequence. ReportJson turns the records gathered
 * on the way into a report.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstdio>

#include "res/json.h"

namespace {

constexpr uint32_t BITS_PER_BYTE = 10;  // start, 8 data, stop
// One byte under the minimum, for the fault that sends a too short identify reply.
constexpr size_t SHORT_IDENTIFY_PAYLOAD = IDENTIFY_PAYLOAD_MIN - 1;

const char* StatusName(uint8_t status) {
  switch (status) {
    case ST_ERASED: return "erased";
    case ST_ERASE_FAILED: return "erase_failed";
    case ST_READY_FOR_DATA: return "ready_for_data";
    case ST_SECTOR_DONE: return "sector_done";
    case ST_PROGRAM_FAILED: return "program_failed";
    default: return "status";
  }
}

double Ms(SimNanos ns) { return static_cast<double>(ns) / 1e6; }

std::string Fixed(double v, int decimals = 3) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

// Gives an empty string when the options can be used, otherwise the first problem found. The zero
// test on the sector size must come first, because the later tests divide by it, as does the
// SimDevice constructor, which checks nothing itself.
std::string CheckSimOptions(const SimOptions& o) {
  if (o.sectorSize == 0 || o.sectorSize > 0xFFFF) return "sector size must be 1 to 65535 bytes";
  if (o.flashSize == 0 || o.flashSize > SIM_FLASH_MAX) return "flash size must be 1 byte to 16 MiB";
  if (o.flashSize / o.sectorSize == 0) return "the flash must hold at least one sector";
  // Sector indexes travel as 16 bits, so 65536 sectors, numbered 0 to 65535, are the most that can
  // be addressed.
  if (o.flashSize / o.sectorSize > 0x10000) return "at most 65536 sectors";
  if (o.chipName.size() > CHIP_NAME_MAX) return "chip name has at most 6 characters";
  if (o.faults.noiseBytes > SIM_NOISE_MAX) return "at most 1000 noise bytes";
  return {};
}

SimDevice::SimDevice(const SimOptions& options, std::vector<uint8_t> flash)
    : m_options(options), m_flash(std::move(flash)) {
  // A shorter image is filled up with 0xFF, the erased state; a longer one is cut off.
  m_flash.resize(m_options.flashSize, 0xFF);
  // Copied after the resize, so that Away can give the next board a flash of the right size.
  if (m_options.swapAwayMs) m_initialFlash = m_flash;
  // Rounds down: 1000 bytes in sectors of 300 make 3 sectors, and the last 100 bytes belong to
  // none.
  m_sectorCount = m_options.flashSize / m_options.sectorSize;
  // A sector that has never held data needs no erase before programming.
  m_erased.resize(m_sectorCount);
  for (uint32_t s = 0; s < m_sectorCount; ++s) {
    auto begin = m_flash.begin() + static_cast<ptrdiff_t>(s) * m_options.sectorSize;
    // m_erased[s] being true means that the sector holds nothing but 0xFF. Erasing and programming
    // keep it so.
    m_erased[s] = std::all_of(begin, begin + m_options.sectorSize, [](uint8_t b) { return b == 0xFF; });
  }
}

// The time one byte takes on the line, in nanoseconds. A baud rate of 0 means a line that takes no
// time.
SimNanos SimDevice::ByteTime() const {
  if (m_options.baud == 0) return 0;
  // Rounded up: never faster than the line.
  const int64_t num = static_cast<int64_t>(BITS_PER_BYTE) * 1000000000;
  // At 115200 baud the exact value is 86805.6 ns, which becomes 86806.
  return (num + m_options.baud - 1) / m_options.baud;
}

SimNanos SimDevice::ProgramTime() const {
  // Multiplies before dividing, so that sectors under 1 KiB still take time: 512 bytes at 3 ms per
  // KiB give 1.5 ms.
  return static_cast<SimNanos>(m_options.sectorSize) * m_options.programMsPerKib * SIM_NS_PER_MS / 1024;
}

// The device does one thing at a time: work that is ready at 10 ms while the device is busy until
// 30 ms begins at 30 ms.
SimNanos SimDevice::Start(SimNanos ready) { return std::max(ready, m_deviceFree); }

double SimDevice::WireSeconds() const {
  if (m_options.baud == 0) return 0.0;
  // Adds both directions together, so a moment when both were sending counts twice.
  return static_cast<double>(m_bytesIn + m_bytesOut) * BITS_PER_BYTE / m_options.baud;
}

uint32_t SimDevice::RejectedTotal() const {
  return m_rejected.badChecksum + m_rejected.badLength + m_rejected.badIndex +
         m_rejected.malformed + m_rejected.unknown;
}

void SimDevice::Feed(const uint8_t* data, size_t count, SimNanos now) {
  if (count == 0) return;
  if (!m_firstByte) m_firstByte = now;
  // The tool's answer to every reply that has left by now.
  while (m_turnaroundFrom < m_replies.size()) {
    ReplyRecord& r = m_replies[m_turnaroundFrom];
    // Replies leave in order, so the first one that has not left ends the search. If several left
    // since the last call, each is measured up to this same moment. m_turnaroundFrom then moves
    // on, so a reply is measured once.
    if (!r.left || *r.left > now) break;
    r.turnaround = now - *r.left;
    ++m_turnaroundFrom;
  }
  const SimNanos byteTime = ByteTime();
  for (size_t i = 0; i < count; ++i) {
    // A byte starts when the line is free, not before now. At 115200 baud, three bytes fed at 0 on
    // an idle line arrive at 86806, 173612 and 260418 ns.
    m_rxFree = std::max(m_rxFree, now) + byteTime;
    ++m_bytesIn;
    // Bytes sent to a device that no longer reads still take line time and are counted. A byte in
    // this same buffer can bring that state about, and the rest is then dropped.
    if (!m_hungUp && !m_stoppedReading) TakeByte(data[i], m_rxFree);
  }
}

void SimDevice::TakeByte(uint8_t byte, SimNanos arrived) {
  // Sector data comes raw, without framing. Until the whole sector is in, the receiver sees none
  // of it, so a command sent too early would be stored as data.
  if (m_dataWanted > 0) {
    m_data.push_back(byte);
    if (m_data.size() == m_dataWanted) HandleSectorData(arrived);
    return;
  }
  // Taken before the byte is fed, since only the state it was met in tells which check it failed.
  const uint8_t state = m_receiver.State();
  if (m_receiver.FeedByte(byte) == RX_FRAME_COMPLETE) {
    LinkFrame frame;
    if (m_receiver.TakeFrame(&frame) == 0) {
      HandleFrame(frame, arrived);
    } else {  // command byte 0x00: complete, but no command
      ++m_rejected.unknown;
      m_commands.push_back({arrived, "0x00", -1, ""});
    }
    return;
  }
  if (state == RX_CHECKSUM) ++m_rejected.badChecksum;
  if (state == RX_LENGTH && m_receiver.State() == RX_HUNT) ++m_rejected.badLength;
}

// Checks the frame, carries it out and adds one record to m_commands on each path. A record whose
// reply stays empty shows as null in the report, as for rejected or ignored commands and for
// finish.
void SimDevice::HandleFrame(const LinkFrame& frame, SimNanos at) {
  CommandRecord rec{at, "", -1, ""};
  const bool hasIndex = frame.length == 2;
  const uint16_t index = hasIndex ? ReadLe16(frame.payload) : 0;
  switch (frame.command) {
    case CMD_IDENTIFY: rec.name = "identify"; break;
    case CMD_ERASE_SECTOR: rec.name = "erase"; break;
    case CMD_PROGRAM_SECTOR: rec.name = "program"; break;
    case CMD_FINISH: rec.name = "finish"; break;
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", frame.command);
      rec.name = b;
      ++m_rejected.unknown;
      m_commands.push_back(rec);
      return;
    }
  }
  if (frame.command == CMD_ERASE_SECTOR || frame.command == CMD_PROGRAM_SECTOR) {
    if (!hasIndex) {
      ++m_rejected.malformed;
      m_commands.push_back(rec);
      return;
    }
    rec.sector = index;
    if (index >= m_sectorCount) {
      ++m_rejected.badIndex;
      m_commands.push_back(rec);
      return;
    }
  } else if (frame.length != 0) {
    ++m_rejected.malformed;
    m_commands.push_back(rec);
    return;
  }
  // Counted before the tests below, so polls that get no answer are in the total too.
  if (frame.command == CMD_IDENTIFY) ++m_polls;
  // After the finish the boot loader has handed over: it hears nothing more.
  if (m_finished || m_options.faults.silent || Away(at)) {
    m_commands.push_back(rec);
    return;
  }

  switch (frame.command) {
    case CMD_IDENTIFY:
      // With ignorePolls at 3 the fourth poll is the first to be answered. Reboot leaves this
      // count alone, so the polls are not ignored again after a restart.
      if (m_pollsIgnored < m_options.faults.ignorePolls) {
        ++m_pollsIgnored;
        break;
      }
      if (m_options.faults.shortIdentifyFirst && !m_shortIdentifyDone) {
        m_shortIdentifyDone = true;
        ReplyIdentify(Start(at), true, &rec);
      } else {
        ReplyIdentify(Start(at), false, &rec);
      }
      break;
    case CMD_ERASE_SECTOR: {
      const SimNanos begin = Start(at);
      const SimNanos done = begin + static_cast<SimNanos>(m_options.eraseMs) * SIM_NS_PER_MS;
      m_deviceNs += done - begin;
      // Later work waits for this through Start. The flash below changes at once, but the reply is
      // not due before done.
      m_deviceFree = done;
      // A failed erase takes as long as a good one, but leaves the flash and m_erased as they
      // were.
      if (m_options.faults.eraseFailAt && *m_options.faults.eraseFailAt == index) {
        ReplyStatus(ST_ERASE_FAILED, done, &rec);
      } else {
        std::fill_n(m_flash.begin() + static_cast<ptrdiff_t>(index) * m_options.sectorSize,
                    m_options.sectorSize, 0xFF);
        m_erased[index] = true;
        ReplyStatus(ST_ERASED, done, &rec);
      }
      break;
    }
    case CMD_PROGRAM_SECTOR:
      // From here TakeByte collects the sector and calls HandleSectorData on its last byte.
      // Whether the sector was erased is not checked until then.
      m_dataWanted = m_options.sectorSize;
      m_dataSector = index;
      m_data.clear();
      m_data.reserve(m_dataWanted);
      ReplyStatus(ST_READY_FOR_DATA, Start(at), &rec);
      // Set after the reply is queued: the tool is still told to send, and then its data goes
      // unread.
      if (m_options.faults.stopReadingAt && *m_options.faults.stopReadingAt == index)
        m_stoppedReading = true;
      break;
    case CMD_FINISH:
      ++m_finishCount;
      if (m_options.swapAwayMs) {
        Reboot();
        // The board restarts and still answers for swapStayMs before it goes. A finish at 1000 ms
        // with a stay of 200 and an absence of 500 makes it away from 1200 to 1700 ms.
        m_awayFrom = at + static_cast<SimNanos>(m_options.swapStayMs) * SIM_NS_PER_MS;
        m_awayUntil = *m_awayFrom + static_cast<SimNanos>(*m_options.swapAwayMs) * SIM_NS_PER_MS;
      } else if (m_options.rebootAfterFinish) {
        Reboot();
      } else {
        m_finished = true;
      }
      break;
  }
  m_commands.push_back(rec);
}

void SimDevice::HandleSectorData(SimNanos at) {
  const uint16_t sector = m_dataSector;
  // Ends the data phase, so the next byte goes to the receiver again.
  m_dataWanted = 0;
  CommandRecord rec{at, "data", sector, ""};
  const SimNanos begin = Start(at);
  const SimNanos done = begin + ProgramTime();
  m_deviceNs += done - begin;
  m_deviceFree = done;

  const bool faulty = m_options.faults.programFailAt && *m_options.faults.programFailAt == sector;
  // Flash that holds data must be erased before it takes new data.
  const bool ok = !faulty && m_erased[sector];
  if (ok) {
    uint8_t* dst = m_flash.data() + static_cast<size_t>(sector) * m_options.sectorSize;
    // The sector is all 0xFF here, so the AND stores the data unchanged.
    for (size_t i = 0; i < m_data.size(); ++i) dst[i] &= m_data[i];  // only clears bits
    // Cleared even if the data was all 0xFF: the sector needs an erase before it is programmed
    // again.
    m_erased[sector] = false;
  }
  m_data.clear();

  if (m_options.faults.resetAfter && *m_options.faults.resetAfter == sector && !m_resetDone) {
    // It restarts before it can say so: the boot loader's greeting instead.
    m_resetDone = true;
    // The sector just written stays in the flash, as Reboot does not touch it.
    Reboot();
    ReplyIdentify(done, false, &rec);
    // Must follow ReplyIdentify, which writes its own name into the record.
    rec.reply = "identify (reset)";
  } else {
    ReplyStatus(ok ? ST_SECTOR_DONE : ST_PROGRAM_FAILED, done, &rec);
  }
  m_commands.push_back(rec);

  if (m_options.faults.hangUpAfter && *m_options.faults.hangUpAfter == sector && !m_hangUpAt) {
    // Input stops at once, but queued replies still go out; the hang-up time is that of the last
    // of them.
    m_hungUp = true;
    m_hangUpAt = m_out.empty() ? done : std::max(done, m_out.back().due);
  }
}

// Tells whether no board is connected, and also puts in the next board when the absence is over.
// That happens on a call, not by itself. The start of the absence is part of it and the end is
// not: away from 1200 to 1700 ms, a frame at 1700 meets the new board.
bool SimDevice::Away(SimNanos at) {
  if (!m_awayFrom || at < *m_awayFrom) return false;
  if (at < *m_awayUntil) return true;
  // The next board: its own flash, never erased by us.
  m_awayFrom.reset();
  m_awayUntil.reset();
  ++m_boards;
  m_flash = m_initialFlash;
  for (uint32_t s = 0; s < m_sectorCount; ++s) {
    auto begin = m_flash.begin() + static_cast<ptrdiff_t>(s) * m_options.sectorSize;
    m_erased[s] = std::all_of(begin, begin + m_options.sectorSize, [](uint8_t b) { return b == 0xFF; });
  }
  Reboot();
  return false;
}

// Forgets what a restart would lose: a half-received frame, awaited data and the finished state.
// Flash, clocks, counters, queued replies and the marks of faults already played stay.
void SimDevice::Reboot() {
  m_receiver.Reset();
  m_dataWanted = 0;
  m_data.clear();
  m_finished = false;
}

void SimDevice::ReplyIdentify(SimNanos ready, bool isShort, CommandRecord* record) {
  // Zeroed, so a chip name under the full length is followed by zero bytes.
  uint8_t payload[IDENTIFY_PAYLOAD_MIN] = {};
  const uint32_t flash = m_options.flashSize;
  // Lowest byte first: 1 MiB, 0x00100000, is sent as 00 00 10 00.
  for (int i = 0; i < 4; ++i) payload[FLASH_SIZE_OFFSET + i] = static_cast<uint8_t>(flash >> (8 * i));
  payload[SECTOR_SIZE_OFFSET] = static_cast<uint8_t>(m_options.sectorSize);
  payload[SECTOR_SIZE_OFFSET + 1] = static_cast<uint8_t>(m_options.sectorSize >> 8);
  payload[CHIP_ID_OFFSET] = m_options.chipId;
  for (size_t i = 0; i < m_options.chipName.size() && i < CHIP_NAME_MAX; ++i)
    payload[CHIP_NAME_OFFSET + i] = static_cast<uint8_t>(m_options.chipName[i]);
  const size_t count = isShort ? SHORT_IDENTIFY_PAYLOAD : IDENTIFY_PAYLOAD_MIN;
  uint8_t frame[FRAME_MAX];
  const size_t size = BuildFrame(REPLY_IDENTIFY, payload, count, frame);
  const char* name = isShort ? "identify_short" : "identify";
  QueueReply(name, frame, size, ready);
  record->reply = name;
}

void SimDevice::ReplyStatus(uint8_t status, SimNanos ready, CommandRecord* record) {
  uint8_t code = REPLY_STATUS_02;
  switch (m_options.statusCode) {
    case SimStatusCode::Code02: code = REPLY_STATUS_02; break;
    case SimStatusCode::Code03: code = REPLY_STATUS_03; break;
    case SimStatusCode::Alternate:
      // The count is raised after this choice, so the first status reply uses REPLY_STATUS_03 and
      // the second REPLY_STATUS_02.
      code = (m_statusReplies % 2 == 0) ? REPLY_STATUS_03 : REPLY_STATUS_02;
      break;
  }
  // Raised before the test below, which makes repeatStatus count from 1. The repeated frame does
  // not raise it, but gets a reply record of its own.
  ++m_statusReplies;
  uint8_t frame[FRAME_MAX];
  const size_t size = BuildFrame(code, &status, 1, frame);
  QueueReply(StatusName(status), frame, size, ready);
  // A boot loader (or an adapter) that repeats itself: the same frame again.
  if (m_options.faults.repeatStatus && *m_options.faults.repeatStatus == m_statusReplies)
    QueueReply(StatusName(status), frame, size, ready);
  record->reply = StatusName(status);
}

void SimDevice::QueueReply(const std::string& name, const uint8_t* frame, size_t size,
                           SimNanos ready) {
  std::vector<uint8_t> bytes;
  // Noise that a sound receiver skips: never a sync pair.
  for (uint32_t i = 0; i < m_options.faults.noiseBytes; ++i) {
    // A xorshift generator: the same seed gives the same noise, so runs can be repeated.
    m_noiseSeed ^= m_noiseSeed << 13;
    m_noiseSeed ^= m_noiseSeed >> 17;
    m_noiseSeed ^= m_noiseSeed << 5;
    uint8_t b = static_cast<uint8_t>(m_noiseSeed >> 24);
    if (b == FRAME_SYNC2 && !bytes.empty() && bytes.back() == FRAME_SYNC1) b = 0x00;
    bytes.push_back(b);
  }
  const size_t frameStart = bytes.size();
  bytes.insert(bytes.end(), frame, frame + size);

  m_replies.push_back({name, 0, std::nullopt, std::nullopt});
  const int replyIndex = static_cast<int>(m_replies.size()) - 1;
  // The record was added above, so badChecksumReply counts from 1. Adding 1 changes any byte
  // value, with 0xFF wrapping to 0x00.
  if (m_options.faults.badChecksumReply && *m_options.faults.badChecksumReply == m_replies.size())
    bytes.back() = static_cast<uint8_t>(bytes.back() + 1);

  // Noise is not counted in the half: 4 noise bytes and a frame of 6 put the pause before byte 7,
  // after three bytes of the frame.
  const size_t splitAt = frameStart + size / 2;
  const SimNanos byteTime = ByteTime();
  // Begins no earlier than the end of the previous reply, which keeps m_out in order of due time.
  // NextDue and TakeDue rely on that and look only at the front.
  SimNanos t = std::max(ready, m_txFree);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (m_options.faults.splitMs && i == splitAt)
      t += static_cast<SimNanos>(*m_options.faults.splitMs) * SIM_NS_PER_MS;
    t += byteTime;
    // Only the last byte carries the reply's index, by which TakeDue knows that the whole reply
    // has left; the others carry -1.
    m_out.push_back({t, bytes[i], i + 1 == bytes.size() ? replyIndex : -1});
  }
  m_txFree = t;
  m_replies.back().lastDue = t;
}

std::optional<SimNanos> SimDevice::NextDue() const {
  if (m_out.empty()) return std::nullopt;
  return m_out.front().due;
}

std::vector<uint8_t> SimDevice::TakeDue(SimNanos now) {
  std::vector<uint8_t> bytes;
  while (!m_out.empty() && m_out.front().due <= now) {
    const OutByte& b = m_out.front();
    bytes.push_back(b.value);
    // Records when the caller took the byte, not when it was due. The report's lateness is the
    // difference.
    if (b.lastOfReply >= 0) m_replies[static_cast<size_t>(b.lastOfReply)].left = now;
    m_out.pop_front();
  }
  // Bytes still queued are not counted, so they add nothing to the wire time.
  m_bytesOut += bytes.size();
  return bytes;
}

std::string SimDevice::ReportJson() const {
  // Command and reply times in the report are relative to the first byte received.
  const SimNanos t0 = m_firstByte.value_or(0);
  std::string j = "{\n";
  j += "  \"flash_size\": " + std::to_string(m_options.flashSize) + ",\n";
  j += "  \"sector_size\": " + std::to_string(m_options.sectorSize) + ",\n";
  j += "  \"baud\": " + std::to_string(m_options.baud) + ",\n";
  j += "  \"polls\": " + std::to_string(m_polls) + ",\n";
  j += "  \"finished\": " + std::string(m_finishCount > 0 ? "true" : "false") + ",\n";
  j += "  \"finish_count\": " + std::to_string(m_finishCount) + ",\n";
  j += "  \"boards\": " + std::to_string(m_boards) + ",\n";
  j += "  \"hung_up\": " + std::string(m_hangUpAt ? "true" : "false") + ",\n";
  j += "  \"rejected\": {\"total\": " + std::to_string(RejectedTotal()) +
       ", \"bad_checksum\": " + std::to_string(m_rejected.badChecksum) +
       ", \"bad_length\": " + std::to_string(m_rejected.badLength) +
       ", \"bad_index\": " + std::to_string(m_rejected.badIndex) +
       ", \"malformed\": " + std::to_string(m_rejected.malformed) +
       ", \"unknown_command\": " + std::to_string(m_rejected.unknown) + "},\n";
  j += "  \"bytes_in\": " + std::to_string(m_bytesIn) + ",\n";
  j += "  \"bytes_out\": " + std::to_string(m_bytesOut) + ",\n";
  j += "  \"wire_time_s\": " + Fixed(WireSeconds(), 6) + ",\n";
  j += "  \"device_time_s\": " + Fixed(DeviceSeconds(), 6) + ",\n";

  std::vector<double> turns;
  for (const ReplyRecord& r : m_replies)
    if (r.turnaround) turns.push_back(Ms(*r.turnaround));
  std::sort(turns.begin(), turns.end());
  auto percentile = [&](double p) {
    if (turns.empty()) return std::string("null");
    // Picks the nearest measured value instead of interpolating. With 4 values the median is index
    // 0.5 * 3 + 0.5 = 2, the third smallest.
    size_t i = static_cast<size_t>(p * static_cast<double>(turns.size() - 1) + 0.5);
    return Fixed(turns[std::min(i, turns.size() - 1)]);
  };
  j += "  \"turnaround_ms\": {\"count\": " + std::to_string(turns.size()) +
       ", \"median\": " + percentile(0.5) + ", \"p99\": " + percentile(0.99) +
       ", \"max\": " + (turns.empty() ? std::string("null") : Fixed(turns.back())) + "},\n";

  // How long after its due time each reply's last byte went out: time the
  // line stood idle because the runner woke late, not because of the tool.
  double lateTotal = 0, lateMax = 0;
  for (const ReplyRecord& r : m_replies) {
    // Replies still waiting in the queue have no lateness yet.
    if (!r.left) continue;
    const double late = Ms(*r.left - r.lastDue);
    lateTotal += late;
    lateMax = std::max(lateMax, late);
  }
  j += "  \"delivery_late_ms\": {\"total\": " + Fixed(lateTotal) + ", \"max\": " + Fixed(lateMax) +
       "},\n";

  j += "  \"commands\": [";
  for (size_t i = 0; i < m_commands.size(); ++i) {
    const CommandRecord& c = m_commands[i];
    j += i ? ",\n    " : "\n    ";
    j += "{\"t_ms\": " + Fixed(Ms(c.at - t0)) + ", \"command\": ";
    j += JsonString(c.name);
    // The sector is -1 for commands without one, and also for an erase or program whose payload
    // was malformed.
    if (c.sector >= 0) j += ", \"sector\": " + std::to_string(c.sector);
    j += ", \"reply\": ";
    if (c.reply.empty()) j += "null";
    else j += JsonString(c.reply);
    j += "}";
  }
  j += m_commands.empty() ? "],\n" : "\n  ],\n";

  j += "  \"replies\": [";
  for (size_t i = 0; i < m_replies.size(); ++i) {
    const ReplyRecord& r = m_replies[i];
    j += i ? ",\n    " : "\n    ";
    j += "{\"reply\": ";
    j += JsonString(r.name);
    j += ", \"left_ms\": " + (r.left ? Fixed(Ms(*r.left - t0)) : std::string("null"));
    j += ", \"turnaround_ms\": " + (r.turnaround ? Fixed(Ms(*r.turnaround)) : std::string("null"));
    j += "}";
  }
  j += m_replies.empty() ? "]\n" : "\n  ]\n";
  j += "}\n";
  return j;
}
