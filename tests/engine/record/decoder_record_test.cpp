// Recording through the Player and the Decoder against real servers (nginx for http, https and
// rtmp): a stream read to its end is kept and replayed in its place, a stream cut short, closed
// early or whose timestamps jump is dropped, and what is never recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder_harness.h"
#include "orvel/player.h"
#include "player_host.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace {

using decoder_test::DecoderRun;
using decoder_test::HasType;
using decoder_test::NginxServer;
using decoder_test::NumberIn;
using orvel_test::CommandOutput;
using orvel_test::MediaPath;
using orvel_test::ReadText;
using orvel_test::WaitFor;

constexpr char kRecordOn[] = "{\"enable_stream_record\":1}";
constexpr int kTimeoutMs = 30000;

// The tests' host, with the lookups these tests make.
class PlayerRun : public player_test::PlayerHost {
 public:
  PlayerRun(const std::string& url, const std::string& config) : PlayerHost(url, Options{config}) {}

  // The position of the first text of that type, or -1.
  int IndexOf(const std::string& type) {
    const std::vector<std::string> texts = Texts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (HasType(texts[i], type)) return static_cast<int>(i);
    }
    return -1;
  }
  std::string First(const std::string& type) {
    for (const std::string& text : Texts()) {
      if (HasType(text, type)) return text;
    }
    return "";
  }
  bool WaitNotify(const std::string& type, int timeout_ms = kTimeoutMs) {
    return WaitForNotify(type, 1, timeout_ms);
  }
};

std::string Probe(const std::string& path, const std::string& entries) {
  return CommandOutput("ffprobe -v error " + entries + " -of csv=p=0 '" + path + "'");
}

// The application-data folder of every test is a temporary one, with the trace-log folder in it.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    folder_ = data_.path() + "/Orvel/logs/playersdk/";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("SSL_CERT_FILE");
  }

  // The recordings in the folder (every file but the registry).
  std::vector<std::string> Recordings() {
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(folder_)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.path().filename() != "streamRecordConfig.txt") files.push_back(entry.path());
    }
    return files;
  }
  std::string Registry() { return ReadText(folder_ + "streamRecordConfig.txt"); }

  orvel_test::TempFolder data_;
  std::string folder_;
};

class RecordHttpTest : public RecordTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordHttpTest, StreamReadToTheEndIsKeptAndPlaysInsteadOfTheServer) {
  const bool https = GetParam();
  auto nginx = std::make_unique<NginxServer>(ORVEL_TEST_MEDIA_DIR, https);
  ASSERT_TRUE(nginx->Running());
  if (https) setenv("SSL_CERT_FILE", nginx->CaFile().c_str(), 1);
  const std::string url = nginx->Url("two_audio.mp4");
  {
    PlayerRun run(url, kRecordOn);
    ASSERT_TRUE(run.WaitNotify("onStreamRecordCompleted"));
    EXPECT_LT(run.IndexOf("onStreamRecordOpen"), run.IndexOf("onStreamRecordCompleted"));
    EXPECT_GE(run.IndexOf("onStreamRecordOpen"), 0);
    EXPECT_EQ(run.Count("onStreamRecordCloseAndDelFile"), 0);
  }
  const std::vector<std::string> files = Recordings();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].substr(folder_.size());
  EXPECT_EQ(name.rfind("two_audio_", 0), 0u) << name;
  EXPECT_EQ(Registry(), url + " " + name + " " + folder_ + " 1\r\n");
  // Every stream of the input, the second audio track too, and the whole duration.
  EXPECT_EQ(Probe(files[0], "-show_entries stream=codec_type"), "video\naudio\naudio\n");
  EXPECT_NEAR(std::atof(Probe(files[0], "-show_entries format=duration").c_str()), 2.0, 0.2);

  nginx.reset();
  PlayerRun replay(url, kRecordOn);
  ASSERT_TRUE(replay.WaitNotify("onPlayCompleted"));
  EXPECT_EQ(NumberIn(replay.First("onPlayPrepare"), "code"), 0);
  EXPECT_GT(replay.FrameCount(), 40u);
  EXPECT_EQ(replay.Count("onStreamRecordOpen"), 0);  // a recording is not recorded again
}

INSTANTIATE_TEST_SUITE_P(Schemes, RecordHttpTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

class RecordRtmpTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    nginx_ = std::make_unique<NginxServer>(ORVEL_TEST_MEDIA_DIR, false, true);
    ASSERT_TRUE(nginx_->Running());
    publisher_ =
        std::make_unique<decoder_test::Publisher>(MediaPath("long.mp4"), nginx_->RtmpUrl("abc"));
    ASSERT_TRUE(WaitFor([&] { return nginx_->Published(); }, kTimeoutMs));
  }

  // Plays the live stream until a second of it has been shown and recorded.
  void PlayASecond(PlayerRun& run) {
    ASSERT_TRUE(run.WaitNotify("onStreamRecordOpen"));
    ASSERT_TRUE(WaitFor([&] { return run.FrameCount() >= 25; }, kTimeoutMs));
    ASSERT_EQ(Recordings().size(), 1u);
  }

  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<decoder_test::Publisher> publisher_;
};

