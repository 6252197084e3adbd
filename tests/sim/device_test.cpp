// The device model on made-up time: hand-built bytes in, reply bytes and
// their due times out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_receiver.h"
#include "sim/device.h"
#include "support/bytes.h"

namespace {

// Drives the simulated device without waiting: bytes go in through Feed with a made-up time, and
// reply bytes come out of TakeDue once the time passed in reaches their due time. Many tests go
// through Tool, which sends one command, runs its own clock to the end of the reply and decodes
// the bytes with Frames; those that check exact times call the device directly. Writing a sector
// takes an erase, a program command and then the raw sector data, in that order. Every test builds
// its own device, so flash, counters and faults do not carry over.
constexpr SimNanos MS = SIM_NS_PER_MS;
constexpr SimNanos T0 = 1000 * MS;  // any clock value will do

// The sector number goes low byte first: 300 is 0x012C and is sent as 2C 01.
std::vector<uint8_t> Erase(uint16_t sector) {
  return Frame(CMD_ERASE_SECTOR, {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8)});
}
std::vector<uint8_t> Program(uint16_t sector) {
  return Frame(CMD_PROGRAM_SECTOR, {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8)});
}

// Frames a sound receiver finds in bytes.
std::vector<LinkFrame> Frames(const std::vector<uint8_t>& bytes) {
  // Each call starts with a new receiver, so a frame cut across two calls is found in neither;
  // join the bytes first.
  FrameReceiver rx;
  std::vector<LinkFrame> out;
  for (uint8_t b : bytes) {
    LinkFrame f;
    // Asking for a frame after each accepted byte takes a finished one out before the next begins,
    // so several frames in one reply are all kept, in order.
    if (rx.FeedByte(b) == 0 && rx.TakeFrame(&f) == 0) out.push_back(f);
  }
  return out;
}

// A tool that waits for each answer: feeds at the current time, then lets
// the clock run to the end of the reply (or of the device's silence).
struct Tool {
  explicit Tool(const SimOptions& o, std::vector<uint8_t> flash = {}) : dev(o, std::move(flash)) {}

  std::vector<uint8_t> Send(const std::vector<uint8_t>& bytes) {
    dev.Feed(bytes, now);
    std::vector<uint8_t> out;
    // Runs until nothing is pending. A command the device ignores leaves nothing due, so the
    // result is empty and the clock stays where it was.
    while (auto due = dev.NextDue()) {
      // A reply may already be overdue when a test has moved the clock on; the maximum keeps time
      // from running backwards.
      now = std::max(now, *due);
      auto part = dev.TakeDue(now);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  // The status byte of the one status reply to bytes; -1 when none came.
  int Status(const std::vector<uint8_t>& bytes) {
    auto frames = Frames(Send(bytes));
    // Two replies give -1 just as silence does, so a repeated status cannot pass for a normal
    // answer.
    if (frames.size() != 1 || frames[0].length < 1) return -1;
    if (frames[0].command != REPLY_STATUS_02 && frames[0].command != REPLY_STATUS_03) return -1;
    return frames[0].payload[0];
  }
  // Erase, program and data for one sector; the status of the data's reply.
  int Write(uint16_t sector, uint8_t fill) {
    // -1 means that a step before the data was not answered as expected. A program failure is told
    // only in answer to the data, so it comes back as the status itself.
    if (Status(Erase(sector)) != ST_ERASED) return -1;
    return WriteNoErase(sector, fill);
  }
  int WriteNoErase(uint16_t sector, uint8_t fill) {
    if (Status(Program(sector)) != ST_READY_FOR_DATA) return -1;
    // Flash size over sector count is the sector size, 65536 / 64 = 1024 by default. The data goes
    // out bare, with no frame around it, and the device counts the bytes.
    return Status(std::vector<uint8_t>(dev.Flash().size() / dev.SectorCount(), fill));
  }
  // The default size fits the default geometry; a device with other sectors needs its size passed
  // in, or the offset is wrong.
  std::vector<uint8_t> Sector(uint16_t s, uint32_t size = 1024) const {
    auto b = dev.Flash().begin() + static_cast<ptrdiff_t>(s) * size;
    return std::vector<uint8_t>(b, b + size);
  }

  SimDevice dev;
  // Send moves this forward only as far as the last due byte. Tests add to it or set it to place
  // the next command in time.
  SimNanos now = T0;
};

// With no device time and no line speed set, a reply is due at the very moment its command is fed.
SimOptions Fast() {
  SimOptions o;
  o.eraseMs = 0;
  o.programMsPerKib = 0;
  return o;
}

}  // namespace

TEST(SimDevice, AnswersTheWorkedFrames) {
  SimOptions o = Fast();
  o.chipName = "";
  Tool t(o);
  // The length counts the command and its data, and the check byte brings their sum to FF: F0 + 0F
  // here, 03 + 01 + 00 + FB in the erase below. The reply's length 0E is the command plus 13 data
  // bytes.
  EXPECT_EQ(Hex(t.Send(Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F}))),
            "35 40 0E F0 00 00 01 00 00 04 12 00 00 00 00 00 00 F8");
  EXPECT_EQ(Hex(t.Send(Bytes({0x35, 0x40, 0x03, 0x03, 0x01, 0x00, 0xFB}))), "35 40 02 03 02 FA");
  EXPECT_EQ(Hex(t.Send(Bytes({0x35, 0x40, 0x03, 0x02, 0x01, 0x00, 0xFC}))), "35 40 02 02 04 F9");
  EXPECT_EQ(t.Status(std::vector<uint8_t>(1024, 0x00)), ST_SECTOR_DONE);
  // Sector 300 of a 64-sector device: no answer, but counted.
  EXPECT_EQ(Hex(t.Send(Bytes({0x35, 0x40, 0x03, 0x03, 0x2C, 0x01, 0xCF}))), "");
  // The frame itself is sound, 03 + 2C + 01 + CF = FF, so the sector number is the one reason left
  // to refuse it.
  EXPECT_EQ(t.dev.Rejections().badIndex, 1u);
  EXPECT_EQ(t.dev.Polls(), 1u);
}

