// The programming sequence driven by frames delivered to the window, with the
// commands it answers read byte for byte at the far end of the test line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "res/format.h"
#include "res/texts.h"
#include "support/bytes.h"
#include "support/sim_line.h"
#include "support/window_fixture.h"
#include "update/update_events.h"

namespace {

constexpr char kLineName[] = "SEQ-LINE";

// name may hold 0 bytes: every byte of it goes into the name field.
std::vector<uint8_t> IdentifyPayload(uint32_t flash, uint16_t sector, uint8_t id,
                                     const std::string& name, size_t length = 13) {
  std::vector<uint8_t> p(length, 0);
  uint8_t full[20] = {static_cast<uint8_t>(flash), static_cast<uint8_t>(flash >> 8),
                      static_cast<uint8_t>(flash >> 16), static_cast<uint8_t>(flash >> 24),
                      static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8), id};
  std::memcpy(full + 7, name.data(), std::min<size_t>(name.size(), 6));
  std::memcpy(p.data(), full, std::min<size_t>(length, 13));
  return p;
}

class SequenceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_EQ(g_commLink.Open(0x807, kLineName), 0);
    dlg->m_running = 1;  // a run without a reader: frames come from the test
  }
  // What the tool wrote since the last call.
  std::vector<uint8_t> Sent() { return line->TakeSent(); }
  void Status(uint8_t st, uint8_t code = REPLY_STATUS_03) { Deliver(code, {st}); }
  void Identify(uint32_t flash, uint16_t sector) {
    Deliver(REPLY_IDENTIFY, IdentifyPayload(flash, sector, 0x12, "SIM"));
  }

  // A device that never answers: the frames come from the test.
  std::shared_ptr<SimLine> line = SimLine::Create(kLineName, [] {
    SimOptions o;
    o.faults.silent = true;
    return o;
  }());
};

TEST_F(SequenceTest, SendFrameWritesTheWorkedFrames) {
  SetGeometry(0x10000 * 1024u, 1024);  // enough sectors for index 300
  struct Case {
    const char* what;
    std::function<void()> send;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"identify", [&] { dlg->SendFrame(CMD_IDENTIFY, nullptr, 0); }, Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F})},
      {"erase 1", [&] { dlg->SendEraseSector(1); }, Bytes({0x35, 0x40, 0x03, 0x03, 0x01, 0x00, 0xFB})},
      {"program 1", [&] { dlg->SendProgramSector(1); }, Bytes({0x35, 0x40, 0x03, 0x02, 0x01, 0x00, 0xFC})},
      {"erase 300", [&] { dlg->SendEraseSector(300); }, Bytes({0x35, 0x40, 0x03, 0x03, 0x2C, 0x01, 0xCF})},
      {"finish", [&] { dlg->SendFinish(); }, Bytes({0x35, 0x40, 0x01, 0x80, 0x7F})},
      {"index 0x1234", [&] { dlg->SendProgramSector(0x1234); }, Bytes({0x35, 0x40, 0x03, 0x02, 0x34, 0x12, 0xB7})},
      {"poll while waiting", [&] { dlg->m_updateState = UPD_WAIT_DEVICE; dlg->PollDevice(); }, Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F})},
      {"no poll once started", [&] { dlg->m_updateState = UPD_START; dlg->PollDevice(); }, {}},
  };
  for (auto& c : cases) {
    c.send();
    EXPECT_EQ(Hex(Sent()), Hex(c.bytes)) << c.what;
  }
}