TEST_F(RecordRtmpTest, StoppedPublisherEndsTheInputAndCompletesTheFile) {
  PlayerRun run(nginx_->RtmpUrl("abc"), kRecordOn);
  PlayASecond(run);
  const long long stopped = orvel_test::MonotonicMs();
  publisher_->Stop();
  ASSERT_TRUE(run.WaitNotify("onStreamRecordCompleted"));
  // The end of the stream ends the read; a stalled read would be abandoned after 5 s.
  EXPECT_LT(orvel_test::MonotonicMs() - stopped, 15000);
  const std::vector<std::string> files = Recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(folder_.size()).rfind("abc_", 0), 0u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".flv");
  const std::string types = Probe(files[0], "-show_entries stream=codec_type");
  EXPECT_TRUE(types == "video\naudio\n" || types == "audio\nvideo\n") << types;
  EXPECT_GT(std::atof(Probe(files[0], "-show_entries format=duration").c_str()), 0.9);
  EXPECT_NE(Registry().find(" 1\r\n"), std::string::npos);
}

TEST_F(RecordRtmpTest, ServerKilledMidStreamDropsTheRecording) {
  PlayerRun run(nginx_->RtmpUrl("abc"), kRecordOn);
  PlayASecond(run);
  // No end of the stream reaches the reader: its connection breaks off.
  nginx_->Stop(SIGKILL);
  ASSERT_TRUE(run.WaitNotify("onStreamRecordCloseAndDelFile"));
  EXPECT_EQ(run.Count("onStreamRecordCompleted"), 0);
  EXPECT_TRUE(Recordings().empty());
  EXPECT_EQ(Registry(), "");
}

TEST_F(RecordRtmpTest, PlayerClosedMidStreamDropsFileAndRecordSilently) {
  PlayerRun run(nginx_->RtmpUrl("abc"), kRecordOn);
  PlayASecond(run);
  run.Release();
  EXPECT_TRUE(Recordings().empty());
  EXPECT_EQ(Registry(), "");
  EXPECT_EQ(run.Count("onStreamRecordCompleted"), 0);
  EXPECT_EQ(run.Count("onStreamRecordCloseAndDelFile"), 0);
}

// A server that dies mid-file: the input ends after 5 s of failed reads (the connection closed
// before all the bytes its answer announced) or of a stalled one, as at its end, but what was
// recorded is not the whole stream.
class RecordBrokenServerTest : public RecordTest,
                               public ::testing::WithParamInterface<decoder_test::RawServer::Mode> {
};

TEST_P(RecordBrokenServerTest, InputThatBreaksOffCompletesNoRecording) {
  decoder_test::RawServer server(GetParam(), MediaPath("clip.mp4"));
  {
    DecoderRun run(server.Url(), kRecordOn);
    ASSERT_TRUE(run.WaitNotify("streamRecordOpen"));
    ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 1, kTimeoutMs));
    ASSERT_TRUE(run.WaitNotify("streamRecordCloseAndDelFile", 1, kTimeoutMs));
    EXPECT_EQ(run.CountNotify("streamRecordCompleted"), 0);
    EXPECT_TRUE(Recordings().empty());
    EXPECT_EQ(Registry(), "");
  }
  // Nothing stands in for the server: the next play reads it, and records it, again.
  DecoderRun again(server.Url(), kRecordOn);
  EXPECT_TRUE(again.WaitNotify("streamRecordOpen"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RecordBrokenServerTest,
                         ::testing::Values(decoder_test::RawServer::kHalfThenClose,
                                           decoder_test::RawServer::kHalfThenStall),
                         [](const auto& info) {
                           return info.param == decoder_test::RawServer::kHalfThenClose ? "closed"
                                                                                        : "stalled";
                         });

class RecordGuardTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    nginx_ = std::make_unique<NginxServer>(ORVEL_TEST_MEDIA_DIR);
    ASSERT_TRUE(nginx_->Running());
  }
  void ExpectDropped(PlayerRun& run) {
    ASSERT_TRUE(run.WaitNotify("onStreamRecordCloseAndDelFile"));
    EXPECT_TRUE(Recordings().empty());
    EXPECT_EQ(Registry(), "");
    EXPECT_EQ(run.Count("onStreamRecordCompleted"), 0);
  }
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(RecordGuardTest, TimestampJumpDropsTheRecording) {
  // Two MPEG-TS files end to end, the second 100 s later.
  PlayerRun run(nginx_->Url("jump.ts"), kRecordOn);
  ExpectDropped(run);
}