TEST(SimDevice, IdentifyReplyCarriesTheGeometryAndName) {
  SimOptions o = Fast();
  o.flashSize = 0x48000;
  o.sectorSize = 4096;
  o.chipId = 0x3C;
  o.chipName = "ABCDEF";
  Tool t(o);
  auto frames = Frames(t.Send(Frame(CMD_IDENTIFY)));
  ASSERT_EQ(frames.size(), 1u);
  const LinkFrame& f = frames[0];
  EXPECT_EQ(f.command, REPLY_IDENTIFY);
  ASSERT_EQ(f.length, IDENTIFY_PAYLOAD_MIN);
  EXPECT_EQ(ReadLe32(f.payload), 0x48000u);
  EXPECT_EQ(ReadLe16(f.payload + 4), 4096u);
  EXPECT_EQ(f.payload[6], 0x3C);
  // The name takes bytes 7 to 12 of the payload with no terminator after it, so its length has to
  // be given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload + 7), 6), "ABCDEF");
}

TEST(SimDevice, StatusReplyCodeFollowsTheOption) {
  struct Case {
    SimStatusCode code;
    std::vector<uint8_t> expected;  // codes of three status replies in turn
  } cases[] = {
      {SimStatusCode::Code02, {0x02, 0x02, 0x02}},
      {SimStatusCode::Code03, {0x03, 0x03, 0x03}},
      {SimStatusCode::Alternate, {0x03, 0x02, 0x03}},
  };
  for (const Case& c : cases) {
    SimOptions o = Fast();
    o.statusCode = c.code;
    Tool t(o);
    std::vector<uint8_t> codes;
    // One full sector write gives three status replies: erased, ready for data, sector done. The
    // 1024 bytes count as data only because the program command came just before them.
    for (const auto& cmd : {Erase(0), Program(0), std::vector<uint8_t>(1024, 0x00)}) {
      auto frames = Frames(t.Send(cmd));
      ASSERT_EQ(frames.size(), 1u);
      codes.push_back(frames[0].command);
    }
    EXPECT_EQ(codes, c.expected) << static_cast<int>(c.code);
  }
}

