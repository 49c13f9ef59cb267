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

# The standard headers nearly every file parses are parsed once per
# library, precompiled (a third of a library file's compile time). Only the
# standard library's: our own headers stay included where they are used.
option(PBX_PCH "Precompile the standard headers of the libraries and tests" ON)
set(PBX_PCH_HEADERS <algorithm> <atomic> <cstdint> <cstring> <functional> <list> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <unordered_map> <vector>)
# They are the same headers with the same flags for every library, so the
# first library's precompiled header serves them all.
if(PBX_PCH AND PBX_LIBS)
  list(GET PBX_LIBS 0 pbx_lib_pch)
  target_precompile_headers(${pbx_lib_pch} PRIVATE ${PBX_PCH_HEADERS})
  foreach(lib IN LISTS PBX_LIBS)
    if(NOT lib STREQUAL pbx_lib_pch)
      target_precompile_headers(${lib} REUSE_FROM ${pbx_lib_pch})
    endif()
  endforeach()
endif()

# Each library compiles its files in batches of PBX_LIB_UNITY_BATCH files, one
# unit a batch: the standard headers and the folder's own headers are parsed
# once a batch instead of once a file. So the names a file keeps to itself
# (its anonymous namespace, its static functions and variables, its
# namespace aliases) are unique within its folder, a file-local function
# bears no name a header of the folder or an earlier one gives a function
# (a call in a later file of the batch could find it a better overload
# without a word from the compiler), and no #define or using-directive
# outlives its file. scripts/check-unity-names.sh lists whatever breaks
# that (a few seconds; make test runs it before the build). A file with
# definitions of its own (core/program.cpp) stays out of the batches.
set(PBX_LIB_UNITY_BATCH 8 CACHE STRING "Library files compiled together in one unit (1: each file alone)")
if(PBX_LIB_UNITY_BATCH GREATER 1 AND PBX_LIBS)
  set_target_properties(${PBX_LIBS} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PBX_LIB_UNITY_BATCH})
endif()

# A folder calls earlier folders directly and later ones through the seams
# they fill at start-up, so the archives still refer to each other both
# ways; linking each archive whole keeps the order of the archives out of the
# picture, and keeps the replaced global operator new/delete of the memory
# pool in every program.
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
# The pages' style sheet comes from Debian's libjs-bootstrap5 and is copied
# beside the assets into a staging folder; the repository holds no copy.
set(PBX_WEB_STYLE "/usr/share/javascript/bootstrap5/css/bootstrap.min.css")
set(PBX_WEB_STAGE "${CMAKE_BINARY_DIR}/web_assets")
if(EXISTS "${PBX_WEB_STYLE}")
  set(PBX_WEB_STYLE_COPY COMMAND ${CMAKE_COMMAND} -E copy "${PBX_WEB_STYLE}" "${PBX_WEB_STAGE}/css/bootstrap.min.css")
else()
  message(WARNING "${PBX_WEB_STYLE} is missing (scripts/install-deps.sh installs libjs-bootstrap5): the web pages go unstyled")
  set(PBX_WEB_STYLE_COPY)
  set(PBX_WEB_STYLE)
endif()
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/telmond.dat"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${PBX_WEB_STAGE}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/src/web/assets" "${PBX_WEB_STAGE}"
  ${PBX_WEB_STYLE_COPY}
  COMMAND telmond-pack "${PBX_WEB_STAGE}" "${CMAKE_BINARY_DIR}/telmond.dat"
  DEPENDS telmond-pack ${PBX_WEB_ASSETS} ${PBX_WEB_STYLE}
  COMMENT "Packing the built-in web files into telmond.dat")
add_custom_target(web_data ALL DEPENDS "${CMAKE_BINARY_DIR}/telmond.dat")
add_dependencies(telmond web_data)

