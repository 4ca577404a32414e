// Decoder, recording hooks: the registry load at construction, and on the demux thread the start
// of a recording, each packet handed to it, its completion at the end of the input and its end
// when the video timestamps jump.
#include "core/trace_log.h"
#include "engine/decoder/decoder.h"
#include "engine/loggable_url.h"
#include "engine/notify_text.h"
#include "engine/record/stream_record.h"
#include "engine/record/stream_record_config.h"

void Decoder::PrepareStreamRecord() {
  if (!enableStreamRecord_) return;
  if (url_.size() >= RecordContextBlock::kTextSize) {
    // Such a URL is no key the registry could keep: this input plays without recording.
    TraceWrite(TRACE_LEVEL_INFO, false, "stream record off: the URL has %zu bytes", url_.size());
    enableStreamRecord_ = 0;
    return;
  }
  if (!StreamRecordConfig::IsRecordableUrl(url_)) {
    // Nor is one with a line break or a blank, which no line of the registry file holds.
    TraceWrite(TRACE_LEVEL_INFO, false, "stream record off: the URL holds a line break or a blank");
    enableStreamRecord_ = 0;
    return;
  }
  StreamRecordConfig* registry = GetStreamRecordConfig();
  registry->SetMaxCount(stream_record_max_counts_);
  registry->Load();
}

void Decoder::OpenStreamRecord() {
  if (!enableStreamRecord_ || !record_allowed_ || recording_) return;
  PushNotify(notify::TypeOnly(notify::kStreamRecordOpen).c_str());
  const std::string loggable = LoggableUrl(url_);
  TraceWrite(TRACE_LEVEL_INFO, false, "stream Start Record = %s", loggable.c_str());
  recording_ = 1;
  stream_record_ =
      std::make_unique<StreamRecord>(RecordContextBlock{url_, format_context_.get()}, url_, nullptr,
                                     StreamRecord::kDefaultExtension, GetStreamRecordConfig());
  const int ret = stream_record_->OpenOutput();
  if (ret < 0) {
    // Dropping it deletes what it made and its record; no other notification follows the open.
    stream_record_.reset();
    recording_ = 0;
    TraceWrite(TRACE_LEVEL_INFO, false, "stream Start Record faild = %s (%d)", loggable.c_str(),
               ret);
  }
}

void Decoder::WriteStreamRecordPacket(const AVPacket* packet) {
  if (!enableStreamRecord_ || !recording_ || !stream_record_) return;
  stream_record_->WritePacket(packet);
}

void Decoder::CompleteStreamRecord() {
  // A read abandoned because the decoder stops is no end of the input: that recording is dropped
  // with the decoder.
  if (!enableStreamRecord_ || !recording_ || record_aborted_ || !running_.load()) return;
  TraceWrite(TRACE_LEVEL_INFO, false, "stream Record Completed= %s", LoggableUrl(url_).c_str());
  // The file is finished and its record marked before the host hears of it, so that a host that
  // looks at once finds them so.
  if (stream_record_) {
    stream_record_->SetCompleted();
    stream_record_.reset();
  }
  PushNotify(notify::TypeOnly(notify::kStreamRecordCompleted).c_str());
  recording_ = 0;
}

void Decoder::AbandonStreamRecord(int error) {
  // A stop abandons the read too: that recording goes with the decoder, silently.
  if (!enableStreamRecord_ || !recording_ || record_aborted_ || !running_.load()) return;
  TraceWrite(TRACE_LEVEL_INFO, false,
             "stream record: input broken off (%d - %s), not completed: %s", error,
             AvErrorText(error).c_str(), LoggableUrl(url_).c_str());
  CloseStreamRecordAndDelFile();
}

void Decoder::CloseStreamRecordAndDelFile() {
  record_aborted_ = 1;
  if (enableStreamRecord_ && recording_) {
    TraceWrite(TRACE_LEVEL_INFO, false, "stream Record Faile and Delte Filed");
    // Deleted before the host hears of it, so that a host that looks at once finds it gone.
    stream_record_.reset();
    PushNotify(notify::TypeOnly(notify::kStreamRecordCloseAndDelFile).c_str());
  }
  recording_ = 0;
}