TEST(SimDevice, SessionFromIdentifyToFinish) {
  Tool t(Fast());
  ASSERT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  // Sector data is raw: frames and sync bytes inside it are just data.
  std::vector<uint8_t> data0;
  // Seven is odd, so the pattern runs through all 256 byte values and repeats every 256 bytes; the
  // sync bytes turn up in it by themselves.
  for (int i = 0; i < 1024; ++i) data0.push_back(static_cast<uint8_t>(i * 7));
  auto fake = Frame(CMD_IDENTIFY);
  // A complete identify frame inside the data: if the device parsed it, the poll count checked
  // below would be 3, and the data would fall short.
  std::copy(fake.begin(), fake.end(), data0.begin() + 100);
  ASSERT_EQ(t.Status(Erase(0)), ST_ERASED);
  ASSERT_EQ(t.Status(Program(0)), ST_READY_FOR_DATA);
  ASSERT_EQ(t.Status(data0), ST_SECTOR_DONE);
  EXPECT_EQ(t.Write(5, 0x5A), ST_SECTOR_DONE);
  EXPECT_EQ(t.Send(Frame(CMD_FINISH)), std::vector<uint8_t>{});
  EXPECT_TRUE(t.dev.Finished());

  EXPECT_EQ(t.Sector(0), data0);
  EXPECT_EQ(t.Sector(5), std::vector<uint8_t>(1024, 0x5A));
  // Sectors 1, 4 and 6 lie next to the written ones, and 63 is the last; a write at a wrong offset
  // or of a wrong length would show there.
  for (uint16_t s : {1, 4, 6, 63}) EXPECT_EQ(t.Sector(s), std::vector<uint8_t>(1024, 0xFF)) << s;

  // After the finish it has handed over: silent, but it still keeps count.
  EXPECT_TRUE(t.Send(Frame(CMD_IDENTIFY)).empty());
  EXPECT_TRUE(t.Send(Erase(1)).empty());
  EXPECT_EQ(t.Sector(1), std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(t.dev.Polls(), 2u);

  std::vector<std::string> names;
  // Sector -1 stands for a command that names none, and an empty reply for silence. The two
  // commands sent after the finish are therefore logged, but without an answer.
  for (const auto& c : t.dev.Commands()) names.push_back(c.name + ":" + std::to_string(c.sector) + ":" + c.reply);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "identify:-1:identify", "erase:0:erased", "program:0:ready_for_data",
                       "data:0:sector_done", "erase:5:erased", "program:5:ready_for_data",
                       "data:5:sector_done", "finish:-1:", "identify:-1:", "erase:1:"}));
  // Staying silent after the finish is not a rejection: those frames were well formed.
  EXPECT_EQ(t.dev.RejectedTotal(), 0u);
}

TEST(SimDevice, RebootAfterFinishAnswersPollsAgain) {
  SimOptions o = Fast();
  o.rebootAfterFinish = true;
  Tool t(o);
  t.Send(Frame(CMD_FINISH));
  // The restart clears the finished state, so the count is what still tells that a finish arrived.
  EXPECT_FALSE(t.dev.Finished());
  EXPECT_EQ(t.dev.FinishCount(), 1u);
  EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  EXPECT_EQ(t.Write(2, 0x11), ST_SECTOR_DONE);
}

// A fixture: the finished board answers on, then is away, then a new board
// with the old content sits there.
TEST(SimDevice, SwapAfterFinishBringsANewBoard) {
  SimOptions o = Fast();
  o.swapAwayMs = 1500;
  // The old board answers for 800 ms after the finish, then nothing does for 1500 ms, so the new
  // one is there from 2300 ms on. The steps below probe 10 ms to either side of both edges.
  o.swapStayMs = 800;
  // This is the content a new board comes with. Only sector 0 is given, and it is overwritten on
  // the first board, so the two boards can be told apart.
  Tool t(o, std::vector<uint8_t>(1024, 0x5A));
  ASSERT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  ASSERT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  t.Send(Frame(CMD_FINISH));
  // The finish has no reply, so the clock has not moved since it was sent.
  const SimNanos finished = t.now;
  struct Step {
    SimNanos after;  // since the finish
    bool answers;
  };
  for (const Step& s : {Step{100 * MS, true}, Step{790 * MS, true}, Step{810 * MS, false},
                        Step{2290 * MS, false}}) {
    t.now = finished + s.after;
    EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), s.answers ? 1u : 0u) << s.after / MS << " ms";
  }
  EXPECT_EQ(t.dev.Boards(), 1u);
  // While no board answers, the flash seen is still that of the old one, with the data written to
  // it.
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0x00));
  t.now = finished + 2310 * MS;
  EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  EXPECT_EQ(t.dev.Boards(), 2u);
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0x5A)) << "the new board has its own flash";
  // The finish count outlives the swap, unlike the flash.
  EXPECT_EQ(t.dev.FinishCount(), 1u);
}

