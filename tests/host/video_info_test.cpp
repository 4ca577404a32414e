// The video-information document: keys without regard to case, defaults, the referer and playurl
// rules, its loggable form; and the player configuration document made from it.
#include "host/video_info.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoInfoTest, KeysDefaultsRefererAndPlayurl) {
  const struct {
    const char* name;
    const char* json;
    const char* videourl;
    const char* headers;
  } cases[] = {
      {"headers and referer", R"({"videourl":"u","headers":"X-A: 1","referer":"R"})", "u",
       "X-A: 1\nReferer: R"},
      {"referer alone has no line feed", R"({"videourl":"u","referer":"R"})", "u", "Referer: R"},
      {"keys without regard to case", R"({"VideoUrl":"v","HEADERS":"H"})", "v", "H"},
      {"wrong type gives the default", R"({"videourl":5,"headers":["x"]})", "", ""},
      {"playurl with a decoded host", R"({"videourl":"u","playurl":"p?file=abc&host=a%2Eb%3A81"})",
       "http://a.b:81/redirect/video/abc", ""},
      {"playurl without host", R"({"playurl":"p?file=abc"})",
       "http://redirect.test/redirect/video/abc", ""},
      {"playurl file is not decoded", R"({"playurl":"p?file=a%20b&host=h"})",
       "http://h/redirect/video/a%20b", ""},
      {"playurl with an empty file", R"({"videourl":"u","playurl":"p?file=&host=h"})", "u", ""},
      {"playurl without a query", R"({"videourl":"u","playurl":"p"})", "u", ""},
      {"a decoded line break is not taken",
       R"({"videourl":"u","playurl":"p?file=f&host=h%0D%0AX-Evil:%201"})", "u", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoInfo info;
    ASSERT_TRUE(ReadVideoInfo(c.json, "redirect.test", &info));
    EXPECT_EQ(info.videourl, c.videourl);
    EXPECT_EQ(info.headers, c.headers);
  }
}

TEST(VideoInfoTest, NumbersAndTheTextThatIsNoJson) {
  VideoInfo info;
  ASSERT_TRUE(ReadVideoInfo("{}", "h", &info));
  EXPECT_EQ(info.output_width, -1);
  EXPECT_EQ(info.output_height, -1);
  EXPECT_EQ(info.stream_Record_file_max_counts, 1);
  EXPECT_FALSE(info.enable_stream_record);
  ASSERT_TRUE(
      ReadVideoInfo(R"({"output_width":640.7,"output_height":480,"enable_stream_record":2,)"
                    R"("stream_Record_file_max_counts":3,"audioTrackLanguage":"fra","dll":"x"})",
                    "h", &info));
  EXPECT_EQ(info.output_width, 640);
  EXPECT_EQ(info.output_height, 480);
  EXPECT_TRUE(info.enable_stream_record);
  EXPECT_EQ(info.stream_Record_file_max_counts, 3);
  EXPECT_EQ(info.audioTrackLanguage, "fra");
  VideoInfo kept = info;
  EXPECT_FALSE(ReadVideoInfo("not json", "h", &kept));
  EXPECT_EQ(kept.output_width, 640);
  EXPECT_EQ(kept.audioTrackLanguage, "fra");
}

TEST(VideoInfoTest, LoggableFormHidesHeadersAndQueries) {
  const std::string shown = LoggableVideoInfo(
      R"({"videourl":"http://user:pw@h/v.flv?token=T","Headers":"Cookie: C","referer":"R?s=S",)"
      R"("user_agent":"UA"})");
  EXPECT_EQ(shown.find("pw"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("token"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Cookie"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("s=S"), std::string::npos) << shown;
  EXPECT_NE(shown.find("http://h/v.flv"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(9 bytes)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("UA"), std::string::npos) << shown;
}

TEST(VideoInfoTest, ConfigurationDocumentLeavesEmptyTextsOut) {
  VideoInfo info;
  ReadVideoInfo("{}", "h", &info);
  EXPECT_EQ(PlayerConfigDocument(info, ""),
            R"({"enable_stream_record":0,"stream_Record_file_max_counts":1,"init_status":""})");
  ReadVideoInfo(R"({"user_agent":"UA","headers":"H","audioTrackLanguage":"eng",)"
                R"("subtitleTrackLanguage":"fra","enable_stream_record":1,)"
                R"("stream_Record_file_max_counts":4})",
                "h", &info);
  EXPECT_EQ(PlayerConfigDocument(info, R"({"volume":0.5})"),
            R"({"user_agent":"UA","headers":"H","audio_track_language":"eng",)"
            R"("subtitle_track_language":"fra","enable_stream_record":1,)"
            R"("stream_Record_file_max_counts":4,"init_status":"{\"volume\":0.5}"})");
}

}  // namespace
