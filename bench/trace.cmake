# Trace log lines per second with and without flush: build/bench/orvel_trace_log_bench [FOLDER].
orvel_add_bench(orvel_trace_log_bench ${CMAKE_CURRENT_LIST_DIR}/trace_log_bench.cpp orvel_core)
