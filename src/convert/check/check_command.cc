// The check commands' command line, the usage text, and the dispatch.
#include "convert/check/check_command.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/program_info.h"
#include "convert/check/preflight.h"
#include "convert/check/report_text.h"
#include "convert/check/verify.h"
#include "convert/driver/conversion_run.h"

namespace convert {

// Three passes over the parameters: unknown options, then the kind, then everything else. The kind
// is settled before the other words are judged, because "2" is accepted or refused depending on
// it, wherever it stands: "2 --verify" and "--verify 2" give the same command.
CheckCommand ParseCheckCommand(std::span<const std::string_view> args) {
  CheckCommand command;
  // This test comes before the info request, so "--help -x" is a usage error and not a request for
  // help. Returning here leaves the kind at kNone, even for "--check --frobnicate".
  if (const auto unknown = common::FindUnknownOption(args, {"--check", "--verify", "--json"})) {
    command.usage_error = "unknown option " + std::string(*unknown);
    return command;
  }
  // The info request is answered before anything else is looked at.
  if (common::FindInfoRequest(args) != common::InfoRequest::kNone) return command;
  // Set by "2" in the last pass and copied to the command only when every parameter was accepted.
  bool common = false;
  bool both = false;
  for (const std::string_view arg : args) {
    const CheckCommand::Kind kind = arg == "--check"    ? CheckCommand::Kind::kCheck
                                    : arg == "--verify" ? CheckCommand::Kind::kVerify
                                                        : CheckCommand::Kind::kNone;
    if (kind == CheckCommand::Kind::kNone) continue;
    // The first kind found cannot clash, since the command still holds kNone, and the same option
    // given twice is no clash either. For "--verify --check" the second round finds kVerify in the
    // command against kCheck, sets `both`, and leaves the later kCheck as the kind.
    both = both || (command.kind != CheckCommand::Kind::kNone && command.kind != kind);
    command.kind = kind;
  }
  // A line without a kind is handed back unjudged for the conversion run: "3 x" passes with no
  // error. "--json" is refused because only a report can take that form.
  if (command.kind == CheckCommand::Kind::kNone) {
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
      command.usage_error = "--json goes with --check or --verify";
    }
    return command;
  }
  if (both) {
    command.usage_error = "--check and --verify do not go together";
    return command;
  }
  for (const std::string_view arg : args) {
    if (arg == "--check" || arg == "--verify") continue;
    if (arg == "--json") {
      command.json = true;
    } else if (arg == "2" && command.kind == CheckCommand::Kind::kVerify) {
      // A "2" that misses this branch falls to the next one, where the kind can only be kCheck:
      // kNone and the mix of both have returned already.
      common = true;
    } else if (arg == "2") {
      command.usage_error = "--check covers both runs; it takes no 2";
      return command;
    } else {
      // Unknown options and info requests have returned by now, so what arrives here is a plain
      // word such as "x".
      command.usage_error = "unknown parameter " + std::string(arg);
      return command;
    }
  }
  command.common_only = common;
  return command;
}

// The text is fixed and not built from the parser's tables: an option added to ParseCheckCommand
// or a changed exit code must be entered here by hand. NamedUsage is given the name the text is
// written with, "convert", together with `program`.
std::string ConvertUsage(std::string_view program) {
  return common::NamedUsage(
      "Usage: convert [2]\n"
      "       convert --check [--json]\n"
      "       convert --verify [2] [--json]\n"
      "       convert --help | -h | /?\n"
      "       convert --version\n"
      "\n"
      "Moves a forms application's data out of its dBase III tables (.DBF, with .DBT\n"
      "memo files) in the current directory into DDA files: DDA\\*.DDA, listed in the\n"
      "DDA table DDA.LST and named from the serial counter SL.CNT.\n"
      "\n"
      "  convert 2       common mode: erases DDA.LST and SL.CNT, reads the forms list\n"
      "                  Common.lst and the translation table Common.tbl, and gives\n"
      "                  every record key a DDA file of its own\n"
      "  convert         data mode: reads the forms list DATA.LST and each form's .TNT\n"
      "                  translation table, and merges every record into the DDA file\n"
      "                  of its key; records whose key has no DDA file are skipped\n"
      "  --check         reads everything convert 2 and convert would read, acts both\n"
      "                  runs out in memory and writes nothing; reports per run and\n"
      "                  form what they would do, the problems (errors and warnings,\n"
      "                  each with its cause, where and what to do) and the room needed\n"
      "  --verify        acts out convert 2, then convert, in memory and compares the\n"
      "                  result with the disk: DDA.LST, SL.CNT and every DDA file;\n"
      "                  records the runs could not convert fail it too\n"
      "  --verify 2      the same for the state after convert 2 alone\n"
      "  --json          the report of --check or --verify as JSON\n"
      "  --help, -h, /?  this text\n"
      "  --version       the version\n"
      "\n"
      "A typical conversion, run in the application's data directory:\n"
      "\n"
      "    roomgate && convert --check && convert 2 && convert && convert --verify\n"
      "\n"
      "Messages of convert 2 and convert go to standard error; the reports of --check\n"
      "and --verify to standard output.\n"
      "\n"
      "Exit codes:\n"
      "  0      convert 2, convert: every orderly end (also a missing forms list);\n"
      "         --check: no error (warnings may be listed); --verify: all files match\n"
      "         and every record was converted; --help, --version\n"
      "  1      --check: an error was found; --verify: a file differs, a record was\n"
      "         not converted, or there is nothing to verify\n"
      "  2      a usage error: an option convert does not take (a parameter that\n"
      "         begins with - or /); nothing is read or written\n"
      "  75     another run holds the data directory; nothing was touched\n"
      "  255    the break key (Ctrl-C)\n"
      "  other  a runtime error: \"Runtime error NNN at XXXX:XXXX.\" on standard output\n",
      "convert", program);
}

// The lock is a local of this function, so the directory stays held until the verification or
// preflight has returned its exit code.
int RunCheckCommand(platform::Env& disk, const CheckCommand& command) {
  // A directory that a run is changing would be acted out or compared half done.
  std::unique_ptr<platform::DirectoryLock> lock;
  if (!HoldDataDirectory(disk, &lock)) {
    // A script reading the report learns why there is none.
    if (command.json) {
      // `common_only` is looked at only once kCheck is ruled out, so "--verify 2 --json" reports
      // "verify 2" and "--check --json" reports "check".
      const std::string name = command.kind == CheckCommand::Kind::kCheck ? "check"
                               : command.common_only                      ? "verify 2"
                                                                          : "verify";
      // The result of the write is dropped on purpose: the exit code for a held directory is
      // returned whether or not the report could be written.
      static_cast<void>(common::WriteOutput(
          disk, command.program,
          JsonObject()
                  .AddString("command", name)
                  .AddBool("in_use", true)
                  .AddString("cause",
                             "another run of convert holds the data directory; nothing "
                             "was read")
                  .Close() +
              "\n"));
    }
    return kDirectoryInUseExitCode;
  }
  // Any kind but kVerify goes on to the preflight, kNone included, so the caller must have sorted
  // out the command lines without a check first. `common_only` is not passed there, since the
  // preflight covers both runs.
  if (command.kind == CheckCommand::Kind::kVerify) {
    return RunVerify(disk, command.common_only, command.json, command.program);
  }
  return RunPreflight(disk, command.json, command.program);
}

}  // namespace convert
