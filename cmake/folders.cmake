# One static library per source folder, built from every .cpp file in it
# (subfolders included). A folder without .cpp files makes no library yet.
# The folders in their order (src/README.md): a file includes its own folder
# and earlier ones only; scripts/check-layers.sh holds the code to it.
set(PBX_FOLDERS plat core crypto net db bus sip accounts media callport presence
    call web mail links apps prov cti rest script app)

set(PBX_LIBS "")
foreach(folder IN LISTS PBX_FOLDERS)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp")
  # The program's entry point is not part of any library.
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
  # Programs of the build (src/<folder>/tools/) are not library code either.
  list(FILTER sources EXCLUDE REGEX "/src/[a-z]+/tools/")
  if(sources)
    add_library(pbx_${folder} STATIC ${sources})
    target_include_directories(pbx_${folder} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(pbx_${folder} PUBLIC Threads::Threads)
    list(APPEND PBX_LIBS pbx_${folder})
  endif()
endforeach()

# Every folder may call every other; linking each archive whole keeps the
# order of the archives out of the picture, and keeps the replaced global
# operator new/delete of the memory pool in every program.
add_library(pbx_all INTERFACE)
target_include_directories(pbx_all INTERFACE "${CMAKE_SOURCE_DIR}/src")
if(PBX_LIBS)
  target_link_libraries(pbx_all INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${PBX_LIBS}>")
endif()
target_link_libraries(pbx_all INTERFACE pbx_dep_duktape pbx_dep_opus pbx_dep_gsm pbx_dep_bcg729 pbx_dep_asound Threads::Threads)

add_executable(telmond src/app/main.cpp)
target_link_libraries(telmond PRIVATE pbx_all)

# The built-in web files: the packer turns the asset folder into the packed
# data file "telmond.dat" beside the program.
add_executable(telmond-pack src/web/tools/pack_web_data.cpp)
target_link_libraries(telmond-pack PRIVATE pbx_all)
file(GLOB_RECURSE PBX_WEB_ASSETS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/web/assets/*")
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/telmond.dat"
  COMMAND telmond-pack "${CMAKE_SOURCE_DIR}/src/web/assets" "${CMAKE_BINARY_DIR}/telmond.dat"
  DEPENDS telmond-pack ${PBX_WEB_ASSETS}
  COMMENT "Packing the built-in web files into telmond.dat")
add_custom_target(web_data ALL DEPENDS "${CMAKE_BINARY_DIR}/telmond.dat")
add_dependencies(telmond web_data)

# Tests: tests/<folder>/*_test.cpp form the executable <folder>_tests.
if(PBX_TESTS)
  enable_testing()
  include(GoogleTest)
  set(PBX_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one unit (0: all of a folder)")
  foreach(folder IN LISTS PBX_FOLDERS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp")
    if(tests)
      add_executable(${folder}_tests ${tests})
      target_link_libraries(${folder}_tests PRIVATE pbx_all GTest::gtest GTest::gmock GTest::gtest_main)
      # The tests' own code is built without optimisation: it is most of the
      # build's time and little of the run's. The code under test keeps its
      # build type's flags.
      target_compile_options(${folder}_tests PRIVATE -O0)
      # A test file is an included file in its batch: its fixtures in an
      # anonymous namespace are its own, as they were in a unit of its own.
      target_compile_options(${folder}_tests PRIVATE -Wno-subobject-linkage)
      # Each test file parses the same heavy headers (the test framework,
      # the fixtures): compiled in batches of a few files, they are parsed
      # once a batch.
      set_target_properties(${folder}_tests PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PBX_TEST_UNITY_BATCH})
      # Each file is wrapped in a namespace of its own (<unit>_test_cpp), so its
      # helpers and using-directives stay its own. Kept out of the batches:
      # files that include a header whose setting numbers another header
      # defines as well (db/setting_changes.h, crypto/trusted_authorities.h,
      # media/rtp_ports.h, sip/sip_settings.h), or spandsp.h (its global G.711
      # functions bear the names of the codec's own).
      foreach(test IN LISTS tests)
        file(STRINGS "${test}" alone REGEX "#include [<\"](db/setting_changes|crypto/trusted_authorities|media/rtp_ports|sip/sip_settings|spandsp)\\.h[>\"]")
        if(alone)
          set_source_files_properties("${test}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
      # Shared test helpers: #include "support/run_peer.h"
      target_include_directories(${folder}_tests PRIVATE "${CMAKE_SOURCE_DIR}/tests")
      target_compile_definitions(${folder}_tests PRIVATE
        PBX_TESTDATA_DIR="${PBX_TESTDATA_DIR}"
        PBX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        PBX_BINARY_DIR="${CMAKE_BINARY_DIR}")
      gtest_discover_tests(${folder}_tests
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
        DISCOVERY_TIMEOUT 120
        # Real peers are Debian's programs, not whatever a user's PATH puts first.
        PROPERTIES TIMEOUT 300 ENVIRONMENT "PATH=/usr/sbin:/usr/bin:/sbin:/bin")
    endif()
  endforeach()
  # The fax test's sender is Debian's spandsp T.38 terminal reading a TIFF
  # page (tests only: telmond never links spandsp).
  if(TARGET media_tests)
    pkg_check_modules(PBX_SPANDSP REQUIRED IMPORTED_TARGET spandsp libtiff-4)
    target_link_libraries(media_tests PRIVATE PkgConfig::PBX_SPANDSP)
  endif()
endif()

# Benchmarks: bench/<folder>/*_bench.cpp form the executable <folder>_bench.
if(PBX_BENCH)
  foreach(folder IN LISTS PBX_FOLDERS)
    file(GLOB_RECURSE benches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/${folder}/*_bench.cpp")
    if(benches)
      add_executable(${folder}_bench ${benches})
      target_link_libraries(${folder}_bench PRIVATE pbx_all benchmark::benchmark benchmark::benchmark_main)
    endif()
  endforeach()
endif()

# Fuzz targets: fuzz/<unit>_fuzz.cpp, one libFuzzer program each.
if(PBX_FUZZ)
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
  foreach(src IN LISTS fuzzers)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE pbx_all)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

# The private enterprise number of the SNMP objects (32473: the number set
# aside for documentation, until the project registers its own).
set(snmp_enterprise_number 32473 CACHE STRING "Private enterprise number of the SNMP object identifiers")
# The program's version and machine (core/program.cpp alone, so that a new
# version rebuilds one file), and the enterprise number of the SNMP
# responder.
set_property(SOURCE "${CMAKE_SOURCE_DIR}/src/core/program.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  PBX_VERSION="${PROJECT_VERSION}" PBX_MACHINE="${CMAKE_SYSTEM_PROCESSOR}")
if(TARGET pbx_app)
  target_compile_definitions(pbx_app PRIVATE PBX_SNMP_ENTERPRISE_NUMBER=${snmp_enterprise_number})
endif()

# The monitoring service's API host (host or host:port) of the metrics
# report; empty: no report is sent.
set(metrics_api_host "" CACHE STRING "API host of the monitoring service that receives the metrics report")
if(TARGET pbx_app)
  target_compile_definitions(pbx_app PRIVATE PBX_METRICS_API_HOST="${metrics_api_host}")
endif()