TEST(SimDevice, FlashRules) {
  std::vector<uint8_t> initial(65536, 0xFF);
  std::fill_n(initial.begin() + 3 * 1024, 1024, 0xA5);  // sector 3 holds old data
  Tool t(Fast(), initial);

  // Blank from the start: no erase needed.
  EXPECT_EQ(t.WriteNoErase(0, 0x0F), ST_SECTOR_DONE);
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0x0F));
  // Programmed once since its erase: new data is refused and the old stays.
  EXPECT_EQ(t.WriteNoErase(0, 0x00), ST_PROGRAM_FAILED);
  // Going from 0F to 00 would only clear bits, yet it is refused: the rule is one programming per
  // erase, whatever the data.
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0x0F));
  // Old content from before: refused until erased.
  EXPECT_EQ(t.WriteNoErase(3, 0x3C), ST_PROGRAM_FAILED);
  EXPECT_EQ(t.Sector(3), std::vector<uint8_t>(1024, 0xA5));
  EXPECT_EQ(t.Write(3, 0x3C), ST_SECTOR_DONE);
  EXPECT_EQ(t.Sector(3), std::vector<uint8_t>(1024, 0x3C));
  // An erase alone leaves the sector blank.
  EXPECT_EQ(t.Status(Erase(0)), ST_ERASED);
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0xFF));
  // Every sector up to the last one is reachable.
  EXPECT_EQ(t.Write(63, 0x63), ST_SECTOR_DONE);
}

TEST(SimDevice, RejectsBadFramesSilentlyAndRecovers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // A pointer to member lets each row name the counter it must raise. The row with length 0x34
    // stops right after that byte, so the refusal must come without waiting for a body.
    uint32_t SimDevice::Rejected::*counter;
  } cases[] = {
      {"checksum off by one", Bytes({0x35, 0x40, 0x01, 0xF0, 0x10}), &SimDevice::Rejected::badChecksum},
      {"length byte 0", Bytes({0x35, 0x40, 0x00, 0xF0, 0x0F}), &SimDevice::Rejected::badLength},
      {"length byte 0x34", Bytes({0x35, 0x40, 0x34}), &SimDevice::Rejected::badLength},
      {"unknown command", Frame(0x55), &SimDevice::Rejected::unknown},
      {"command byte 0", Frame(0x00), &SimDevice::Rejected::unknown},
      {"erase with one data byte", Frame(CMD_ERASE_SECTOR, {1}), &SimDevice::Rejected::malformed},
      {"finish with data", Frame(CMD_FINISH, {0}), &SimDevice::Rejected::malformed},
      {"erase of sector 64 of 64", Erase(64), &SimDevice::Rejected::badIndex},
      {"program of sector 0xFFFF", Program(0xFFFF), &SimDevice::Rejected::badIndex},
  };
  for (const Case& c : cases) {
    Tool t(Fast());
    EXPECT_TRUE(t.Send(c.bytes).empty()) << c.what;
    EXPECT_EQ(t.dev.Rejections().*c.counter, 1u) << c.what;
    // With the row's own counter at 1, a total of 1 shows that no other counter moved, and that
    // the rest of a bad frame is not counted as a second one.
    EXPECT_EQ(t.dev.RejectedTotal(), 1u) << c.what;
    EXPECT_FALSE(t.dev.Finished()) << c.what;
    // The next good command is answered as usual, not taken as data.
    EXPECT_EQ(t.Status(Erase(2)), ST_ERASED) << c.what;
  }
}

TEST(SimDevice, FaultEraseAndProgramFailAtSector) {
  SimOptions o = Fast();
  o.faults.eraseFailAt = 2;
  o.faults.programFailAt = 4;
  Tool t(o);
  EXPECT_EQ(t.Status(Erase(2)), ST_ERASE_FAILED);
  EXPECT_EQ(t.Status(Erase(2)), ST_ERASE_FAILED);  // a bad sector stays bad
  EXPECT_EQ(t.Write(3, 0x00), ST_SECTOR_DONE);
  EXPECT_EQ(t.Write(4, 0x00), ST_PROGRAM_FAILED);
  // The erase before it worked and none of the refused data was stored, so the sector is left
  // blank.
  EXPECT_EQ(t.Sector(4), std::vector<uint8_t>(1024, 0xFF));
}