# Tests: tests/<folder>/*_test.cpp form the executable <folder>_tests.
if(PBX_TESTS)
  enable_testing()
  # The entry point of every test program (GoogleTest's, and a line for a
  # run whose cases were all skipped).
  add_library(pbx_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp")
  target_link_libraries(pbx_test_main PUBLIC GTest::gtest)
  target_include_directories(pbx_test_main PRIVATE "${CMAKE_SOURCE_DIR}/src")
  # A unit spends about seven CPU seconds on what every test unit parses
  # and compiles alike (the fixtures' headers and their inline code), more
  # than most test files cost by themselves: 32 files a unit build the tests
  # in about a third less time than 8. An edit of one test file recompiles
  # its 32; a tree of one's own may take a smaller number
  # (-DPBX_TEST_UNITY_BATCH=8), scripts/check-unity-names.sh keeps every
  # number safe.
  set(PBX_TEST_UNITY_BATCH 32 CACHE STRING "Test files compiled together in one unit (0: all of a folder)")
  # The includes that keep a test file or a fuzz target out of the batches
  # (see below).
  set(PBX_UNITY_ALONE_INCLUDES "#include [<\"](db/setting_changes|crypto/trusted_authorities|callport/rtp_ports|sip/sip_settings|spandsp)\\.h[>\"]")
  foreach(folder IN LISTS PBX_FOLDERS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp")
    if(tests)
      add_executable(${folder}_tests ${tests})
      target_link_libraries(${folder}_tests PRIVATE pbx_all GTest::gtest GTest::gmock pbx_test_main)
      # The tests' own code is built without optimisation: it is most of the
      # build's time and little of the run's. The code under test keeps its
      # build type's flags.
      target_compile_options(${folder}_tests PRIVATE -O0)
      # Nor with the undefined-behaviour checks (two fifths of a batch's
      # compile time): the code under test keeps them, and AddressSanitizer
      # still watches the tests' own memory.
      if(PBX_SANITIZE STREQUAL "asan")
        target_compile_options(${folder}_tests PRIVATE -fno-sanitize=undefined)
      endif()
      # A test file is an included file in its batch: its fixtures in an
      # anonymous namespace are its own, as they were in a unit of its own.
      target_compile_options(${folder}_tests PRIVATE -Wno-subobject-linkage)
      # Each test file parses the same heavy headers (the test framework,
      # the fixtures): compiled in batches of files, they are parsed once a
      # batch (tests/README.md says how a test file keeps its names to
      # itself).
      set_target_properties(${folder}_tests PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PBX_TEST_UNITY_BATCH})
      # The test framework's headers, precompiled once for all folders.
      if(PBX_PCH)
        if(NOT TARGET pbx_test_pch)
          set(pbx_test_pch ${folder}_tests)
          target_precompile_headers(${folder}_tests PRIVATE ${PBX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
          add_custom_target(pbx_test_pch)
        else()
          target_precompile_headers(${folder}_tests REUSE_FROM ${pbx_test_pch})
        endif()
      endif()
      # Each file is wrapped in a namespace of its own (<unit>_test_cpp), so its
      # helpers and using-directives stay its own. Kept out of the batches:
      # files that include a header whose setting numbers another header
      # defines as well (db/setting_changes.h, crypto/trusted_authorities.h,
      # callport/rtp_ports.h, sip/sip_settings.h), or spandsp.h (its global G.711
      # functions bear the names of the codec's own).
      foreach(test IN LISTS tests)
        file(STRINGS "${test}" alone REGEX "${PBX_UNITY_ALONE_INCLUDES}")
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
      # One CTest test per suite, <folder>/<suite>, listed from the program
      # once it is linked (cmake/gtest_suites.cmake). Real peers are
      # Debian's programs, not whatever a user's PATH puts first.
      set(suites_file "${CMAKE_BINARY_DIR}/${folder}_tests_suites.cmake")
      # The ThreadSanitizer tree runs the threads cases only (make test-tsan).
      if(PBX_SANITIZE STREQUAL "tsan")
        set(only_threads ON)
      else()
        set(only_threads OFF)
      endif()
      add_custom_command(TARGET ${folder}_tests POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${folder}_tests>"
          -D "TEST_FOLDER=${folder}" -D "TEST_WORKING_DIR=${CMAKE_BINARY_DIR}"
          -D "CTEST_FILE=${suites_file}" -D "TEST_PATH=/usr/sbin:/usr/bin:/sbin:/bin"
          -D "TEST_ONLY_THREADS=${only_threads}"
          -P "${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake"
        BYPRODUCTS "${suites_file}"
        VERBATIM)
      file(WRITE "${CMAKE_BINARY_DIR}/${folder}_tests_include.cmake"
        "if(EXISTS [==[${suites_file}]==])\n"
        "  include([==[${suites_file}]==])\n"
        "else()\n"
        "  add_test(${folder}_tests_NOT_BUILT ${folder}_tests_NOT_BUILT)\n"
        "endif()\n")
      list(APPEND test_includes "${CMAKE_BINARY_DIR}/${folder}_tests_include.cmake")
    endif()
  endforeach()
  # The later folders first: theirs are the long suites (the exchange with
  # its peers), which a first run, without times of an earlier one to go
  # by, should not start last.
  list(REVERSE test_includes)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${test_includes})

  # Every fuzz target of fuzz/ as a test: all of them compiled into one
  # program, fuzz_replay (fuzz/replay_main.cpp), each target's entry point
  # renamed <target>_one_input; the test fuzz/<target> feeds the target an
  # empty input and each seed of fuzz/corpus/<target>/ once.
  # The targets compile in batches of PBX_FUZZ_UNITY_BATCH, one generated
  # unit a batch that renames the entry point of each target around its
  # #include. A target therefore keeps all its code in a namespace of its
  # own (<target>_cpp), and no #define or using-directive outlives its file;
  # scripts/check-unity-names.sh holds them to it (fuzz/README.md).
  # (Not in the ThreadSanitizer tree: the targets run on one thread.)
  set(PBX_FUZZ_UNITY_BATCH 32 CACHE STRING "Fuzz targets compiled together in one unit of fuzz_replay (1: each alone)")
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
  if(fuzzers AND NOT PBX_SANITIZE STREQUAL "tsan")
    set(registry "")
    set(batches "")
    set(batch "")
    set(batch_size 0)
    set(batch_count 0)
    # A target that includes a header of the list above makes a batch of
    # its own. The empty name at the end closes the last batch.
    foreach(src IN LISTS fuzzers ITEMS "")
      set(alone "")
      if(src)
        get_filename_component(name "${src}" NAME_WE)
        string(APPEND registry "PBX_FUZZ_TARGET(${name})\n")
        file(STRINGS "${src}" alone REGEX "${PBX_UNITY_ALONE_INCLUDES}")
      endif()
      if(batch AND (NOT src OR alone OR batch_size GREATER_EQUAL PBX_FUZZ_UNITY_BATCH))
        set(unit "${CMAKE_BINARY_DIR}/fuzz_targets/fuzz_batch_${batch_count}.cpp")
        file(CONFIGURE OUTPUT "${unit}" CONTENT "// Made by cmake/folders.cmake: fuzz targets of fuzz_replay.\n${batch}" @ONLY)
        list(APPEND batches "${unit}")
        math(EXPR batch_count "${batch_count} + 1")
        set(batch "")
        set(batch_size 0)
      endif()
      if(src)
        string(APPEND batch "#define LLVMFuzzerTestOneInput ${name}_one_input\n"
          "#include \"${src}\"\n#undef LLVMFuzzerTestOneInput\n")
        math(EXPR batch_size "${batch_size} + 1")
        if(alone)
          set(batch_size ${PBX_FUZZ_UNITY_BATCH})
        endif()
      endif()
    endforeach()
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets/fuzz_targets.inc" CONTENT "${registry}")
    add_executable(fuzz_replay "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp" ${batches})
    # A target is an included file in its batch: the types of its anonymous
    # namespace are its own, as they were in a unit of its own.
    target_compile_options(fuzz_replay PRIVATE -Wno-subobject-linkage)
    target_include_directories(fuzz_replay PRIVATE "${CMAKE_BINARY_DIR}/fuzz_targets")
    target_link_libraries(fuzz_replay PRIVATE pbx_all)
    # Harness code, as the tests' own: the code under test keeps its flags,
    # the harness is built without optimisation and undefined-behaviour
    # checks, over the precompiled standard headers.
    target_compile_options(fuzz_replay PRIVATE -O0)
    if(PBX_SANITIZE STREQUAL "asan")
      target_compile_options(fuzz_replay PRIVATE -fno-sanitize=undefined)
    endif()
    if(PBX_PCH)
      target_precompile_headers(fuzz_replay PRIVATE ${PBX_PCH_HEADERS})
    endif()
    foreach(src IN LISTS fuzzers)
      get_filename_component(name "${src}" NAME_WE)
      add_test(NAME fuzz/${name} COMMAND fuzz_replay ${name} "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
    endforeach()
  endif()
  # The fax tests' sender is Debian's spandsp reading a TIFF document
  # (tests only: telmond never links spandsp): against the fax modem and
  # the T.38 port in the media tests, against the running exchange in the
  # apps tests.
  pkg_check_modules(PBX_SPANDSP REQUIRED IMPORTED_TARGET spandsp libtiff-4)
  foreach(fax_tests IN ITEMS media_tests apps_tests)
    if(TARGET ${fax_tests})
      target_link_libraries(${fax_tests} PRIVATE PkgConfig::PBX_SPANDSP)
    endif()
  endforeach()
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