TEST_F(SequenceTest, SendFrameRefusals) {
  std::vector<uint8_t> data(45, 0xA5);
  EXPECT_EQ(dlg->SendFrame(0x42, data.data(), 44), 0);
  std::vector<uint8_t> got = Sent();
  ASSERT_EQ(got.size(), 49u);
  EXPECT_EQ(got[2], 0x2D);
  EXPECT_EQ(static_cast<uint8_t>(0x42 + 44 * 0xA5 + got[48]), 0xFF);

  EXPECT_EQ(dlg->SendFrame(0x42, data.data(), 45), -1);
  dlg->m_running = 0;
  EXPECT_EQ(dlg->SendFrame(CMD_IDENTIFY, nullptr, 0), -1);
  dlg->SendFinish();
  EXPECT_TRUE(Sent().empty());

  dlg->m_running = 1;
  SetGeometry(4096, 1024);
  dlg->SendEraseSector(4);  // index == sector count
  dlg->SendProgramSector(4);
  dlg->SendSectorData(4);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SequenceTest, IdentifyReplyTakesTheChipInformation) {
  SetImage({1, 2, 3}, 3);
  std::vector<uint8_t> p = IdentifyPayload(32768, 512, 0x3C, std::string("AB\0CD", 5));
  ASSERT_EQ(std::string(p.begin() + 7, p.begin() + 12), std::string("AB\0CD", 5));
  EXPECT_EQ(Deliver(REPLY_IDENTIFY, p), 0);
  EXPECT_EQ(Text(IDC_STATUS), "获取芯片信息成功. Flash: 32K SectorSize: 512Byte ");
  EXPECT_EQ(Text(IDC_CHIP_INFO), "ID: 3C-AB, Flash: 32KB Sector:512Byte");
  EXPECT_EQ(dlg->m_sectorCount, 64u);
  EXPECT_EQ(g_lastFrame.command, 0);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {0, 0})));

  // Six characters and no terminator: bytes past the name never show.
  dlg->m_updateState = UPD_WAIT_DEVICE;  // a new run
  p = IdentifyPayload(65536, 1024, 0x05, "ABCDEF", 20);
  for (size_t i = 13; i < 20; ++i) p[i] = 'Z';
  Deliver(REPLY_IDENTIFY, p);
  EXPECT_EQ(Text(IDC_CHIP_INFO), "ID: 05-ABCDEF, Flash: 64KB Sector:1024Byte");
}

TEST_F(SequenceTest, UnusableIdentifyRepliesAreIgnored) {
  SetImage({1}, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    const char* status;  // why nothing happens; the short reply says nothing
  } cases[] = {
      {"12 bytes", IdentifyPayload(65536, 1024, 1, "X", 12), "before"},
      {"sector size 0", IdentifyPayload(65536, 0, 1, "X"),
       "不支持的芯片扇区：每个 0 字节，共 0 个（最多 65535 个）"},
      {"more than 65535 sectors", IdentifyPayload(0x01000000, 1, 1, "X"),
       "不支持的芯片扇区：每个 1 字节，共 16777216 个（最多 65535 个）"},
      {"65536 sectors", IdentifyPayload(65536, 1, 1, "X"),
       "不支持的芯片扇区：每个 1 字节，共 65536 个（最多 65535 个）"},
  };
  for (auto& c : cases) {
    dlg->m_updateState = UPD_WAIT_DEVICE;
    dlg->SetStatusText("before");
    EXPECT_EQ(Deliver(REPLY_IDENTIFY, c.payload), 1) << c.what;
    EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE) << c.what;
    EXPECT_EQ(Text(IDC_STATUS), c.status) << c.what;
    EXPECT_EQ(g_lastFrame.command, REPLY_IDENTIFY) << c.what;  // not consumed
  }
  EXPECT_TRUE(Sent().empty());
}

// The replies keep the run polling, so whoever watches must be able to tell
// a device that answers uselessly from one still starting up.
TEST_F(SequenceTest, UnusableGeometriesInARowAreCounted) {
  SetImage({1}, 1);
  const auto tooMany = IdentifyPayload(65536, 1, 1, "X");
  const auto zero = IdentifyPayload(65536, 0, 1, "X");
  EXPECT_EQ(dlg->UnusableIdentifies(), 0u);
  for (uint32_t i = 1; i <= 3; ++i) {
    Deliver(REPLY_IDENTIFY, tooMany);
    EXPECT_EQ(dlg->UnusableIdentifies(), i);
  }
  EXPECT_EQ(dlg->m_unusableFlash, 65536u);
  EXPECT_EQ(dlg->m_unusableSector, 1u);
  Deliver(REPLY_IDENTIFY, IdentifyPayload(65536, 1024, 1, "X", 12));  // too short to tell
  EXPECT_EQ(dlg->UnusableIdentifies(), 3u);
  Deliver(REPLY_IDENTIFY, zero);  // another geometry counts afresh
  EXPECT_EQ(dlg->UnusableIdentifies(), 1u);
  EXPECT_EQ(dlg->m_unusableSector, 0u);
  Identify(65536, 1024);  // a usable one ends the row
  EXPECT_EQ(dlg->UnusableIdentifies(), 0u);
  EXPECT_EQ(dlg->UpdateState(), UPD_START);
}