TEST_F(RecordGuardTest, SeekWhileRecordingDropsTheRecording) {
  PlayerRun run(nginx_->Url("long.mp4"), kRecordOn);
  ASSERT_TRUE(run.WaitNotify("onStreamRecordOpen"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  // The guard judges a jump by the steps of the packets before it: the seek comes once frames
  // are shown, so that those packets were read.
  ASSERT_TRUE(WaitFor([&] { return run.FrameCount() >= 10; }, kTimeoutMs));
  run.player()->Seek(0.9f, true, false);
  ExpectDropped(run);
}

class RecordDecoderTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    nginx_ = std::make_unique<NginxServer>(ORVEL_TEST_MEDIA_DIR);
    ASSERT_TRUE(nginx_->Running());
  }
  // Plays the URL to the end of its input; returns the notification types seen.
  std::vector<std::string> PlayToTheEnd(const std::string& url, const std::string& config) {
    DecoderRun run(url, config);
    EXPECT_TRUE(run.WaitNotify("videoDecodeCompleted"));
    EXPECT_TRUE(run.WaitNotify("audioDecodeCompleted"));
    std::vector<std::string> texts;
    for (const auto& note : run.Notes()) texts.push_back(note.text);
    return texts;
  }
  static int Count(const std::vector<std::string>& texts, const std::string& type) {
    int n = 0;
    for (const std::string& text : texts) n += HasType(text, type);
    return n;
  }
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(RecordDecoderTest, OnlyNetworkStreamsWithRecordingOnAreRecorded) {
  const struct {
    const char* what;
    std::string url;
    std::string config;
  } cases[] = {
      {"a file", MediaPath("short.mp4"), kRecordOn},
      {"recording off", nginx_->Url("short.mp4"), "{}"},
      {"recording 0", nginx_->Url("short.mp4"), "{\"enable_stream_record\":0}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Count(PlayToTheEnd(c.url, c.config), "streamRecordOpen"), 0);
    EXPECT_TRUE(Recordings().empty());
  }
}

// URLs that no record could hold play all the same, without recording: one too long for the
// record block, or with a line break or a blank, which no line of the registry file holds (FFmpeg
// sends them escaped, so nginx serves the clip).
TEST_F(RecordDecoderTest, UrlThatNoRecordCanHoldIsPlayedWithoutRecording) {
  // FFmpeg sends only the first 4 KiB of the path, so nginx serves the clip either way.
  auto padded = [&](size_t length) {
    std::string url = nginx_->Url("short.mp4") + "?pad=";
    url.append(length - url.size(), 'a');
    return url;
  };
  const struct {
    const char* what;
    std::string url;
    bool recorded;
  } cases[] = {
      {"longest URL", padded(524319), true},
      {"URL too long", padded(524320), false},
      {"line feed", nginx_->Url("short.mp4") + "?a=x\ny", false},
      {"carriage return", nginx_->Url("short.mp4") + "?a=x\ry", false},
      {"blank", nginx_->Url("short.mp4") + "?a=x y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> texts = PlayToTheEnd(c.url, kRecordOn);
    ASSERT_EQ(Count(texts, "onPlayPrepare"), 1);
    for (const std::string& text : texts) {
      if (HasType(text, "onPlayPrepare")) {
        EXPECT_EQ(NumberIn(text, "code"), 0) << text;
      }
    }
    EXPECT_EQ(Count(texts, "streamRecordOpen"), c.recorded ? 1 : 0);
    EXPECT_EQ(Count(texts, "streamRecordCompleted"), c.recorded ? 1 : 0);
    EXPECT_EQ(Recordings().size(), c.recorded ? 1u : 0u);
    if (!c.recorded) {
      EXPECT_EQ(Registry().find("?a=x"), std::string::npos);
    }
    for (const std::string& file : Recordings()) std::filesystem::remove(file);
  }
}

TEST_F(RecordDecoderTest, MissingFolderOpensNoRecording) {
  std::filesystem::remove_all(folder_);
  const std::vector<std::string> texts = PlayToTheEnd(nginx_->Url("short.mp4"), kRecordOn);
  // The open is told; the file cannot be made, and nothing follows.
  EXPECT_EQ(Count(texts, "streamRecordOpen"), 1);
  EXPECT_EQ(Count(texts, "streamRecordCompleted"), 0);
  EXPECT_EQ(Count(texts, "streamRecordCloseAndDelFile"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_));  // the registry never makes it
}

}  // namespace
