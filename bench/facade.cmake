# The facade's cost per 1080p frame against bare I420ToARGB on the same planes, as a ratio:
# run build/bench/orvel_facade_frame_bench [FRAMES] (default 300). bench/facade_cpu.py sets CPU per
# played second through orvel-play --facade against the Player alone.
orvel_add_bench(orvel_facade_frame_bench ${CMAKE_CURRENT_LIST_DIR}/facade_frame_bench.cpp
  orvel_host)
