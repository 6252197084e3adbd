// Every text the tool shows, in one place (UTF-8).
#pragma once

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

// Serial channel
inline constexpr char kCommOk[] = "串口无误";
inline constexpr char kCommErrOpen[] = "串口被占用或是不存在";
inline constexpr char kCommErrInit[] = "无法初始化串口";
inline constexpr char kCommErrConfig[] = "无法配置串口";
inline constexpr char kCommErrReadEvent[] = "重叠读创建事件对象失败";
inline constexpr char kCommErrWriteEvent[] = "重叠写创建事件对象失败";
inline constexpr char kCommErrClose[] = "串口无法关闭";
inline constexpr char kCommErrUnknown[] = "未知串口错误";

// Window
inline constexpr char kCaptionPrefix[] = "Tarnwick v1.0 ";
inline constexpr char kContactAddress[] = "support@tarnwick.example";
inline constexpr char kAboutMenu[] = "关于 Quillon(&A)...";
inline constexpr char kAboutCaption[] = "关于 Quillon";
inline constexpr char kAboutVersion[] = "Quillon 1.0 版";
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
    "tarnwick: this build has no window (configured with TARNWICK_GUI=OFF).\n";

}  // namespace txt
