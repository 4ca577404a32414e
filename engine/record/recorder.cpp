// A recording's life on the demux thread: the registry's load, the start, the packets, the
// completion at the input's real end and the drop on a jump or a broken end.
#include "engine/record/recorder.h"

#include <utility>

#include "core/trace_log.h"
#include "engine/loggable_url.h"
#include "engine/notify_text.h"
#include "engine/record/stream_record.h"
#include "engine/record/stream_record_config.h"

bool Recorder::PrepareRegistry(const std::string& url, int32_t max_counts,
                               StreamRecordConfig* registry) {
  if (url.size() >= RecordContextBlock::kTextSize) {
    // Such a URL is no key the registry could keep: this input plays without recording.
    TraceWrite(TRACE_LEVEL_INFO, false, "stream record off: the URL has %zu bytes", url.size());
    return false;
  }
  if (!StreamRecordConfig::IsRecordableUrl(url)) {
    // Nor is one with a line break or a blank, which no line of the registry file holds.
    TraceWrite(TRACE_LEVEL_INFO, false, "stream record off: the URL holds a line break or a blank");
    return false;
  }
  registry->SetMaxCount(max_counts);
  registry->Load();
  return true;
}

std::unique_ptr<Recorder> Recorder::Start(const std::string& url, const AVFormatContext* input,
                                          StreamRecordConfig* registry, Notify notify) {
  notify(notify::TypeOnly(notify::kStreamRecordOpen));
  const std::string loggable = LoggableUrl(url);
  TraceWrite(TRACE_LEVEL_INFO, false, "stream Start Record = %s", loggable.c_str());
  auto record = std::make_unique<StreamRecord>(RecordContextBlock{url, input}, url, nullptr,
                                               StreamRecord::kDefaultExtension, registry);
  const int ret = record->OpenOutput();
  if (ret < 0) {
    // Dropping it deletes what it made and its record; no other notification follows the open.
    record.reset();
    TraceWrite(TRACE_LEVEL_INFO, false, "stream Start Record faild = %s (%d)", loggable.c_str(),
               ret);
    return nullptr;
  }
  return std::unique_ptr<Recorder>(new Recorder(url, std::move(record), std::move(notify)));
}

Recorder::Recorder(std::string url, std::unique_ptr<StreamRecord> record, Notify notify)
    : url_(std::move(url)), record_(std::move(record)), notify_(std::move(notify)) {}

Recorder::~Recorder() = default;

void Recorder::Write(const AVPacket* packet) {
  if (record_) record_->WritePacket(packet);
}

void Recorder::Discontinuity() { Drop(); }

void Recorder::Complete() {
  if (!record_) return;
  TraceWrite(TRACE_LEVEL_INFO, false, "stream Record Completed= %s", LoggableUrl(url_).c_str());
  record_->SetCompleted();
  record_.reset();
  notify_(notify::TypeOnly(notify::kStreamRecordCompleted));
}

void Recorder::BrokenOff(int error) {
  if (!record_) return;
  TraceWrite(TRACE_LEVEL_INFO, false,
             "stream record: input broken off (%d - %s), not completed: %s", error,
             AvErrorText(error).c_str(), LoggableUrl(url_).c_str());
  Drop();
}

void Recorder::Drop() {
  if (!record_) return;
  TraceWrite(TRACE_LEVEL_INFO, false, "stream Record Faile and Delte Filed");
  // Deleted before the host hears of it, so that a host that looks at once finds it gone.
  record_.reset();
  notify_(notify::TypeOnly(notify::kStreamRecordCloseAndDelFile));
}
