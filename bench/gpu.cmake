# GPU conversion of a 1080p frame (upload + convert, fence included) against libyuv's NV12ToARGB
# and I420Rotate(90) + I420ToARGB, printed as ratios: run build/bench/orvel_gpu_bench. On lavapipe
# the GPU is a CPU rasteriser, so the figures describe it, not a GPU.
if(TARGET orvel_gpu)
  orvel_add_bench(orvel_gpu_bench ${CMAKE_CURRENT_LIST_DIR}/gpu_convert_bench.cpp orvel_gpu
    orvel_yuv)
endif()
