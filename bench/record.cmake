# Remux of one URL by StreamRecord, timed; bench/record_bench.py runs it beside ffmpeg and the
# player with recording on and off.
orvel_add_bench(orvel_record_remux ${CMAKE_CURRENT_LIST_DIR}/record_remux.cpp orvel_engine)
