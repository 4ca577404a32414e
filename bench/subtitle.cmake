# Show and clear latency of the subtitle render thread, as ratios of the frame interval:
# run build/bench/orvel_subtitle_bench (null wave device).
orvel_add_bench(orvel_subtitle_bench ${CMAKE_CURRENT_LIST_DIR}/subtitle_bench.cpp orvel_engine)
