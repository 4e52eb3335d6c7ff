# The camera viewer for Windows (x86_64): tavlo.exe beside kivo.dll, its Wine tests and its
# benchmark. OpenCV for mingw is cross-built once per machine, outside the build trees, by
# tools/opencv-mingw.sh (tools/test.sh runs it); without it the viewer is left out of this tree.
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/opencv-mingw.sh --prefix
                OUTPUT_VARIABLE TAVLO_OPENCV_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${TAVLO_OPENCV_PREFIX}/complete)
  message(STATUS "tavlo.exe left out: no OpenCV for mingw yet (tools/opencv-mingw.sh builds it)")
  return()
endif()

# Always the build the script names now: a new recipe or compiler moves it.
set(OpenCV_DIR ${TAVLO_OPENCV_PREFIX}/lib/cmake/opencv4 CACHE PATH "OpenCV for mingw (tools/opencv-mingw.sh)" FORCE)
find_package(OpenCV REQUIRED CONFIG COMPONENTS core imgproc videoio highgui NO_CMAKE_FIND_ROOT_PATH)
set(TAVLO_OPENCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIRS})
set(TAVLO_OPENCV_LIBS opencv_highgui opencv_videoio opencv_imgcodecs opencv_imgproc opencv_core)

# The picture pipeline has AVX2 paths chosen at run time; as in OpenCV's build (GCC bug 54412:
# 32-byte stack slots are not kept aligned here), every aligned vector move is made unaligned.
add_compile_options(-Wa,-muse-unaligned-vector-move)

add_subdirectory(lib-tavlo)
add_subdirectory(tavlo)
add_subdirectory(tools/synthetic-cameras)
add_subdirectory(tests/tavlo-wine)
add_subdirectory(bench/tavlo)