TEST_F(SequenceTest, OverflowStopsBeforeErasing) {
  struct Case {
    uint32_t length;
    uint32_t dataEnd;  // where non-0xFF data ends
    const char* box;   // nullptr: fits
  } cases[] = {
      {32768, 32768, nullptr},
      {32769, 32769, "数据溢出:  Data(0x8001字节) > Flash(0x8000字节)"},
      // The length fits, but data placed earlier lies beyond the flash.
      {100, 40000, "数据溢出:  Data(0x9C40字节) > Flash(0x8000字节)"},
  };
  for (auto& c : cases) {
    ui.boxes.clear();
    if (!dlg->Running()) {  // the last case's overflow ended its run
      ASSERT_EQ(g_commLink.Open(0x807, kLineName), 0);
      dlg->m_running = 1;
    }
    dlg->m_updateState = UPD_WAIT_DEVICE;  // a new run
    std::vector<uint8_t> img(c.dataEnd, 0x11);
    SetImage(img, c.length);
    Identify(32768, 1024);
    std::vector<uint8_t> sent = Sent();
    if (c.box == nullptr) {
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_EQ(dlg->UpdateState(), UPD_START);
      EXPECT_EQ(Hex(sent), Hex(Frame(CMD_ERASE_SECTOR, {0, 0})));
    } else {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0].text, c.box);
      EXPECT_EQ(ui.boxes[0].type, MB_OK);
      EXPECT_EQ(ui.boxes[0].caption, AfxGetAppName());
      EXPECT_EQ(dlg->UpdateState(), UPD_OVERFLOW);
      EXPECT_TRUE(sent.empty());
      // The run ends by itself, as Close ends it, and the status line says why.
      EXPECT_FALSE(dlg->Running());
      EXPECT_FALSE(g_commLink.IsOpen());
      EXPECT_EQ(Text(IDC_STATUS), c.box);
      EXPECT_EQ(Text(IDC_UPDATE), "Update");
      EXPECT_TRUE(Enabled(IDC_PORT));
      EXPECT_TRUE(Enabled(IDC_LOAD));
    }
  }
}

TEST_F(SequenceTest, WholeUpdateWalksEverySectorWithData) {
  // Sectors 0, 1 and 3 hold data; 2 is blank.
  std::vector<uint8_t> img(4096, 0xFF);
  for (int s : {0, 1, 3})
    for (int i = 0; i < 1024; ++i) img[s * 1024 + i] = static_cast<uint8_t>(s * 31 + i);
  SetImage(img, 4096);
  Identify(65536, 1024);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {0, 0})));
  std::vector<int> positions;
  for (int s : {0, 1, 3}) {
    if (s != 0) {
      EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {static_cast<uint8_t>(s), 0})));
    }
    Status(ST_ERASED, REPLY_STATUS_02);
    EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_PROGRAM_SECTOR, {static_cast<uint8_t>(s), 0})));
    Status(ST_READY_FOR_DATA);
    std::vector<uint8_t> data = Sent();
    ASSERT_EQ(data.size(), 1024u) << s;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), img.begin() + s * 1024)) << s;
    positions.push_back(dlg->m_progress.GetPos());
    char expect[64];
    std::snprintf(expect, sizeof expect, "扇区 %3d 下载OK.", s);
    EXPECT_EQ(Text(IDC_STATUS), expect);
    if (s == 3) dlg->m_startTick = GetTickCount() - 1500;  // truncated to 1 s
    Status(ST_SECTOR_DONE);
  }
  EXPECT_EQ(positions, (std::vector<int>{25, 50, 100}));
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_FINISH, {})));
  EXPECT_EQ(Text(IDC_STATUS), "软件升级成功，用时   1秒。");
  EXPECT_FALSE(dlg->Running());
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_TRUE(Enabled(IDC_PORT));
}

