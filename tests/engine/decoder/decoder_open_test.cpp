// Decoder, input opening: bad inputs end in the failed preparation, network inputs over http
// (nginx with Range requests, a server that stops mid-file, one that never answers).
#include <gtest/gtest.h>

#include <sstream>

#include "decoder_harness.h"
#include "engine/decoder/decoder.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace {

using decoder_test::DecoderRun;
using decoder_test::NumberIn;
using orvel_test::MediaPath;
using orvel_test::WaitFor;

std::string PrepareText(DecoderRun& run) {
  for (const auto& note : run.Notes()) {
    if (decoder_test::HasType(note.text, "onPlayPrepare")) return note.text;
  }
  return "";
}

TEST(DecoderOpenTest, BadInputsFailThePreparation) {
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {MediaPath("missing.mp4"), 1},
      {MediaPath("garbage.bin"), 1},
      {MediaPath("cut.mp4"), 1},  // its index was at the end, which is cut off
      {"http://127.0.0.1:" + std::to_string(decoder_test::FreePort()) + "/clip.mp4", 1},
      // Outside the protocols the inputs need.
      {"subfile,,start,0,end,0,,:" + MediaPath("clip.mp4"), 1},
      {"pipe:0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    DecoderRun run(c.url);
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    EXPECT_EQ(PrepareText(run),
              "{\"type\":\"onPlayPrepare\",\"code\":" + std::to_string(c.code) + "}");
    EXPECT_TRUE(run.Frames().empty());
    // The demux thread waits for the release, which ends it within its 1 s poll.
    EXPECT_LT(run.Release(), 5000);
  }
}

TEST(DecoderOpenTest, FileCutInTheMiddlePlaysItsFirstHalf) {
  DecoderRun run(MediaPath("cut.ts"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  EXPECT_EQ(NumberIn(PrepareText(run), "code"), 0);
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted"));
  EXPECT_GT(run.Frames().size(), 20u);
  EXPECT_LT(run.Frames().size(), 80u);
}

TEST(DecoderOpenTest, InterruptCallbackStopsAndTimesOut) {
  IDecoder* decoder = CreateDecoder("x", "{}");
  EXPECT_EQ(Decoder::Interrupt_CB(nullptr), 0);
  // Not running: every blocking call is abandoned.
  EXPECT_EQ(Decoder::Interrupt_CB(decoder), 1);
  decoder->Release();
  EXPECT_TRUE(Decoder::IsNetworkUrl("http://a"));
  EXPECT_TRUE(Decoder::IsNetworkUrl("https://a"));
  EXPECT_TRUE(Decoder::IsNetworkUrl("rtmp://a"));
  EXPECT_FALSE(Decoder::IsNetworkUrl("HTTP://a"));
  EXPECT_FALSE(Decoder::IsNetworkUrl("/tmp/http://"));
}

class DecoderHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<decoder_test::NginxServer>(ORVEL_TEST_MEDIA_DIR);
    ASSERT_TRUE(nginx_->Running()) << "nginx did not start";
  }
  std::unique_ptr<decoder_test::NginxServer> nginx_;
};

TEST_F(DecoderHttpTest, PlaysAndSeeksOverHttp) {
  DecoderRun run(nginx_->Url("clip.mp4"),
                 "{\"user_agent\":\"orvel-test\",\"headers\":\"X-A: 1\\r\\n\"}");
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  EXPECT_EQ(NumberIn(PrepareText(run), "code"), 0);
  EXPECT_EQ(NumberIn(PrepareText(run), "hasAudioStream"), 1);
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
  // A precise seek back reads the file again from the middle (a Range request).
  const size_t from = run.Frames().size();
  run.decoder()->Seek(0.5f, true, false);
  ASSERT_TRUE(run.WaitNotify("seekCompleted"));
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 2));
  ASSERT_TRUE(WaitFor([&] { return run.Frames().size() > from + 40; }));
  bool landed = false;
  for (size_t i = from; i < run.Frames().size(); ++i) {
    const auto frame = run.Frames()[i];
    if (frame.flags & VIDEOBUFFER_FLAG_SEEK) {
      EXPECT_GE(frame.pts, 2000);
      EXPECT_LT(frame.pts, 2040);
      landed = true;
      break;
    }
  }
  EXPECT_TRUE(landed);
}

TEST_F(DecoderHttpTest, MissingFileOnTheServer) {
  DecoderRun run(nginx_->Url("none.mp4"));
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  EXPECT_EQ(PrepareText(run), "{\"type\":\"onPlayPrepare\",\"code\":1}");
}

class DecoderMidFileTest : public ::testing::TestWithParam<decoder_test::RawServer::Mode> {};

