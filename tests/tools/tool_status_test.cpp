// What the tools say and the status they end with. A play that fails: orvel-host (through the
// player process) and orvel-play (the Player, and the facade) end with status 1 and say why on
// stderr, with FFmpeg's words: a missing file, an HTTP 404 from nginx, a refused connection, a
// protocol that is not allowed. orvel-host reads the reason the engine logged, orvel-play (a host
// of the library alone, which keeps no trace log for it) opens the input again itself. --help: the
// usage on stdout, status 0. scripts/play passes the status on, and shows the build's errors when
// the build fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/decoder_harness.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` (a shell command line: a program and its arguments, quoted) on the null wave
// device, with `env` (assignments for the shell) before it. The trace logs go into the same
// folder of the build tree on every run, so that no run leaves a lock of its own behind.
ToolRun RunCommand(const std::string& command, const std::string& env = "") {
  orvel_test::TempFolder folder;
  const std::string err = folder.Path("stderr");
  const std::string line = "ORVEL_WAVE_DEVICE=null XDG_DATA_HOME='" + orvel_test::BinaryDir() +
                           "/tests/tools/data' " + env + " " + command + " 2>'" + err + "'";
  ToolRun run;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.out.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = orvel_test::ReadText(err);
  return run;
}

// A program of the build, `program` relative to the build tree.
ToolRun RunProgram(const std::string& program, const std::string& arguments) {
  return RunCommand("'" + orvel_test::BinaryDir() + "/" + program + "' " + arguments);
}

ToolRun RunTool(const std::string& tool, const std::string& arguments) {
  return RunProgram("tools/" + tool, arguments);
}

struct Failure {
  std::string name;
  std::string input;
  std::string reason;  // what the tool's message says, besides the input
};

// The four ways an input fails to open, each with the words FFmpeg has for it.
class PlayFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nginx_.Running()); }

  std::vector<Failure> Failures() {
    return {
        {"missing file", folder_.Path("missing.mp4"), "No such file or directory"},
        {"HTTP 404", nginx_.Url("missing.mp4"), "Server returned 404 Not Found"},
        {"refused connection",
         "http://127.0.0.1:" + std::to_string(decoder_test::FreePort()) + "/clip.mp4",
         "Connection refused"},
        {"protocol not allowed", "ftp://127.0.0.1/clip.mp4",
         "Protocol 'ftp' not on whitelist 'file,http,https,tls,tcp,rtmp,crypto'!"},
    };
  }

  orvel_test::TempFolder folder_;
  decoder_test::NginxServer nginx_{orvel_test::MediaPath("")};
};