TEST_F(SequenceTest, ProgressOfAShortImageShowsFull) {
  SetImage(std::vector<uint8_t>(1000, 0x00), 1000);
  Identify(65536, 1024);
  Status(ST_ERASED);
  Status(ST_READY_FOR_DATA);
  int lower = 0, upper = 0;
  dlg->m_progress.GetRange(lower, upper);
  EXPECT_EQ(dlg->m_progress.GetPos(), upper) << "the one sector written is the whole image";
}

TEST_F(SequenceTest, DeviceErrorsStopTheRun) {
  struct Case {
    std::vector<uint8_t> statuses;
    const char* text;
  } cases[] = {
      // The device's error, and the sector it refused.
      {{ST_ERASE_FAILED}, "擦除错误：扇区 0"},
      {{ST_ERASED, ST_READY_FOR_DATA, ST_PROGRAM_FAILED}, "编程错误：扇区 0"},
  };
  for (auto& c : cases) {
    if (!g_commLink.IsOpen()) {
      ASSERT_EQ(g_commLink.Open(0x807, kLineName), 0);
    }
    dlg->m_running = 1;
    SetImage(std::vector<uint8_t>(2048, 0), 2048);
    Identify(65536, 1024);
    for (uint8_t st : c.statuses) Status(st);
    Sent();
    EXPECT_EQ(Text(IDC_STATUS), c.text);
    EXPECT_FALSE(dlg->Running());
    EXPECT_FALSE(g_commLink.IsOpen());
  }
}

// Only the device's own status values, in answer to a request of this run,
// take a step: a reply before the identify reply is left over from an aborted
// run, and a value the device never sends names nothing to do.
TEST_F(SequenceTest, StatusRepliesOutsideTheWalkChangeNothing) {
  SetImage(std::vector<uint8_t>(2048, 0), 2048);
  Identify(65536, 1024);
  Sent();
  struct Case {
    uint32_t state;  // where the run is when the reply comes
    uint8_t code;
    uint8_t status;
  } cases[] = {
      {UPD_WAIT_DEVICE, REPLY_STATUS_02, ST_ERASED},
      {UPD_WAIT_DEVICE, REPLY_STATUS_03, ST_ERASE_FAILED},
      {UPD_WAIT_DEVICE, REPLY_STATUS_02, ST_READY_FOR_DATA},
      {UPD_WAIT_DEVICE, REPLY_STATUS_03, ST_SECTOR_DONE},
      {UPD_WAIT_DEVICE, REPLY_STATUS_02, ST_PROGRAM_FAILED},
      {UPD_OVERFLOW, REPLY_STATUS_03, ST_READY_FOR_DATA},
      {ST_SECTOR_DONE, REPLY_STATUS_03, 0},
      {ST_SECTOR_DONE, REPLY_STATUS_02, 1},
      {ST_SECTOR_DONE, REPLY_STATUS_03, 7},
      {ST_SECTOR_DONE, REPLY_STATUS_03, 13},
      {ST_SECTOR_DONE, REPLY_STATUS_02, UPD_START},
      {ST_SECTOR_DONE, REPLY_STATUS_03, UPD_OVERFLOW},
      {ST_SECTOR_DONE, REPLY_STATUS_03, 16},
      {ST_SECTOR_DONE, REPLY_STATUS_02, 255},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << ", status " << int(c.status));
    dlg->m_updateState = c.state;
    dlg->m_currentSector = 0;
    dlg->SetStatusText("before");
    EXPECT_EQ(Deliver(c.code, {c.status}), 0);
    EXPECT_EQ(dlg->UpdateState(), c.state);
    EXPECT_EQ(dlg->m_currentSector, 0);
    EXPECT_EQ(Hex(Sent()), "");
    EXPECT_EQ(Text(IDC_STATUS), "before");
    EXPECT_TRUE(dlg->Running());
    EXPECT_EQ(g_lastFrame.command, 0);  // consumed all the same
  }
  // The walk itself still answers the device.
  dlg->m_updateState = UPD_START;
  Status(ST_ERASED);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_PROGRAM_SECTOR, {0, 0})));
}

