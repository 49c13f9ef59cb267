# Libraries taken from Debian's packages. Each failure names the package.
find_package(PkgConfig QUIET)
find_package(Threads REQUIRED)

function(pbx_require_library var header lib package)
  find_path(${var}_INCLUDE_DIR ${header})
  find_library(${var}_LIBRARY ${lib})
  if(NOT ${var}_INCLUDE_DIR OR NOT ${var}_LIBRARY)
    message(FATAL_ERROR
      "${header} / lib${lib} not found: install the Debian package '${package}' "
      "(scripts/install-deps.sh installs everything the build needs)")
  endif()
  add_library(pbx_dep_${lib} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(pbx_dep_${lib} PROPERTIES
    IMPORTED_LOCATION "${${var}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIR}")
endfunction()

pbx_require_library(DUKTAPE duktape.h duktape duktape-dev)
pbx_require_library(OPUS opus/opus.h opus libopus-dev)
pbx_require_library(GSM gsm.h gsm libgsm1-dev)
pbx_require_library(BCG729 bcg729/encoder.h bcg729 libbcg729-dev)
# sound-card capture of the music-on-hold source "wavein"
pbx_require_library(ASOUND alsa/asoundlib.h asound libasound2-dev)

if(PBX_TESTS)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install the Debian packages 'libgtest-dev' and 'libgmock-dev'")
  endif()
endif()
if(PBX_BENCH)
  find_package(benchmark)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark not found: install the Debian package 'libbenchmark-dev'")
  endif()
endif()