TEST(SimDevice, FaultSilentAndIgnoredPolls) {
  SimOptions silent = Fast();
  silent.faults.silent = true;
  Tool s(silent);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Send(Frame(CMD_IDENTIFY)).empty());
  EXPECT_TRUE(s.Send(Erase(0)).empty());
  // Polls counts what was heard, not what was answered; the erase is not among them.
  EXPECT_EQ(s.dev.Polls(), 3u);

  SimOptions late = Fast();
  late.faults.ignorePolls = 3;
  Tool t(late);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Send(Frame(CMD_IDENTIFY)).empty()) << i;
  EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY))).size(), 1u);
  // Three ignored and two answered; the fault uses itself up.
  EXPECT_EQ(t.dev.Polls(), 5u);
}

TEST(SimDevice, FaultShortIdentifyFirst) {
  SimOptions o = Fast();
  o.faults.shortIdentifyFirst = true;
  Tool t(o);
  auto first = Frames(t.Send(Frame(CMD_IDENTIFY)));
  auto second = Frames(t.Send(Frame(CMD_IDENTIFY)));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // One byte less than a full reply. Frames accepted it, so the length and the check byte fit the
  // shortened payload and only the payload length gives it away.
  EXPECT_EQ(first[0].length, 12);
  EXPECT_EQ(second[0].length, 13);
  EXPECT_EQ(ReadLe32(first[0].payload), 65536u);  // short, not garbled
}

TEST(SimDevice, FaultBadChecksumOnTheKthReply) {
  SimOptions o = Fast();
  // Replies of every kind are counted here: identify is the first, so the erase gets the bad one.
  o.faults.badChecksumReply = 2;
  Tool t(o);
  auto r1 = t.Send(Frame(CMD_IDENTIFY));
  auto r2 = t.Send(Erase(0));
  auto r3 = t.Send(Program(0));
  EXPECT_EQ(Frames(r1).size(), 1u);
  ASSERT_EQ(r2.size(), 6u);
  EXPECT_TRUE(Frames(r2).empty());
  // A right sum is FF. The erase is the first status and carries code 03, so this is 03 + 02 + FB
  // = 0x100; the bytes are added as int, and the cast cuts that to 00.
  EXPECT_EQ(static_cast<uint8_t>(r2[4] + r2[3] + r2[5]), 0x00);  // one off the right sum
  EXPECT_EQ(Frames(r3).size(), 1u);
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0xFF));  // the erase itself was done
}

TEST(SimDevice, FaultNoiseBeforeEachReply) {
  SimOptions o = Fast();
  o.faults.noiseBytes = 200;
  Tool t(o);
  std::vector<uint8_t> all;
  for (const auto& cmd : {Frame(CMD_IDENTIFY), Erase(0), Program(0), std::vector<uint8_t>(1024, 1)}) {
    auto out = t.Send(cmd);
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_EQ(all.size(), 4 * 200u + 18 + 3 * 6);
  // All four replies go through one receiver, which has to find its way back after noise that
  // follows a whole frame as well as noise at the start.
  auto frames = Frames(all);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].payload[0], ST_SECTOR_DONE);
}

TEST(SimDevice, FaultSplitReplyComesInTwoParts) {
  SimOptions o = Fast();
  o.faults.splitMs = 7;
  SimDevice dev(o);
  dev.Feed(Frame(CMD_IDENTIFY), T0);
  ASSERT_EQ(dev.NextDue(), T0);
  auto first = dev.TakeDue(T0);
  // The 18 bytes of an identify reply are cut in the middle, 9 and 9, with the second half due 7
  // ms after the first.
  EXPECT_EQ(first.size(), 9u);
  EXPECT_TRUE(dev.TakeDue(T0 + 7 * MS - 1).empty());
  ASSERT_EQ(dev.NextDue(), T0 + 7 * MS);
  auto second = dev.TakeDue(T0 + 7 * MS);
  EXPECT_EQ(second.size(), 9u);
  // The halves are joined before decoding because neither holds a whole frame.
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(Frames(first).size(), 1u);
}