// A status counts only as the answer to the command last sent: a repeated or
// stale reply would otherwise move the walk on while the device is still busy,
// leaving a sector unprogrammed or writing the next one out of place.
TEST_F(SequenceTest, AStatusThatAnswersNoCommandInFlightChangesNothing) {
  SetImage(std::vector<uint8_t>(2048, 0x5A), 2048);
  Identify(65536, 1024);
  Sent();
  const std::vector<uint8_t> all = {ST_ERASED, ST_ERASE_FAILED, ST_READY_FOR_DATA, ST_SECTOR_DONE,
                                    ST_PROGRAM_FAILED};
  struct Step {
    const char* sent;           // the command in flight
    std::vector<uint8_t> answers;  // what may answer it
    uint8_t next;               // the answer that moves the walk on
  } steps[] = {
      {"erase 0", {ST_ERASED, ST_ERASE_FAILED}, ST_ERASED},
      {"program 0", {ST_READY_FOR_DATA}, ST_READY_FOR_DATA},
      {"data of 0", {ST_SECTOR_DONE, ST_PROGRAM_FAILED}, ST_SECTOR_DONE},
      {"erase 1", {ST_ERASED, ST_ERASE_FAILED}, ST_ERASED},
  };
  uint32_t unanswered = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sent);
    const uint32_t state = dlg->UpdateState();
    const uint16_t sector = dlg->m_currentSector;
    for (uint8_t st : all) {
      if (std::find(step.answers.begin(), step.answers.end(), st) != step.answers.end()) continue;
      SCOPED_TRACE(::testing::Message() << "status " << int(st));
      Status(st);
      EXPECT_EQ(dlg->UpdateState(), state);
      EXPECT_EQ(dlg->m_currentSector, sector);
      EXPECT_EQ(Hex(Sent()), "");
      EXPECT_TRUE(dlg->Running());
      EXPECT_EQ(dlg->UnansweredReplies(), ++unanswered);
    }
    Status(step.next);
    EXPECT_EQ(dlg->UpdateState(), step.next);
    Sent();
  }
  // Once answered, the same reply again is a repeat.
  Status(ST_ERASED);
  EXPECT_EQ(dlg->UnansweredReplies(), unanswered + 1);
  EXPECT_EQ(Hex(Sent()), "");
  Status(ST_READY_FOR_DATA);
  EXPECT_EQ(Sent(), std::vector<uint8_t>(1024, 0x5A));
}

TEST_F(SequenceTest, FramesWithoutAUsableStepChangeNothing) {
  SetImage(std::vector<uint8_t>(1024, 0), 1024);
  Identify(65536, 1024);
  Status(ST_ERASED);
  Sent();
  Deliver(0x55, {ST_SECTOR_DONE});       // unknown reply
  Deliver(REPLY_STATUS_02, {});           // status without a status byte
  EXPECT_EQ(dlg->UpdateState(), ST_ERASED);
  EXPECT_EQ(dlg->m_currentSector, 0);
  EXPECT_TRUE(Sent().empty());
  // After the run has stopped, a late frame is not acted on.
  dlg->OnBnClickedUpdate();
  dlg->SetStatusText("stopped");
  Status(ST_PROGRAM_FAILED);
  EXPECT_EQ(Text(IDC_STATUS), "stopped");
}

TEST_F(SequenceTest, RestartsAtSectorZeroOnEveryIdentify) {
  SetImage(std::vector<uint8_t>(3072, 0), 3072);
  Identify(65536, 1024);
  Status(ST_ERASED);
  Status(ST_READY_FOR_DATA);
  Status(ST_SECTOR_DONE);
  Sent();
  EXPECT_EQ(dlg->m_currentSector, 1);
  Identify(65536, 1024);
  EXPECT_EQ(dlg->m_currentSector, 0);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {0, 0})));
}

