# OpenCV of the native build, from Debian's packages of the modules the viewer uses
# (libopencv-core-dev, -imgproc-dev, -imgcodecs-dev, -videoio-dev, -highgui-dev). OpenCV's own
# CMake package comes only with libopencv-dev, which brings every module of OpenCV and the
# libraries behind them (VTK, MPI, Tesseract, ...): a third of what a new machine would unpack.
# The Windows build asks for OpenCV's own package (CONFIG) and never comes here.
#
# Gives OpenCV_INCLUDE_DIRS and an imported target opencv_MODULE for each component asked for.
find_path(OpenCV_INCLUDE_DIRS opencv2/core.hpp PATH_SUFFIXES opencv4)
set(_opencv_missing "")
foreach(_module IN LISTS OpenCV_FIND_COMPONENTS)
  find_library(OpenCV_${_module}_LIBRARY opencv_${_module})
  if(NOT OpenCV_${_module}_LIBRARY OR NOT OpenCV_INCLUDE_DIRS)
    list(APPEND _opencv_missing ${_module})
  elseif(NOT TARGET opencv_${_module})
    add_library(opencv_${_module} UNKNOWN IMPORTED)
    set_target_properties(opencv_${_module} PROPERTIES IMPORTED_LOCATION "${OpenCV_${_module}_LIBRARY}"
                                                       INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
  endif()
endforeach()
if(_opencv_missing)
  set(OpenCV_FOUND FALSE)
  if(OpenCV_FIND_REQUIRED)
    message(FATAL_ERROR "OpenCV modules not found: ${_opencv_missing} (tools/setup.sh installs them)")
  endif()
else()
  set(OpenCV_FOUND TRUE)
endif()