TEST_F(PlayFailureTest, OrvelHostEndsWithStatusOneAndTheReason) {
  for (const Failure& failure : Failures()) {
    SCOPED_TRACE(failure.name);
    const ToolRun run = RunTool("orvel-host", "--quiet '" + failure.input + "'");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\n1005 -1\n"), std::string::npos) << run.out;
    // The player itself ended as it should, after Stop.
    EXPECT_NE(run.out.find("\nexit 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(
        run.err.rfind("orvel-host: play failed (1005): cannot open " + failure.input + ": ", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(failure.reason), std::string::npos) << run.err;
  }
}

TEST_F(PlayFailureTest, OrvelPlayEndsWithStatusOneAndTheReason) {
  for (const Failure& failure : Failures()) {
    SCOPED_TRACE(failure.name);
    const ToolRun run = RunTool("orvel-play", "--quiet '" + failure.input + "'");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(R"({"type":"onPlayPrepare","code":1})"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("orvel-play: play failed: code 1 (the input could not be opened or "
                            "its streams were not found): cannot open " +
                                failure.input + ": ",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find(failure.reason), std::string::npos) << run.err;
  }
}

// The input is shown without the user info and query that can carry credentials.
TEST_F(PlayFailureTest, OrvelPlayShowsNoCredentialsOfTheInput) {
  const std::string shown = nginx_.Url("missing.mp4");
  const std::string input =
      "http://viewer:secret@" + shown.substr(shown.find("://") + 3) + "?token=secret";
  const ToolRun run = RunTool("orvel-play", "--quiet '" + input + "'");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("cannot open " + shown + ": Server returned 404 Not Found"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
}

// The facade's host gets no trace log from the library either: it finds the reason alike.
TEST_F(PlayFailureTest, OrvelPlayThroughTheFacadeGivesTheCodeAndTheReason) {
  const std::string input = folder_.Path("missing.mp4");
  const ToolRun run = RunTool("orvel-play", "--facade --quiet '" + input + "'");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err,
            "orvel-play: play failed: code 1 (the input could not be opened or its streams were "
            "not found): cannot open " +
                input + ": No such file or directory\n");
}

// A clip that plays says nothing on stderr and ends with 0.
TEST_F(PlayFailureTest, APlayThatSucceedsEndsWithStatusZero) {
  for (const char* tool : {"orvel-host", "orvel-play"}) {
    SCOPED_TRACE(tool);
    const ToolRun run = RunTool(tool, "--quiet '" + orvel_test::MediaPath("short.mp4") + "'");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
  }
}

// Each tool prints its usage on stdout when asked and ends with 0; the player process does so
// before it looks for a host. A wrong option gives the usage on stderr and 2.
TEST(ToolUsageTest, HelpPrintsTheUsageOnStdout) {
  for (const char* program : {"tools/orvel-host", "tools/orvel-play", "host/orvel-player"}) {
    SCOPED_TRACE(program);
    const std::string name = std::string(program).substr(std::string(program).find('/') + 1);
    const ToolRun run = RunProgram(program, "--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: " + name + " ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  for (const char* tool : {"orvel-host", "orvel-play"}) {
    SCOPED_TRACE(tool);
    const ToolRun run = RunTool(tool, "--no-such-option x");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: " + std::string(tool) + " ", 0), 0u) << run.err;
  }
}

// scripts/play on this build with `arguments` (quoted for the shell), a `cmake` of the test's own
// in front of the real one on the path, which prints `output` and ends with `status` as a build
// would, and `env` besides.
ToolRun Play(const std::string& arguments, const std::string& output, int status,
             const std::string& env = "") {
  orvel_test::TempFolder bin;
  {
    std::ofstream cmake(bin.Path("cmake"));
    cmake << "#!/bin/sh\nprintf '%s' '" << output << "'\nexit " << status << "\n";
  }
  chmod(bin.Path("cmake").c_str(), 0755);
  return RunCommand("'" + orvel_test::SourceDir() + "/scripts/play' " + arguments,
                    "ORVEL_BUILD_DIR='" + orvel_test::BinaryDir() + "' PATH='" + bin.path() +
                        "':\"$PATH\" " + env);
}

TEST(PlayScriptTest, ShowsTheBuildsErrorsWhenTheBuildFails) {
  const ToolRun run = Play("'" + orvel_test::MediaPath("short.mp4") + "' --quiet",
                           "FAILED: tools/orvel-host\nerror: expected ; before }\n", 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FAILED: tools/orvel-host\nerror: expected ; before }"), std::string::npos)
      << run.out << run.err;
  // Nothing was played.
  EXPECT_EQ(run.out.find("player "), std::string::npos) << run.out;
}

TEST(PlayScriptTest, PassesTheStatusOfThePlayOn) {
  orvel_test::TempFolder folder;
  const ToolRun failed = Play("'" + folder.Path("missing.mp4") + "' --quiet", "", 0);
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.err.find("orvel-host: play failed (1005): cannot open "), std::string::npos)
      << failed.err;
  const ToolRun played = Play("'" + orvel_test::MediaPath("short.mp4") + "' --quiet", "", 0);
  EXPECT_EQ(played.status, 0) << played.out << played.err;
  EXPECT_NE(played.out.find("\nexit 0\n"), std::string::npos) << played.out;
}

// Without an input it plays a clip it makes in a folder of its own, which goes with the play.
TEST(PlayScriptTest, RemovesTheClipItMade) {
  orvel_test::TempFolder tmp;
  const ToolRun run = Play("--quiet --stop-at 0.5", "", 0, "TMPDIR='" + tmp.path() + "'");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("1003 first 640x360 kind 0"), std::string::npos) << run.out;
  EXPECT_EQ(orvel_test::CommandOutput("ls -A '" + tmp.path() + "'"), "");
}

}  // namespace
