// tarnwick's command line: the commands and their flags.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "cli/system.h"
#include "res/format.h"
#include "res/resources.h"
#include "res/texts.h"

namespace cli {

namespace {

void AddVersion(CLI::App& app) {
  app.set_version_flag(
      "--version",
      [] {
        std::string v = version::Text();
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
      },
      txt::kCliVersionHelp);
}

// What Load may take on the word of the flags instead of a question.
void AddLoadFlags(CLI::App& cmd, bool& allowNoEof, bool& binary) {
  cmd.add_flag("--allow-no-eof", allowNoEof, txt::kCliOptAllowNoEof);
  cmd.add_flag("--binary", binary, txt::kCliOptBinary);
}

// A number as --serial and its kin take it (decimal, or 0x...), handed to
// CLI11 in decimal.
CLI::Validator NumberValidator(uint64_t least) {
  return CLI::Validator([least](std::string& v) {
    uint64_t n = 0;
    if (!production::ParseNumber(v, &n)) return txt::kSerialBadNumber.Get();
    if (n < least) return txt::kSerialBadStep.Get();
    v = std::to_string(n);
    return "";
  }, "");
}

void AddSerialOptions(CLI::App& cmd, FlashOptions& o) {
  SerialOptions& s = o.serial;
  CLI::Option* serial = cmd.add_option("--serial", s.address, txt::kCliOptSerial)
                            ->transform(NumberValidator(0))
                            ->type_name("ADDR");
  CLI::Option* state = cmd.add_option("--serial-state", s.statePath, txt::kCliOptSerialState)->type_name("PATH");
  serial->needs(state);
  CLI::Option* start = cmd.add_option("--serial-start", s.start, txt::kCliOptSerialStart)
                           ->transform(NumberValidator(0))
                           ->capture_default_str()
                           ->type_name("N");
  CLI::Option* step = cmd.add_option("--serial-step", s.step, txt::kCliOptSerialStep)
                          ->transform(NumberValidator(1))
                          ->capture_default_str()
                          ->type_name("K");
  CLI::Option* format = cmd.add_option_function<std::string>(
                                "--serial-format",
                                [&s](const std::string& v) {
                                  production::ParseSerialFormat(v, &s.layout.format);
                                },
                                txt::kCliOptSerialFormat)
                            ->check(CLI::IsMember({"le", "be", "dec", "hex"}).description(""))
                            ->default_str("le")
                            ->type_name("le|be|dec|hex");
  CLI::Option* bytes = cmd.add_option("--serial-bytes", s.layout.width, txt::kCliOptSerialBytes)
                           ->check(CLI::Range(1u, 20u).description(""))
                           ->capture_default_str()
                           ->type_name("N");
  // Serial settings without --serial would number nothing: refused, not ignored.
  for (CLI::Option* kin : {state, start, step, format, bytes}) kin->needs(serial);
  start->each([&s](const std::string&) { s.startGiven = true; });
  serial->each([&s](const std::string&) { s.enabled = true; });
}

// A CRC-32 as `tarnwick info` prints it: up to 8 hexadecimal digits, 0x allowed.
void AddExpectCrc(CLI::App& cmd, FlashOptions& o) {
  cmd.add_option_function<std::string>(
         "--expect-crc32",
         [&o](const std::string& v) {
           o.expectCrc = true;
           o.expectedCrc = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
         },
         txt::kCliOptExpectCrc32)
      ->check(CLI::Validator(
          [](std::string& v) {
            v = Trim(v);
            const size_t from = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? 2 : 0;
            const bool ok = v.size() > from && v.size() - from <= 8 &&
                            v.find_first_not_of("0123456789abcdefABCDEF", from) == std::string::npos;
            return ok ? std::string() : txt::kCrcBadValue.Get();
          },
          ""))
      ->type_name("HEX");
}

// The flags of a run, the same for flash, station and the station's ports.
void AddRunOptions(CLI::App& cmd, FlashOptions& o) {
  cmd.add_option("FILE", o.file, txt::kCliOptFile)->required();
  cmd.add_option("--baud", o.baud, txt::kCliOptBaud)->capture_default_str()->type_name("N");
  cmd.add_option("--parity", o.parity, txt::kCliOptParity)
      ->capture_default_str()
      ->type_name("none|odd|even");
  cmd.add_option("--stop-bits", o.stopBits, txt::kCliOptStopBits)
      ->capture_default_str()
      ->type_name("1|1.5|2");
  // Blanks around the number are dropped, as the other values' are: " 5" and
  // "5 " are both 5.
  cmd.add_option("--timeout", o.timeoutS, txt::kCliOptTimeout)
      ->transform(CLI::Validator(
          [](std::string& v) {
            v = Trim(v);
            return TimeoutProblem(v);
          },
          "SECONDS"))
      ->capture_default_str()
      ->type_name("SECONDS");
  cmd.add_option("--trace", o.tracePath, txt::kCliOptTrace)->type_name("PATH");
  cmd.add_flag("--erase-all", o.eraseAll, txt::kCliOptEraseAll);
  cmd.add_flag("--quiet", o.quiet, txt::kCliOptQuiet);
  cmd.add_flag("--json", o.json, txt::kCliOptJson);
  AddLoadFlags(cmd, o.allowNoEof, o.binary);
  AddSerialOptions(cmd, o);
  AddExpectCrc(cmd, o);
  cmd.add_flag("--dry-run", o.dryRun, txt::kCliOptDryRun);
}

// --config FILE reads a command's flags from a file through CLI11's own
// config support: keys at the top are the command's flags, a [flash] or
// [station] section only that command's; the firmware is `file`. Flags on
// the command line win. A name ending in .ini is read as INI, any other as TOML.
class CommandConfig : public CLI::Config {
 public:
  explicit CommandConfig(const CLI::App& app) : m_app(app) {}
  std::string to_config(const CLI::App* app, bool defaults, bool write, std::string prefix) const override {
    return m_toml.to_config(app, defaults, write, prefix);
  }
  std::vector<CLI::ConfigItem> from_config(std::istream& in) const override {
    const std::string path = m_app.get_config_ptr()->as<std::string>();
    const bool ini = path.size() >= 4 && CLI::detail::to_lower(path.substr(path.size() - 4)) == ".ini";
    std::vector<CLI::ConfigItem> items = ini ? m_ini.from_config(in) : m_toml.from_config(in);
    const auto used = m_app.get_subcommands();
    const std::string command = used.empty() ? std::string() : used.front()->get_name();
    std::vector<CLI::ConfigItem> out;
    for (CLI::ConfigItem& item : items) {
      if (!item.parents.empty()) {
        // Another command's section, or the opening and closing of this one's.
        if (item.parents.front() != command || item.name == "++" || item.name == "--") continue;
        item.parents.erase(item.parents.begin());
      }
      if (item.name == "file") item.name = "FILE";
      item.parents.insert(item.parents.begin(), command);
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  const CLI::App& m_app;
  CLI::ConfigTOML m_toml;
  CLI::ConfigINI m_ini;
};

// The command's --config hands its file to the program's config option,
// which CLI11 reads once the command line is parsed.
void AddConfig(CLI::App& app, CLI::App& cmd) {
  cmd.add_option_function<std::string>(
         "--config", [&app](const std::string& path) { app.get_config_ptr()->add_result(path); },
         txt::kCliOptConfig)
      ->trigger_on_parse()
      ->configurable(false)
      ->type_name("FILE");
}

void AddGoneAfter(CLI::App& cmd, FlashOptions& o) {
  cmd.add_option("--gone-after", o.goneAfterS, txt::kCliOptGoneAfter)
      ->check(CLI::Validator([](std::string& v) { return TimeoutProblem(v); }, "SECONDS"))
      ->capture_default_str()
      ->type_name("SECONDS");
}

// --port, once or more: one occurrence, one port, so FILE after it stays FILE.
void AddPorts(CLI::App& cmd, std::vector<std::string>& ports, const char* help) {
  cmd.add_option("--port", ports, help)
      ->required()
      ->type_name("PORT")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// A file that is there, or a word written as a path (a folder, an
// extension): a word like neither is a command mistyped.
bool NamesFile(const std::string& word) {
  std::error_code ec;
  return word.find_first_of("/\\.") != std::string::npos ||
         std::filesystem::exists(std::filesystem::u8path(word), ec);
}

}  // namespace

int Main(int argc, char** argv, const std::function<int(const std::string& file)>& openFile,
         const WindowRunner& window) {
  ConsoleSetup console;
  // A trace, a log or an image that meets a size limit is a failed write, told as one.
  IgnoreFileSizeSignal();
  CLI::App app{txt::kCliAbout, "tarnwick"};
  // The flags are the same on every system; a path that starts with '/' is
  // a file name, never a Windows-style flag.
  app.allow_windows_style_options(false);
  AddVersion(app);
  app.require_subcommand(1);
  app.set_config("--config")->group("");
  // A key no flag has is a typo, not something to skip.
  app.allow_config_extras(CLI::config_extras_mode::error);
  app.config_formatter(std::make_shared<CommandConfig>(app));

  ManyOptions flash;
  CLI::App* flashCmd = app.add_subcommand("flash", txt::kCliFlashAbout);
  AddVersion(*flashCmd);
  AddRunOptions(*flashCmd, flash.run);
  AddPorts(*flashCmd, flash.ports, txt::kCliOptPort);
  flashCmd->add_option("--log", flash.logPath, txt::kCliOptLog)->type_name("PATH");
  AddConfig(app, *flashCmd);
  flashCmd->footer(txt::kCliFlashFooter);

  ManyOptions station;
  CLI::App* stationCmd = app.add_subcommand("station", txt::kCliStationAbout);
  AddVersion(*stationCmd);
  AddRunOptions(*stationCmd, station.run);
  AddPorts(*stationCmd, station.ports, txt::kCliOptStationPort);
  stationCmd->add_option("--log", station.logPath, txt::kCliOptLog)->type_name("PATH");
  AddGoneAfter(*stationCmd, station.run);
  stationCmd->add_flag("--window", station.window, txt::kCliOptWindow);
  AddConfig(app, *stationCmd);
  stationCmd->footer(txt::kCliStationFooter);

  // One port of a station, started by the station itself; not in the help.
  FlashOptions stationPort;
  CLI::App* stationPortCmd = app.add_subcommand("station-port", "");
  stationPortCmd->group("");
  AddRunOptions(*stationPortCmd, stationPort);
  stationPortCmd->add_option("--port", stationPort.port)->required();
  AddGoneAfter(*stationPortCmd, stationPort);
  stationPortCmd->add_flag("--board-present", stationPort.boardPresent);

  CLI::App* portsCmd = app.add_subcommand("ports", txt::kCliPortsAbout);
  AddVersion(*portsCmd);

  InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", txt::kCliInfoAbout);
  AddVersion(*infoCmd);
  infoCmd->add_option("FILE", info.file, txt::kCliOptFile)->required();
  infoCmd->add_option("--sector-size", info.sectorSize, txt::kCliOptSectorSize)
      ->check(CLI::Range(1u, 65535u))
      ->capture_default_str()
      ->type_name("N");
  infoCmd->add_option("--flash-size", info.flashSize, txt::kCliOptFlashSize)
      ->check(CLI::Range(uint64_t{1}, uint64_t{0xFFFFFFFFu}))
      ->type_name("N");
  infoCmd->add_option("--image-out", info.imageOut, txt::kCliOptImageOut)
      ->check(CLI::Validator(
          [](std::string& v) { return v.empty() ? txt::kCliImageOutEmpty.Get() : std::string(); },
          "PATH"))
      ->type_name("PATH");
  AddLoadFlags(*infoCmd, info.allowNoEof, info.binary);
  infoCmd->footer(txt::kCliInfoFooter);

  // A word that names no command: say so, rather than that one is missing.
  const auto named = [&](CLI::App* sub) { return sub->check_name(argv[1]); };
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
    // A file alone (`tarnwick FILE`, a file manager's "Open with"): the window opens with it.
    if (argc == 2 && openFile && NamesFile(argv[1])) return openFile(argv[1]);
    std::cerr << Format(txt::kCliUnknownCommand, argv[1]) << "\n";
    return CLI_EXIT_USAGE;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return CLI_EXIT_USAGE;
  }

  // What the flags promise about the file and the serial numbers is checked
  // before any port is opened; a dry run stops after its account.
  if (*flashCmd || *stationCmd) {
    const ManyOptions& many = *flashCmd ? flash : station;
    const char* command = *flashCmd ? "tarnwick flash" : "tarnwick station";
    if (many.run.dryRun) return DryRun(command, many, stdout, stderr);
    const int refused = CheckBeforeRun(command, many.run, stderr);
    if (refused >= 0) return refused;
  }
  if (*flashCmd) {
    // One port without a log is the run it always was, in this process.
    if (flash.ports.size() == 1 && flash.logPath.empty()) {
      flash.run.port = flash.ports.front();
      return Flash(flash.run);
    }
    return FlashMany(flash);
  }
  if (*stationCmd) return Station(station, window);
  if (*stationPortCmd) return StationPort(stationPort);
  if (*portsCmd) return Ports(stdout);
  if (*infoCmd) return Info(info, stdout);
  return CLI_EXIT_USAGE;
}

}  // namespace cli
