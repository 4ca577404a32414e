// Reads every packet of a URL and hands it to a StreamRecord, as the demux thread does, without
// decoding: prints the seconds from the open to the closed file and the packets written.
// usage: orvel_record_remux URL FOLDER   (FOLDER ends with "/"; the recording is made there)
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/record/stream_record.h"
#include "engine/record/stream_record_config.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FOLDER/\n", argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const std::string url = argv[1];
  const auto start = std::chrono::steady_clock::now();
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) != 0) return 1;
  FormatContextPtr input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return 1;

  StreamRecordConfig registry(argv[2]);
  StreamRecord record(RecordContextBlock{url, input.get()}, url, nullptr,
                      StreamRecord::kDefaultExtension, &registry);
  if (record.OpenOutput() != 0) return 1;
  PacketPtr packet(av_packet_alloc());
  long packets = 0;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    record.WritePacket(packet.get());
    av_packet_unref(packet.get());
    ++packets;
  }
  record.SetCompleted();
  record.CloseOutput();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f %ld %s\n", seconds, packets, record.output_path().c_str());
  return 0;
}