// Every sector of the device is erased; only those with data are programmed,
// and the bar reaches 100 with the last sector, blank or not.
TEST_F(SequenceTest, EraseAllErasesBlankSectorsWithoutProgrammingThem) {
  struct Case {
    const char* what;
    std::vector<int> dataSectors;  // of a 6-sector device
    std::vector<int> positions;
  } cases[] = {
      {"blank sectors between and after", {0, 2}, {16, 33, 50, 66, 83, 100}},
      {"last sector holds data", {1, 5}, {16, 33, 50, 66, 83, 100}},
      {"an image with no data", {}, {16, 33, 50, 66, 83, 100}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img(6 * 1024, 0xFF);
    for (int s : c.dataSectors) std::fill(img.begin() + s * 1024, img.begin() + (s + 1) * 1024, s + 1);
    SetImage(img, 6 * 1024);
    dlg->m_eraseAll = true;
    if (!g_commLink.IsOpen()) {
      ASSERT_EQ(g_commLink.Open(0x807, kLineName), 0);
    }
    dlg->m_running = 1;
    Identify(6 * 1024, 1024);
    std::vector<int> positions;
    for (uint8_t s = 0; s < 6; ++s) {
      EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {s, 0}))) << int(s);
      Status(ST_ERASED);
      const bool data = std::find(c.dataSectors.begin(), c.dataSectors.end(), s) != c.dataSectors.end();
      if (data) {
        EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_PROGRAM_SECTOR, {s, 0}))) << int(s);
        Status(ST_READY_FOR_DATA);
        std::vector<uint8_t> bytes = Sent();
        ASSERT_EQ(bytes.size(), 1024u) << int(s);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), img.begin() + s * 1024)) << int(s);
        positions.push_back(dlg->m_progress.GetPos());
        Status(ST_SECTOR_DONE);
      } else {
        positions.push_back(dlg->m_progress.GetPos());
        if (s < 5) {  // after the last one the success text stands
          EXPECT_EQ(Text(IDC_STATUS), Format("扇区 %3d 擦除OK.", s));
        }
      }
    }
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_FINISH, {})));
    EXPECT_EQ(dlg->m_erasedOnly, 6 - c.dataSectors.size());
    EXPECT_FALSE(dlg->Running());
    EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
  }
}

// Polls that queued up at a busy device are all answered, late: only the
// first answer starts the walk, or sector 0 would be erased and programmed
// twice over, the second program request landing among its bytes.
TEST_F(SequenceTest, IdentifyRepliesToEarlierPollsDoNotStartOver) {
  SetImage(std::vector<uint8_t>(2048, 0x5A), 2048);
  Identify(65536, 1024);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_ERASE_SECTOR, {0, 0})));
  for (int i = 0; i < 3; ++i) Identify(65536, 1024);
  EXPECT_EQ(Hex(Sent()), "");
  EXPECT_EQ(dlg->UpdateState(), UPD_START);
  Status(ST_ERASED);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_PROGRAM_SECTOR, {0, 0})));
}

TEST_F(SequenceTest, NothingToProgramFinishesAtOnce) {
  SetImage({}, 100);  // a file of 0xFF bytes only
  Identify(65536, 1024);
  EXPECT_EQ(Hex(Sent()), Hex(Frame(CMD_FINISH, {})));
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
}

// What the window tells a listener, one line an event, in the order told.
class RecordingObserver : public UpdateObserver {
 public:
  void Identified(uint8_t chipId, const std::string& chipName, uint32_t flashSize,
                  uint32_t sectorSize, uint32_t sectorCount) override {
    Add(Format("identified %02X %s %u %u %u", chipId, chipName.c_str(), flashSize, sectorSize,
               sectorCount));
  }
  void SectorDone(uint32_t sector, int percent) override {
    Add(Format("sector %u %d%%", sector, percent));
  }
  void SectorErasedOnly(uint32_t sector, int percent) override {
    Add(Format("erased only %u %d%%", sector, percent));
  }
  void DeviceError(DeviceErrorKind kind, uint32_t sector) override {
    Add(Format("%s error %u", kind == DeviceErrorKind::Erase ? "erase" : "program", sector));
  }
  void Overflow(uint32_t dataEnd, uint32_t flashSize) override {
    Add(Format("overflow %u > %u", dataEnd, flashSize));
  }
  void UnusableDevice(uint32_t flashSize, uint32_t sectorSize, uint32_t replies) override {
    Add(Format("unusable %u %u x%u", flashSize, sectorSize, replies));
  }
  void Finished(uint32_t seconds) override { Add(Format("finished %u", seconds)); }
  void Stopped() override { Add("stopped"); }
  void PortLost(std::optional<uint32_t> sector) override {
    Add(sector ? Format("port lost at %u", *sector) : std::string("port lost waiting"));
  }
  // The events since the last call.
  std::vector<std::string> Take() { return std::move(m_events); }

