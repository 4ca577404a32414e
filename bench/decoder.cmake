# Decode throughput of the Decoder alone against `ffmpeg -threads N -i clip -f null -`, printed
# as a ratio: run build/bench/orvel_decoder_bench [CPUS] (default 4).
orvel_add_bench(orvel_decoder_bench ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp orvel_engine)
target_compile_definitions(orvel_decoder_bench PRIVATE ORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
