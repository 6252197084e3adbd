// What a run's flags promise about the file and the serial numbers, checked
// before any port is opened.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_window.h"
#include "production/serial_state.h"
#include "production/state_lock.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"
#include "res/format.h"
#include "res/texts.h"

namespace cli {

namespace {

// Why the serial flags do not go together (the width for the format); empty
// when they do.
std::string SerialOptionsProblem(const SerialOptions& serial) {
  const production::SerialLayout& layout = serial.layout;
  const unsigned max = production::MaxSerialWidth(layout.format);
  // Both ends are allowed: with a maximum of 10, widths 1 to 10 pass, 0 and 11 are refused.
  // LoadAndCheck asks this first, so the layout handed to PlacementProblem and MaxSerial later has
  // a width its format can hold.
  if (layout.width < 1 || layout.width > max)
    return Format(txt::kSerialBadWidth, layout.width, production::SerialFormatName(layout.format), max);
  return std::string();
}

// The text is an argument and not the format string, so a percent sign in a path prints as it is.
void Say(std::FILE* to, const char* command, const std::string& text) {
  std::fprintf(to, "%s: %s\n", command, text.c_str());
  std::fflush(to);
}

// The checks of CheckBeforeRun, on a window that has the file loaded; facts
// for a dry run's account when said is given.
int CheckLoaded(const char* command, const FlashOptions& o, CQuillonDlg& dlg, std::FILE* err,
                std::vector<std::string>* said) {
  const auto fail = [&](int code, const std::string& why) {
    Say(err, command, why);
    return code;
  };
  const uint8_t* image = dlg.m_imageData;
  // What `tarnwick info` names: offset 0 to the end of the highest data.
  const uint32_t span = ImageSpan(image, dlg.m_imageLength);
  // The checksum covers the span alone, not the rest of the buffer. It is computed even when none
  // is expected, because a dry run reports it.
  const uint32_t crc = Crc32(image, span);
  if (o.expectCrc && crc != o.expectedCrc)
    return fail(CLI_EXIT_FILE, Format(txt::kCrcMismatch, o.file.c_str(), crc, o.expectedCrc));
  if (said != nullptr) said->push_back(Format(txt::kDryRunFile, o.file.c_str(), span, crc));

  if (o.serial.enabled) {
    const SerialOptions& s = o.serial;
    const std::string placement =
        production::PlacementProblem(image, IMAGE_BUFFER_SIZE, s.address, s.layout.width);
    if (!placement.empty()) return fail(CLI_EXIT_USAGE, placement);
    // Only a look: the run makes the state when it takes the first number.
    production::SerialState state;
    std::string why;
    if (!state.Open(s.statePath, s.start, s.step, &why, false)) return fail(CLI_EXIT_USAGE, why);
    const unsigned long long next = state.Next();
    // The largest number the layout holds still passes: where MaxSerial gives 9999, a next number
    // of 9999 goes through and 10000 is refused.
    if (next > production::MaxSerial(s.layout))
      return fail(CLI_EXIT_USAGE, Format(txt::kSerialTooWide, s.statePath.c_str(), next,
                                         s.layout.width, production::SerialFormatName(s.layout.format)));
    if (s.startGiven) {
      const std::string note = state.StartIgnored(s.start);
      if (!note.empty()) Say(err, command, note);
    }
    if (said != nullptr)
      said->push_back(Format(txt::kDryRunSerial, next, static_cast<unsigned long long>(s.step),
                             production::SerialFormatName(s.layout.format), s.layout.width,
                             static_cast<unsigned long long>(s.address), s.statePath.c_str(),
                             state.Existed() ? "" : txt::kDryRunSerialMade.Get()));
  }
  // Minus one means no objection. DryRun tells it from a refusal by its sign, so the exit codes
  // returned above must not be negative.
  return -1;
}

int LoadAndCheck(const char* command, const FlashOptions& o, CliBackend& backend, CliWindow& window,
                 std::FILE* err, std::vector<std::string>* said) {
  // The flags come first because they need neither window nor file: a bad width is reported even
  // when the file could not be loaded.
  if (o.serial.enabled) {
    const std::string problem = SerialOptionsProblem(o.serial);
    if (!problem.empty()) {
      Say(err, command, problem);
      return CLI_EXIT_USAGE;
    }
  }
  if (!window.Created()) {
    Say(err, command, txt::kCliNoWindow.Get());
    return CLI_EXIT_USAGE;
  }
  const std::string loadProblem = LoadForCommand(window.Dlg(), backend, o.file, o.allowNoEof, o.binary);
  if (!loadProblem.empty()) {
    Say(err, command, loadProblem);
    return CLI_EXIT_FILE;
  }
  return CheckLoaded(command, o, window.Dlg(), err, said);
}

}  // namespace

int CheckBeforeRun(const char* command, const FlashOptions& o, std::FILE* err) {
  // Without an expected checksum or serial numbers the file is not loaded here, so a problem with
  // it does not show at this point.
  if (!o.expectCrc && !o.serial.enabled) return -1;
  // Declared before the window that is built on it, so it is destroyed after it.
  CliBackend backend;
  CliWindow window(backend);
  return LoadAndCheck(command, o, backend, window, err, nullptr);
}

int DryRun(const char* command, const ManyOptions& many, std::FILE* out, std::FILE* err) {
  const FlashOptions& o = many.run;
  CliBackend backend;
  CliWindow window(backend);
  std::vector<std::string> said;
  // The facts wait in said until the end: a refusal here, in the line settings or for a doubled
  // port prints nothing to out.
  const int refused = LoadAndCheck(command, o, backend, window, err, &said);
  if (refused >= 0) return refused;
  CQuillonDlg& dlg = window.Dlg();

  // The line settings as a run would choose them.
  std::string error;
  // The choices go through the dialog's lists and are read back from their selections, so this
  // must come before LineSettingsOfChoices.
  if (!ChooseLineLists(dlg, o.baud, o.parity, o.stopBits, &error)) {
    Say(err, command, error);
    return CLI_EXIT_USAGE;
  }
  const LineSettings settings = LineSettingsOfChoices(
      dlg.m_baudCombo.GetCurSel(), dlg.m_parityCombo.GetCurSel(), dlg.m_stopBitsCombo.GetCurSel());
  // The loop below closes each port before it opens the next, so it would not notice one port
  // named twice.
  const std::string twice = PortGivenTwice(many.ports);
  if (!twice.empty()) {
    Say(err, command, Format(txt::kCliPortTwice, twice.c_str()));
    return CLI_EXIT_USAGE;
  }

  // From here on a problem is noted rather than returned, so one dry run covers the log and every
  // port. The first code stays: a bad log path and a busy port together return CLI_EXIT_USAGE.
  int rc = -1;
  if (!many.logPath.empty()) {
    std::string why;
    const production::PathKind kind = production::KindOfPath(many.logPath, &why);
    // A log file that does not exist yet is accepted as long as its folder does; nothing is
    // created here.
    const bool noFolder = kind == production::PathKind::Missing && !production::FolderExists(many.logPath);
    if (kind == production::PathKind::Other || kind == production::PathKind::Unknown || noFolder) {
      Say(err, command, Format(txt::kCliCannotWrite, "--log", many.logPath.c_str(),
                               noFolder ? txt::kSerialStateNoFolder.Get()
                               : kind == production::PathKind::Other ? txt::kCliNotRegularFile.Get()
                                                                     : why.c_str()));
      rc = CLI_EXIT_USAGE;
    } else {
      said.push_back(Format(txt::kDryRunLog, many.logPath.c_str()));
    }
  }
  // Opened and closed again: present and free, and nothing written.
  const std::string lineText =
      Format(txt::kCliLineSettings, o.baud.c_str(), o.parity.c_str(), o.stopBits.c_str());
  for (const std::string& given : many.ports) {
    const std::string port = ResolvePort(given);
    CCommLink link;
    if (link.Open(settings, port.c_str()) == 0) {
      link.Close();
      said.push_back(Format(txt::kDryRunPort, port.c_str(), lineText.c_str()));
    } else {
      Say(err, command, PortProblem(port, link.LastError(), link.LastFault(), link.SystemErrorText(), lineText));
      if (rc < 0) rc = CLI_EXIT_PORT;
    }
  }
  // The facts that held are printed even after a refusal, with the verdict as the last line.
  for (const std::string& line : said) std::fprintf(out, "%s\n", line.c_str());
  std::fprintf(out, "%s\n", (rc < 0 ? txt::kDryRunOk : txt::kDryRunRefused).Get());
  std::fflush(out);
  return rc < 0 ? 0 : rc;
}

}  // namespace cli
