# Precise-seek latency of the Player, one line per seek; bench/seek_vs_mpv.py runs it beside mpv.
orvel_add_bench(orvel_seek_latency ${CMAKE_CURRENT_LIST_DIR}/seek_latency.cpp orvel_engine)