 private:
  void Add(std::string event) { m_events.push_back(std::move(event)); }
  std::vector<std::string> m_events;
};

class SequenceEventsTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    dlg->SetObserver(&events);
  }
  void TearDown() override {
    dlg->SetObserver(nullptr);
    SequenceTest::TearDown();
  }
  // A run again on the same line, as Update would start it.
  void Restart() {
    if (!g_commLink.IsOpen()) {
      ASSERT_EQ(g_commLink.Open(0x807, kLineName), 0);
    }
    dlg->m_running = 1;
    dlg->m_updateState = UPD_WAIT_DEVICE;
  }
  // The sector being walked: erased, then programmed unless blank.
  void Walk(bool data) {
    Status(ST_ERASED);
    if (data) {
      Status(ST_READY_FOR_DATA);
      Status(ST_SECTOR_DONE);
    }
  }

  RecordingObserver events;
};

TEST_F(SequenceEventsTest, ARunTellsItsEventsInOrder) {
  using V = std::vector<std::string>;
  // Sectors 0 and 2 of a 4-sector device hold data; with erase all, 1 and 3 are erased only.
  std::vector<uint8_t> img(3 * 1024, 0xFF);
  std::fill(img.begin(), img.begin() + 1024, 0x11);
  std::fill(img.begin() + 2048, img.end(), 0x22);
  SetImage(img, 3 * 1024);
  dlg->m_eraseAll = true;
  Deliver(REPLY_IDENTIFY, IdentifyPayload(4096, 1024, 0x3C, "QN32"));
  for (int s = 0; s < 4; ++s) Walk(s % 2 == 0);
  EXPECT_EQ(events.Take(), (V{"identified 3C QN32 4096 1024 4", "sector 0 25%", "erased only 1 50%",
                             "sector 2 75%", "erased only 3 100%", "finished 0", "stopped"}));

  // Without erase all only sectors with data are told, with the bar of the image.
  Restart();
  dlg->m_eraseAll = false;
  Identify(65536, 1024);
  Walk(true);
  Walk(true);
  EXPECT_EQ(events.Take(), (V{"identified 12 SIM 65536 1024 64", "sector 0 33%", "sector 2 100%",
                             "finished 0", "stopped"}));
}

TEST_F(SequenceEventsTest, EveryWayARunEndsIsTold) {
  using V = std::vector<std::string>;
  const std::vector<uint8_t> img(2048, 0x33);
  struct Case {
    const char* what;
    std::function<void()> run;
    V told;
  } cases[] = {
      {"erase error", [&] { Identify(65536, 1024); Status(ST_ERASE_FAILED); },
       {"identified 12 SIM 65536 1024 64", "erase error 0", "stopped"}},
      {"program error at sector 1",
       [&] { Identify(65536, 1024); Walk(true); Status(ST_ERASED); Status(ST_READY_FOR_DATA);
             Status(ST_PROGRAM_FAILED); },
       {"identified 12 SIM 65536 1024 64", "sector 0 50%", "sector 1 100%", "program error 1", "stopped"}},
      {"port lost in mid-walk",
       [&] { Identify(65536, 1024); Walk(true); dlg->OnPortLost(0, 0); },
       {"identified 12 SIM 65536 1024 64", "sector 0 50%", "port lost at 1", "stopped"}},
      {"port lost before the device answered", [&] { dlg->OnPortLost(0, 0); },
       {"port lost waiting", "stopped"}},
      // The run ends after the box, as Close would end it.
      {"overflow", [&] { Identify(1024, 512); },
       {"identified 12 SIM 1024 512 2", "overflow 2048 > 1024", "stopped"}},
      // Polling goes on; a new geometry counts from one again.
      {"unusable geometries, then Close",
       [&] { Identify(65536, 0); Identify(65536, 0); Identify(65536, 1); dlg->OnBnClickedUpdate(); },
       {"unusable 65536 0 x1", "unusable 65536 0 x2", "unusable 65536 1 x1", "stopped"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    SetImage(img, 2048);
    c.run();
    Sent();
    EXPECT_EQ(events.Take(), c.told);
    EXPECT_FALSE(dlg->Running());
  }
}

}  // namespace
