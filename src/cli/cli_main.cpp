// tarnwick's command line: the commands and their flags.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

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

}  // namespace

int Main(int argc, char** argv) {
  ConsoleSetup console;
  CLI::App app{txt::kCliAbout, "tarnwick"};
  // The flags are the same on every system; a path that starts with '/' is
  // a file name, never a Windows-style flag.
  app.allow_windows_style_options(false);
  AddVersion(app);
  app.require_subcommand(1);

  FlashOptions flash;
  CLI::App* flashCmd = app.add_subcommand("flash", txt::kCliFlashAbout);
  AddVersion(*flashCmd);
  flashCmd->add_option("FILE", flash.file, txt::kCliOptFile)->required();
  flashCmd->add_option("--port", flash.port, txt::kCliOptPort)->required()->type_name("PORT");
  flashCmd->add_option("--baud", flash.baud, txt::kCliOptBaud)->capture_default_str()->type_name("N");
  flashCmd->add_option("--parity", flash.parity, txt::kCliOptParity)
      ->capture_default_str()
      ->type_name("none|odd|even");
  flashCmd->add_option("--stop-bits", flash.stopBits, txt::kCliOptStopBits)
      ->capture_default_str()
      ->type_name("1|1.5|2");
  flashCmd->add_option("--timeout", flash.timeoutS, txt::kCliOptTimeout)
      ->check(CLI::Validator([](std::string& v) { return TimeoutProblem(v); }, "SECONDS"))
      ->capture_default_str()
      ->type_name("SECONDS");
  flashCmd->add_option("--trace", flash.tracePath, txt::kCliOptTrace)->type_name("PATH");
  flashCmd->add_flag("--erase-all", flash.eraseAll, txt::kCliOptEraseAll);
  flashCmd->add_flag("--quiet", flash.quiet, txt::kCliOptQuiet);
  flashCmd->add_flag("--json", flash.json, txt::kCliOptJson);
  flashCmd->footer(txt::kCliFlashFooter);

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
  infoCmd->add_option("--image-out", info.imageOut, txt::kCliOptImageOut)->type_name("PATH");
  infoCmd->footer(txt::kCliInfoFooter);

  // A word that names no command: say so, rather than that one is missing.
  const auto named = [&](CLI::App* sub) { return sub->check_name(argv[1]); };
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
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

  if (*flashCmd) return Flash(flash);
  if (*portsCmd) return Ports(stdout);
  if (*infoCmd) return Info(info, stdout);
  return CLI_EXIT_USAGE;
}

}  // namespace cli