TEST(SimDevice, FaultResetAfterSectorKeepsFlashAndGreets) {
  SimOptions o = Fast();
  // The number is a sector index, not a count: sector 0 goes through and the reset comes with
  // sector 1.
  o.faults.resetAfter = 1;
  Tool t(o);
  EXPECT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  ASSERT_EQ(t.Status(Erase(1)), ST_ERASED);
  ASSERT_EQ(t.Status(Program(1)), ST_READY_FOR_DATA);
  auto frames = Frames(t.Send(std::vector<uint8_t>(1024, 0x11)));
  ASSERT_EQ(frames.size(), 1u);
  // The identify reply takes the place of the sector's status, so the tool never hears that sector
  // 1 was stored, although the flash below shows it was.
  EXPECT_EQ(frames[0].command, REPLY_IDENTIFY);
  EXPECT_EQ(frames[0].length, IDENTIFY_PAYLOAD_MIN);
  EXPECT_EQ(t.Sector(0), std::vector<uint8_t>(1024, 0x00));
  EXPECT_EQ(t.Sector(1), std::vector<uint8_t>(1024, 0x11));
  // The tool starts over from sector 0; this time sector 1 goes through.
  EXPECT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  // The reset happens once; if it came again, this write would get an identify reply and return
  // -1.
  EXPECT_EQ(t.Write(1, 0x11), ST_SECTOR_DONE);
}

TEST(SimDevice, FaultHangUpAfterSector) {
  SimOptions o = Fast();
  o.faults.hangUpAfter = 1;
  Tool t(o);
  EXPECT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  EXPECT_FALSE(t.dev.HangUpAt());
  t.Status(Erase(1));
  t.Status(Program(1));
  // Fed directly, since Send would take the reply at once and leave nothing to compare with the
  // hang-up time.
  t.dev.Feed(std::vector<uint8_t>(1024, 0x22), t.now);
  ASSERT_TRUE(t.dev.HangUpAt());
  // Its last reply goes out first.
  ASSERT_TRUE(t.dev.NextDue());
  EXPECT_LE(*t.dev.NextDue(), *t.dev.HangUpAt());
  // Taking at the hang-up time itself still gives the whole reply; after it the device is silent.
  auto frames = Frames(t.dev.TakeDue(*t.dev.HangUpAt()));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload[0], ST_SECTOR_DONE);
  EXPECT_TRUE(t.Send(Frame(CMD_IDENTIFY)).empty());
}

TEST(SimDevice, FaultRepeatsTheKthStatusReply) {
  SimOptions o = Fast();
  // Unlike the bad checksum, this counts status replies alone: erased is the first, ready for data
  // the second.
  o.faults.repeatStatus = 2;  // ready for data of sector 0
  Tool t(o);
  t.Send(Frame(CMD_IDENTIFY));  // not a status: not counted
  EXPECT_EQ(Frames(t.Send(Erase(0))).size(), 1u);
  auto frames = Frames(t.Send(Program(0)));
  ASSERT_EQ(frames.size(), 2u);
  for (const LinkFrame& f : frames) EXPECT_EQ(f.payload[0], ST_READY_FOR_DATA);
  // Status codes alternate by default, so a newly made second reply would carry the other code.
  // Equal codes show that the first one was sent again.
  EXPECT_EQ(frames[0].command, frames[1].command);  // the same frame again
  EXPECT_EQ(Frames(t.Send(std::vector<uint8_t>(1024, 0x00))).size(), 1u);
}

TEST(SimDevice, FaultStopsReadingAfterReadyForData) {
  SimOptions o = Fast();
  o.faults.stopReadingAt = 1;
  Tool t(o);
  EXPECT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  EXPECT_FALSE(t.dev.StoppedReading());
  ASSERT_EQ(t.Status(Erase(1)), ST_ERASED);
  ASSERT_EQ(t.Status(Program(1)), ST_READY_FOR_DATA);
  EXPECT_TRUE(t.dev.StoppedReading());
  // Nothing it is sent is taken any more.
  EXPECT_TRUE(t.Send(std::vector<uint8_t>(1024, 0x11)).empty());
  EXPECT_TRUE(t.Send(Frame(CMD_IDENTIFY)).empty());
  // The erase was done before the device stopped, so the sector is blank and holds none of the
  // data.
  EXPECT_EQ(t.Sector(1), std::vector<uint8_t>(1024, 0xFF));
}

