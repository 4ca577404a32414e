# PCM conversion throughput against libswresample.
orvel_add_bench(orvel_audio_bench ${CMAKE_CURRENT_LIST_DIR}/pcm_convert_bench.cpp
  orvel_audio PkgConfig::FFMPEG)