TEST_P(DecoderMidFileTest, ServerThatStopsMidFileEndsTheInput) {
  decoder_test::RawServer server(GetParam(), MediaPath("clip.mp4"));
  DecoderRun run(server.Url());
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
  EXPECT_EQ(NumberIn(PrepareText(run), "code"), 0);
  // Failed reads (a closed connection) end like the end of the input after 5 s instead of being
  // retried for good; a stalled read is abandoned after 5 s.
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 1, 30000));
  ASSERT_TRUE(run.WaitNotify("audioDecodeCompleted", 1, 30000));
  EXPECT_GT(run.Frames().size(), 10u);
  EXPECT_LT(run.Frames().size(), 90u);
  EXPECT_LT(run.Release(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Servers, DecoderMidFileTest,
                         ::testing::Values(decoder_test::RawServer::kHalfThenClose,
                                           decoder_test::RawServer::kHalfThenStall));

// https is verified against the trust store, or the CA file SSL_CERT_FILE names.
TEST(DecoderHttpsTest, ServerCertificateIsVerified) {
  decoder_test::NginxServer nginx(ORVEL_TEST_MEDIA_DIR, true);
  ASSERT_TRUE(nginx.Running()) << "nginx with TLS did not start";
  const struct {
    bool trust_test_ca;
    int code;
  } cases[] = {{true, 0}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trust_test_ca);
    if (c.trust_test_ca) {
      setenv("SSL_CERT_FILE", nginx.CaFile().c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");  // the system's store does not know the test's CA
    }
    DecoderRun run(nginx.Url("clip.mp4"));
    ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
    EXPECT_EQ(NumberIn(PrepareText(run), "code"), c.code) << PrepareText(run);
    if (c.code == 0) {
      ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted"));
    }
  }
  unsetenv("SSL_CERT_FILE");
}

// The configuration's user agent and headers are in every request the server gets.
TEST(DecoderRequestTest, UserAgentAndHeadersReachTheServer) {
  const std::string config =
      "{\"user_agent\":\"orvel-test/1.0\",\"headers\":\"X-Orvel-Test: 7\\r\\n\"}";
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    decoder_test::NginxServer nginx(ORVEL_TEST_MEDIA_DIR, https);
    ASSERT_TRUE(nginx.Running());
    if (https) setenv("SSL_CERT_FILE", nginx.CaFile().c_str(), 1);
    {
      DecoderRun run(nginx.Url("clip.mp4"), config);
      ASSERT_TRUE(run.WaitNotify("onPlayPrepare"));
      EXPECT_EQ(NumberIn(PrepareText(run), "code"), 0) << PrepareText(run);
    }
    unsetenv("SSL_CERT_FILE");
    // nginx logs a request once it is over, which the release makes it.
    ASSERT_TRUE(WaitFor([&] { return !nginx.AccessLog().empty(); }));
    std::istringstream lines(nginx.AccessLog());
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line, "\"orvel-test/1.0\" \"7\"");
    }
  }
}

TEST(DecoderNetworkTest, ServerThatNeverAnswersFailsWithinTheTimeout) {
  decoder_test::RawServer server(decoder_test::RawServer::kNeverAnswer, MediaPath("clip.mp4"));
  const long long start = orvel_test::MonotonicMs();
  DecoderRun run(server.Url());
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare", 1, 30000));
  EXPECT_GE(orvel_test::MonotonicMs() - start, 4000);  // it was the 5 s bound that ended it
  EXPECT_EQ(PrepareText(run), "{\"type\":\"onPlayPrepare\",\"code\":1}");
  EXPECT_GE(server.Connections(), 1);
}

// Servers that keep sending, but never finish an answer: no single network operation stalls, so
// only the deadline on the open and the probe together ends the preparation.
class DecoderSlowServerTest : public ::testing::TestWithParam<decoder_test::RawServer::Mode> {};

TEST_P(DecoderSlowServerTest, PreparationFailsAtTheOpenDeadline) {
  decoder_test::RawServer server(GetParam(), MediaPath("clip.mp4"));
  DecoderRun run(server.Url());
  ASSERT_TRUE(run.WaitNotify("onPlayPrepare", 1, 60000));
  EXPECT_EQ(PrepareText(run), "{\"type\":\"onPlayPrepare\",\"code\":1}");
  EXPECT_GE(server.Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, DecoderSlowServerTest,
                         ::testing::Values(decoder_test::RawServer::kOneBytePerSecond,
                                           decoder_test::RawServer::kEndlessHeader));

TEST(DecoderNetworkTest, ReleaseInterruptsAnOpenThatHangs) {
  decoder_test::RawServer server(decoder_test::RawServer::kNeverAnswer, MediaPath("clip.mp4"));
  DecoderRun run(server.Url());
  ASSERT_TRUE(WaitFor([&] { return server.Connections() >= 1; }));
  EXPECT_LT(run.Release(), 3000);
}

}  // namespace
