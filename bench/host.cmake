# The video shared memory's hand-off of a 1080p frame against memcpy, and its letterbox against
# libyuv ARGBScale alone, as ratios: build/bench/orvel_host_frame_bench [FRAMES] (default 300).
# bench/host_cpu.py sets CPU per played second through orvel-host + orvel-player against
# orvel-play --facade.
orvel_add_bench(orvel_host_frame_bench ${CMAKE_CURRENT_LIST_DIR}/host_frame_bench.cpp orvel_host)