TEST(SimDevice, FaultsCombine) {
  SimOptions o = Fast();
  o.faults.noiseBytes = 3;
  o.faults.splitMs = 2;
  o.faults.shortIdentifyFirst = true;
  o.faults.ignorePolls = 1;
  o.faults.eraseFailAt = 1;
  Tool t(o);
  EXPECT_TRUE(Frames(t.Send(Frame(CMD_IDENTIFY))).empty());
  // The ignored poll does not use up the short reply: that goes to the first poll answered, here
  // the second one sent.
  auto shortReply = Frames(t.Send(Frame(CMD_IDENTIFY)));
  ASSERT_EQ(shortReply.size(), 1u);
  EXPECT_EQ(shortReply[0].length, 12);
  EXPECT_EQ(Frames(t.Send(Frame(CMD_IDENTIFY)))[0].length, 13);
  EXPECT_EQ(t.Write(0, 0x00), ST_SECTOR_DONE);
  EXPECT_EQ(t.Status(Erase(1)), ST_ERASE_FAILED);
}

// Made-up clock: the exact schedule of wire and device time.
TEST(SimDevice, PacesTheWireAndChargesDeviceTime) {
  SimOptions o;
  o.baud = 115200;
  o.eraseMs = 20;
  o.programMsPerKib = 10;
  SimDevice dev(o);
  // Ten bits for each byte: 10^10 ns / 115200 is 86805.6, so 86806 ns.
  const SimNanos bt = (10'000'000'000 + 115199) / 115200;  // one byte, rounded up

  dev.Feed(Frame(CMD_IDENTIFY), T0);
  ASSERT_TRUE(dev.NextDue());
  // A reply byte is due once it has fully crossed, hence one more byte time after the 5 of the
  // command.
  EXPECT_EQ(*dev.NextDue(), T0 + 5 * bt + bt);  // the command crosses, then the first byte
  // 5 + 17 byte times have passed, so 17 of the 18 reply bytes are across; the last follows at 23.
  EXPECT_EQ(dev.TakeDue(T0 + 5 * bt + 17 * bt).size(), 17u);  // one byte short
  EXPECT_EQ(dev.TakeDue(T0 + 23 * bt).size(), 1u);
  SimNanos t = T0 + 23 * bt;

  // The tool answers 300 us after the last byte left.
  t += 300000;
  dev.Feed(Erase(0), t);
  // The 7 command bytes must be in before the 20 ms of erasing start, and the first reply byte
  // takes one more byte time.
  EXPECT_EQ(*dev.NextDue(), t + 7 * bt + 20 * MS + bt);
  // The turnaround is kept with the earlier reply: the time from its last byte to the next
  // command.
  EXPECT_EQ(dev.Replies()[0].turnaround, 300000);
  t = t + 7 * bt + 20 * MS + 6 * bt;
  EXPECT_EQ(dev.TakeDue(t).size(), 6u);

  dev.Feed(Program(0), t);
  // A program command costs no device time: 7 bytes in, 6 bytes out.
  t = t + 7 * bt + 6 * bt;
  EXPECT_EQ(dev.TakeDue(t).size(), 6u);

  // Sector data handed over faster than the line carries it, in pieces: the
  // device still has it only when the last byte could have crossed.
  std::vector<uint8_t> half(512, 0x00);
  dev.Feed(half, t);
  dev.Feed(half, t + 1 * MS);
  // The first half needs about 44 ms on the wire, so the second, handed over after 1 ms, queues
  // behind it. All 1024 bytes cross back to back, then 10 ms of programming follow for the one
  // KiB.
  const SimNanos done = t + 1024 * bt + 10 * MS;
  EXPECT_EQ(*dev.NextDue(), done + bt);
  EXPECT_TRUE(dev.TakeDue(done + 6 * bt - 1).size() < 6u);
  // One nanosecond early the last byte is still missing, and a reply has no leaving time until all
  // of it is taken.
  EXPECT_EQ(dev.Replies().back().left, std::nullopt);
  dev.TakeDue(done + 6 * bt);

  EXPECT_EQ(dev.BytesIn(), 5u + 7 + 7 + 1024);
  EXPECT_EQ(dev.BytesOut(), 18u + 6 + 6 + 6);
  // The wire time must come from the byte count, 1079 bytes, not from adding up rounded byte
  // times: those would be about 480 ns too long, far beyond the tolerance.
  EXPECT_NEAR(dev.WireSeconds(), (5 + 7 + 7 + 1024 + 18 + 6 + 6 + 6) * 10 / 115200.0, 1e-9);
  EXPECT_NEAR(dev.DeviceSeconds(), 0.030, 1e-9);
}

TEST(SimDevice, BusyDeviceAnswersAfterItsWork) {
  SimOptions o;  // unpaced, default device times
  SimDevice dev(o);
  dev.Feed(Erase(0), T0);
  dev.Feed(Frame(CMD_IDENTIFY), T0 + 5 * MS);  // a poll during the erase
  ASSERT_TRUE(dev.NextDue());
  // The poll at 5 ms has to wait for the erase to end at 20 ms. Both replies are then due together
  // and come out in the order of their commands.
  EXPECT_EQ(*dev.NextDue(), T0 + 20 * MS);
  auto frames = Frames(dev.TakeDue(T0 + 20 * MS));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload[0], ST_ERASED);
  EXPECT_EQ(frames[1].command, REPLY_IDENTIFY);
}

