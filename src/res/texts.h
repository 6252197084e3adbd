// Every text the tool shows, in one place (UTF-8).
#pragma once

#include "res/version.h"

namespace txt {

// Update control
inline constexpr char kChipInfoOk[] = "获取芯片信息成功. Flash: %dK SectorSize: %dByte ";
inline constexpr char kChipInfoLine[] = "ID: %02X-%s, Flash:%3dKB Sector:%3dByte";
inline constexpr char kOverflow[] = "数据溢出:  Data(0x%X字节) > Flash(0x%X字节)";
inline constexpr char kSectorOk[] = "扇区 %3d 下载OK.";
inline constexpr char kSuccess[] = "软件升级成功，用时%4d秒。";
inline constexpr char kEraseError[] = "擦除错误";
inline constexpr char kProgramError[] = "编程错误";
inline constexpr char kNoFile[] = "尚未添加文件！";
inline constexpr char kBlanks[] = "                ";
inline constexpr char kStarting[] = "开始自动复位下位机！重写.....";
inline constexpr char kCaptionUpdate[] = "Update";
inline constexpr char kCaptionClose[] = "Close";
inline constexpr char kReaderFailed[] = "无法启动串口读取线程";
inline constexpr char kUnusableGeometry[] = "芯片扇区参数无法支持：扇区 %u 字节，共 %u 个扇区（最多 %u 个）";
inline constexpr char kSectorErased[] = "扇区 %3d 擦除OK.";
inline constexpr char kPortLost[] = "串口已断开，升级中止！";

// Load command and Intel HEX reader
inline constexpr char kLoadTitle[] = "加载文件";
inline constexpr char kLoadFilter[] = "Intel-Hex (*.hex)|*.hex|binary (*.bin)|*.bin||";
inline constexpr char kLoadInitialName[] = "*.hex";
inline constexpr char kLoadDefExt[] = "*";
inline constexpr char kNotHexFile[] = "文件格式错误，不是Hex类型文件！";
inline constexpr char kNoFilePath[] = "无文件！";
inline constexpr char kHexFormatError[] = "Intel-Hex File Type Error!\n\nFile Name  :  %s \nLine Number:  %08d";
inline constexpr char kHexAddressError[] = "Intel-Hex File Address Error!\n\nFile Name  :  %s \nLine Number:  %08d";
inline constexpr char kLoadRefusedInRun[] = "升级进行中，不能加载文件！";
inline constexpr char kBinaryTooLong[] = "文件太大，超过256KB！\n\nFile Name  :  %s \nFile Size  :  %llu Byte > 262144 Byte";

// Framework file errors
inline constexpr char kFileNotFound[] = "没有找到 %1。";
inline constexpr char kFileGenericError[] = "访问 %1 时发生未知错误。";
inline constexpr char kFileAccessDenied[] = "拒绝访问 %1。";
inline constexpr char kFileNotRegular[] = "%1 不是普通文件。";

// Serial channel
inline constexpr char kCommOk[] = "串口无误";
inline constexpr char kCommErrOpen[] = "串口被占用或是不存在";
inline constexpr char kCommErrInit[] = "无法初始化串口";
inline constexpr char kCommErrConfig[] = "无法配置串口";
inline constexpr char kCommErrReadEvent[] = "重叠读创建事件对象失败";
inline constexpr char kCommErrWriteEvent[] = "重叠写创建事件对象失败";
inline constexpr char kCommErrClose[] = "串口无法关闭";
inline constexpr char kCommErrUnknown[] = "未知串口错误";
inline constexpr char kCommWin32NotBuilt[] = "the Windows serial channel is not built yet";

// Window
inline constexpr char kCaptionPrefix[] = "Tarnwick v" TARNWICK_VERSION_SHORT " ";
inline constexpr char kContactAddress[] = "support@tarnwick.example";
inline constexpr char kAboutMenu[] = "关于 Quillon(&A)...";
inline constexpr char kAboutCaption[] = "关于 Quillon";
inline constexpr char kAboutVersion[] = "Quillon " TARNWICK_VERSION_SHORT " 版";
inline constexpr char kAboutNotice[] = "Tarnwick 串口固件升级工具";
inline constexpr char kAboutOk[] = "确定";

// Program start
inline constexpr char kUsage[] =
    "Usage: tarnwick             opens the window\n"
    "       tarnwick --version   prints the version\n";
inline constexpr char kNoDisplay[] =
    "tarnwick: no display to open the window on: DISPLAY and WAYLAND_DISPLAY are not set,\n"
    "or the X server they name does not answer. Run it in a desktop session (or under xvfb-run).\n";
inline constexpr char kUnknownArgument[] = "tarnwick: unknown argument: ";
inline constexpr char kNoWindowInBuild[] =
    "tarnwick: this build has no window (configured with TARNWICK_GUI=off).\n";

// Command line (tarnwick flash | ports | info)
inline constexpr char kCliAbout[] =
    "Writes firmware into a device through its serial boot loader.\n"
    "Without arguments tarnwick opens the window; with a command it runs without one.";
inline constexpr char kCliFlashAbout[] =
    "Loads FILE as the window's Load does (Intel HEX when its name ends in .hex, else binary), "
    "opens PORT with the line settings and writes every non-blank sector, as the window's Update does.";
inline constexpr char kCliPortsAbout[] = "Lists the serial ports the window would offer, one a line, in its order.";
inline constexpr char kCliInfoAbout[] =
    "Loads FILE as the window's Load does and describes the image it gives: length, end of the "
    "data, the sectors that would be programmed, whether it fits, CRC-32.";
inline constexpr char kCliOptFile[] = "Firmware file: Intel HEX (name ends in .hex, any case) or binary";
inline constexpr char kCliOptPort[] =
    "Serial port: a device path or a link to one (/dev/serial/by-id/...); see tarnwick ports. "
    "Repeat it to update several ports at once";
inline constexpr char kCliOptBaud[] = "Baud rate, one of the window's list (1200 ... 115200)";
inline constexpr char kCliOptParity[] = "Parity: none, odd or even";
inline constexpr char kCliOptStopBits[] = "Stop bits: 1, 1.5 or 2";
inline constexpr char kCliOptTimeout[] =
    "Longest the device may stay silent, in seconds: before its identify reply and between replies";
inline constexpr char kCliOptTrace[] =
    "Write every byte both ways to this file: ms since start, direction (> to the device, < from it), hex";
inline constexpr char kCliOptEraseAll[] =
    "Also erase every sector of the device that the image leaves blank (erased, not programmed), "
    "so that nothing of the old firmware remains";
inline constexpr char kCliOptQuiet[] = "Print only errors";
inline constexpr char kCliOptJson[] =
    "One JSON object a line on stdout per event: identify, each sector, the end (stderr keeps only errors)";
inline constexpr char kCliOptSectorSize[] = "Sector size in bytes (1 to 65535)";
inline constexpr char kCliOptFlashSize[] = "Flash size in bytes: say whether the image fits";
inline constexpr char kCliOptImageOut[] =
    "Write the image from offset 0 to the end of its highest data to this file (HEX to binary)";
inline constexpr char kCliVersionHelp[] = "Print the version and exit";
inline constexpr char kCliFlashFooter[] =
    "Exit codes:\n"
    "  0  updated\n"
    "  1  the device reported an erase or programming error, or a sector geometry tarnwick cannot serve\n"
    "  2  usage: a flag or its value is wrong\n"
    "  3  the port could not be opened (busy, missing, permission denied, settings refused),\n"
    "     or it was lost during the run (hung up, unplugged)\n"
    "  4  the file could not be loaded\n"
    "  5  the image does not fit the device's flash\n"
    "  6  no answer from the device within --timeout\n"
    "  130  interrupted (Ctrl-C)";
inline constexpr char kCliInfoFooter[] =
    "Exit codes: 0 described; 2 usage; 4 the file could not be loaded; "
    "5 the image does not fit --flash-size.";

inline constexpr char kCliUnknownCommand[] =
    "tarnwick: %s: no such command; the commands are flash, ports and info (tarnwick --help)";
inline constexpr char kCliNotOffered[] = "%s %s: not in the window's list; choose one of: %s";
inline constexpr char kCliTooManySectors[] =
    "--sector-size %u: %u sectors in %u bytes; the device can have at most 65535";
inline constexpr char kCliCannotWrite[] = "%s %s: cannot write: %s";
inline constexpr char kCliLoadFailed[] = "%s: the file could not be loaded: %s";
inline constexpr char kCliLoadRefused[] = "%s: the file could not be loaded: refused as the window's Load refuses it (above)";
inline constexpr char kCliNoData[] = "%s: the file holds no data";
inline constexpr char kCliLoadDenied[] = "%s: the file could not be loaded: permission denied";
inline constexpr char kCliLoadNotRegular[] = "%s: the file could not be loaded: not a regular file";
inline constexpr char kCliPortBusy[] = "--port %s: the port is busy: another program has it open";
inline constexpr char kCliPortMissing[] = "--port %s: no such port (tarnwick ports lists the ports found)";
inline constexpr char kCliPortDenied[] =
    "--port %s: permission denied. Serial ports belong to the dialout group: "
    "sudo usermod -aG dialout $USER, then log out and in again";
inline constexpr char kCliPortNameLong[] = "--port %s: the device name is longer than 19 characters";
inline constexpr char kCliPortNotSerial[] = "--port %s: not a serial port";
inline constexpr char kCliPortSettings[] =
    "--port %s: the port refused the line settings (%s)";
inline constexpr char kCliPortOther[] = "--port %s: %s";
inline constexpr char kCliWaiting[] = "waiting for the device on %s (%s baud) ...";
inline constexpr char kCliWaitingFor[] = "waiting for the device on %s (%s baud) ... %d s";
inline constexpr char kCliDevice[] = "device: %s";
inline constexpr char kCliSectorLine[] = "%3d%%  sector %3u (%u of %u)  %s  %s left";
inline constexpr char kCliUpdated[] = "updated %u sectors (%u bytes) in %.1f s";
inline constexpr char kCliEraseFailed[] = "%s: the device could not erase sector %u";
inline constexpr char kCliProgramFailed[] = "%s: the device could not program sector %u";
inline constexpr char kCliNoIdentify[] =
    "no answer from the device on %s within %g s (--timeout): the run is closed";
inline constexpr char kCliStoppedAnswering[] =
    "the device on %s stopped answering for %g s (--timeout) at sector %u: the run is closed";
inline constexpr char kCliOverflowClosed[] = "the image does not fit the device's flash: the run is closed";
inline constexpr char kCliInterrupted[] = "interrupted: the run is closed";
inline constexpr char kCliBadTimeout[] = "%s is not a finite number of seconds above 0 (at most %g)";
inline constexpr char kCliUnusableDevice[] =
    "the device reports a sector geometry this tool cannot serve: sector size %u bytes, %u sectors "
    "(flash %u bytes); the sector size must be at least 1 byte and there may be at most %u sectors: "
    "the run is closed";
inline constexpr char kCliNoisyLine[] =
    "; broken frames from the device: %u (%u with a bad checksum, %u with a broken layout): "
    "the line is noisy: check the cable, the baud rate and the ground";
inline constexpr char kCliErasedLine[] = "%3d%%  sector %3u erased (blank in the image)";
inline constexpr char kCliUpdatedErasedOnly[] =
    "updated %u sectors (%u bytes) and erased %u sectors the image leaves blank, in %.1f s";
inline constexpr char kCliTraceFailed[] =
    "--trace %s: writing failed: %s; the update goes on, the trace ends here";
inline constexpr char kCliTraceIncomplete[] = "--trace %s: the trace is incomplete: writing failed: %s";
inline constexpr char kCliPortLost[] =
    "--port %s: the port was lost (hung up or unplugged) at sector %u: the run is closed";
inline constexpr char kCliPortLostWaiting[] =
    "--port %s: the port was lost (hung up or unplugged) before the device answered: the run is closed";
// Many ports at once and the station
inline constexpr char kCliStationAbout[] =
    "A production station: on every PORT, over and over until Ctrl-C, waits for a board, writes "
    "FILE into it as tarnwick flash does, shows and records the result, and waits until the board "
    "is taken out before taking the next one.";
inline constexpr char kCliOptStationPort[] =
    "Serial port of a fixture (repeat the flag for each): a device path or a link to one";
inline constexpr char kCliOptLog[] =
    "Append one JSON line per board to this file (written whole and flushed to disk at once)";
inline constexpr char kCliStationFooter[] =
    "Exit codes:\n"
    "  130  stopped with Ctrl-C (every run is closed first)\n"
    "  2  usage: a flag or its value is wrong, a port given twice, a --log that cannot be opened\n"
    "  4  the file could not be loaded";
inline constexpr char kCliPortTwice[] = "--port %s: given twice";
inline constexpr char kCliLogFailed[] = "--log %s: the record of a board could not be written: %s";
inline constexpr char kCliChildFailed[] = "the run could not be started: %s";
inline constexpr char kCliChildNoReport[] = "the run ended with exit code %d without a word of why%s";
inline constexpr char kCliPortSays[] = "%s: %s";
inline constexpr char kCliStateStarting[] = "starting";
inline constexpr char kCliStateWaitingDevice[] = "waiting for the device";
inline constexpr char kCliStateWaitingBoard[] = "waiting for a board";
inline constexpr char kCliStateFlashing[] = "flashing";
inline constexpr char kCliStatePassed[] = "passed";
inline constexpr char kCliStateFailed[] = "failed: %s";
inline constexpr char kCliStateRemove[] = "%s; remove the board";
inline constexpr char kCliStateRemoved[] = "board removed";
inline constexpr char kCliStateUnavailable[] = "port unavailable: %s";
inline constexpr char kCliStationTotals[] = "passed %u   failed %u   %.0f boards per hour";
inline constexpr char kCliTableHead[] = "%-*s  %-8s  %-15s  %7s  %7s";
inline constexpr char kCliTableRow[] = "%-*s  %-8s  %-15s  %7u  %7.1f";
inline constexpr char kCliStationHead[] = "%-*s  %-8s  %6s  %6s  %s";
inline constexpr char kCliStationRow[] = "%-*s  %-8s  %6u  %6u  %s";
inline constexpr char kCliProgressRow[] = "%-*s  %-8s  %3d%%  %12s  %s";

inline constexpr char kCliInfoFile[] = "file: %s";
inline constexpr char kCliInfoHex[] = "type: Intel HEX";
inline constexpr char kCliInfoBinary[] = "type: binary";
inline constexpr char kCliInfoLength[] = "length: %u (0x%X)";
inline constexpr char kCliInfoDataEnd[] = "data end: %u (0x%X)";
inline constexpr char kCliInfoSectors[] = "non-blank sectors: %u of %u (%u bytes each): %s";
inline constexpr char kCliInfoFits[] = "fits: yes (flash %u bytes)";
inline constexpr char kCliInfoNoFit[] = "fits: no: data up to 0x%X > flash 0x%X";
inline constexpr char kCliInfoCrc[] = "crc32: 0x%08X (offsets 0x0 to 0x%X, %u bytes)";

// What the window shows during a run, read at run time: a language (or a
// test) puts its own column in. Nothing may decide anything by these texts.
struct WindowTexts {
  const char* chipInfoOk;
  const char* chipInfoLine;
  const char* overflow;
  const char* sectorOk;
  const char* sectorErased;
  const char* success;
  const char* eraseError;
  const char* programError;
  const char* unusableGeometry;
  const char* noFile;
  const char* starting;
  const char* readerFailed;
  const char* portLost;
};

// The built-in column: the texts above.
const WindowTexts& DefaultTexts();
// The column in use; on the window's thread only.
const WindowTexts& Texts();
// Takes another column (its strings must outlive their use).
void SetTexts(const WindowTexts& texts);

}  // namespace txt
