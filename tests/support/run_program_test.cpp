// The tests' way of running a program: the two streams apart or together,
// each whole, and the input whole, even when the program fills one pipe
// while another waits;
// the working directory and the environment it is given; and a program that
// cannot be started, told as such rather than as an exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"

namespace {

using roundtrip::ProgramRun;
using roundtrip::RunProgram;

ProgramRun Shell(const std::string& script) {
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", script};
  return run;
}

TEST(RunProgram, StreamsApartOrTogetherAndWhole) {
  // 256 KiB on standard error before a word on standard output: more than a
  // pipe holds, so a reader that waited on standard output alone would stop.
  const std::string big = "head -c 262144 /dev/zero | tr '\\0' e >&2; echo out";
  roundtrip::ProgramResult apart = RunProgram(Shell(big + "; exit 3"));
  EXPECT_EQ(apart.status, 3);
  EXPECT_EQ(apart.out, "out\n");
  EXPECT_EQ(apart.err, std::string(262144, 'e'));

  std::string together;
  EXPECT_EQ(RunProgram(Shell("echo one; echo two >&2; echo three"), &together), 0);
  EXPECT_EQ(together, "one\ntwo\nthree\n");

  // An input larger than a pipe, which the program gives back as it reads.
  ProgramRun echo = Shell("cat");
  echo.input = std::string(262144, 'i') + "typed\n";
  EXPECT_EQ(RunProgram(echo).out, echo.input);

  EXPECT_EQ(RunProgram(Shell("kill -TERM $$")).status, 128 + 15);
}

TEST(RunProgram, DirectoryAndEnvironment) {
  setenv("PNMCI_RUN_PROGRAM_TEST", "inherited", 1);
  setenv("MV", "from the host", 1);
  ProgramRun run = Shell("pwd; echo \"${PNMCI_RUN_PROGRAM_TEST-unset} ${MV-unset} ${TZ-unset}\"");
  run.dir = "/usr";
  run.env = {{"TZ", "UTC0"}};
  EXPECT_EQ(RunProgram(run).out, "/usr\ninherited unset UTC0\n");
  run.env_only = true;
  EXPECT_EQ(RunProgram(run).out, "/usr\nunset unset UTC0\n");
  unsetenv("PNMCI_RUN_PROGRAM_TEST");
  unsetenv("MV");
}

TEST(RunProgram, WhatCannotStartIsTold) {
  ProgramRun missing;
  missing.program = "/nonexistent/program";
  roundtrip::ProgramResult r = RunProgram(missing);
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;

  ProgramRun nowhere = Shell("true");
  nowhere.dir = "/nonexistent/folder";
  std::string output;
  EXPECT_EQ(RunProgram(nowhere, &output), -1);
  EXPECT_NE(output.find("/nonexistent/folder"), std::string::npos) << output;
}

}  // namespace