TEST(SimDevice, ReportAccountsForTheSession) {
  SimOptions o = Fast();
  Tool t(o);
  t.Send(Frame(CMD_IDENTIFY));
  // The report counts time from the first command, not from the clock's own zero, so the erase
  // appears at 2.000 ms; the same gap is the identify reply's turnaround.
  t.now += 2 * MS;
  t.Write(7, 0x00);
  t.Send(Frame(0x55));
  t.Send(Frame(CMD_FINISH));
  // Four turnarounds are expected because four replies were each followed by a command: identify,
  // erased, ready for data and sector done. Neither 0x55 nor the finish gets a reply, so they add
  // none.
  const std::string j = t.dev.ReportJson();
  for (const char* part : {
           "\"polls\": 1,",
           "\"finished\": true,",
           "\"rejected\": {\"total\": 1, \"bad_checksum\": 0, \"bad_length\": 0, \"bad_index\": 0, "
           "\"malformed\": 0, \"unknown_command\": 1}",
           "{\"t_ms\": 2.000, \"command\": \"erase\", \"sector\": 7, \"reply\": \"erased\"}",
           "\"command\": \"data\", \"sector\": 7, \"reply\": \"sector_done\"}",
           "\"command\": \"0x55\", \"reply\": null}",
           "\"command\": \"finish\", \"reply\": null}",
           "{\"reply\": \"identify\", \"left_ms\": 0.000, \"turnaround_ms\": 2.000}",
           "\"turnaround_ms\": {\"count\": 4,",
       }) {
    EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
  }
}

// A reply taken after its due time left the line idle; the report says how long.
TEST(SimDevice, ReportCountsRepliesTakenLate) {
  SimDevice dev(Fast());
  dev.Feed(Frame(CMD_IDENTIFY), T0);
  ASSERT_EQ(Frames(dev.TakeDue(T0 + 3 * MS)).size(), 1u);
  dev.Feed(Erase(1), T0 + 4 * MS);
  // Taken at the moment it is due, so it adds nothing: total and maximum both stay at the 3 ms of
  // the first reply.
  ASSERT_EQ(Frames(dev.TakeDue(T0 + 4 * MS)).size(), 1u);
  dev.Feed(Frame(CMD_IDENTIFY), T0 + 5 * MS);  // still waiting at the end: not counted
  const std::string j = dev.ReportJson();
  EXPECT_NE(j.find("\"delivery_late_ms\": {\"total\": 3.000, \"max\": 3.000},"), std::string::npos) << j;
}

TEST(SimDevice, OptionsThatMakeNoDevice) {
  struct Case {
    uint32_t flash, sector;
    std::string name;
    bool ok;
  } cases[] = {
      {65536, 1024, "TWSIM", true},     {1024, 1024, "", true},
      {65536, 0, "", false},            {65536, 65536, "", false},
      {1000, 1024, "", false},          {SIM_FLASH_MAX + 1, 1024, "", false},
      {65536, 1024, "SEVENCH", false},  {65536 * 2, 1, "", false},
  };
  // Sector size and sector number both travel in two bytes: a size of 65536 does not fit, and
  // 131072 sectors of one byte could not all be addressed. The name field holds six characters,
  // and SEVENCH has seven.
  for (const Case& c : cases) {
    SimOptions o;
    o.flashSize = c.flash;
    o.sectorSize = c.sector;
    o.chipName = c.name;
    // An empty result means the options are accepted.
    EXPECT_EQ(CheckSimOptions(o).empty(), c.ok) << c.flash << " " << c.sector << " " << c.name;
  }
}
