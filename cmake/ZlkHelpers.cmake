# Shared build helpers: every layer, test, benchmark and fuzz target goes through these.

function(zlk_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Warnings as errors for the project's own code: every target of this project compiles with
# -Werror (system headers, Qt's included, warn through -isystem and never fail the build),
# except the sources Qt's moc generates, which are not ours.
function(zlk_warnings_as_errors)
  add_compile_options(-Werror)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zlk_exempt_generated_sources)
endfunction()

function(_zlk_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _zlk_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_zlk_exempt_generated_sources)
  _zlk_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(autogen ${target} AUTOGEN_BUILD_DIR)
      if(NOT autogen)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(autogen ${binary_dir}/${target}_autogen)
      endif()
      set_property(SOURCE ${autogen}/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                   APPEND PROPERTY COMPILE_OPTIONS -Wno-error)
    endif()
  endforeach()
endfunction()

# zlk_add_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A layer library; its headers are included as "<layer>/Header.h" from src/.
function(zlk_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# zlk_add_gtest(<target> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS label] [DEPENDS ...])
# One GoogleTest program; each test case becomes a CTest test with a time-out. DEPENDS names
# programs the tests run, so they are built first. One label only: test discovery at test time
# cannot carry a list of labels.
function(zlk_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  if(ZLK_FUZZ)
    return() # the fuzz build builds and runs only the fuzz targets
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE ZLK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               ZLK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "zlk_add_gtest(${target}): one label only")
  endif()
  set(labels ${ARG_LABELS})
  if(labels STREQUAL "tsan")
    add_dependencies(zlk_tsan_tests ${target})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()

# zlk_add_benchmark(<target> SOURCES ... [LIBS ...])
# A benchmark program built by the default build and run by `make bench`.
function(zlk_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY ZLK_BENCHMARKS ${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zlk_add_fuzzer(<target> SOURCES ... [LIBS ...])
# A libFuzzer target, built only with ZLK_FUZZ (clang). CTest runs it for a bounded time,
# seeded from corpus/<target> beside the calling CMakeLists.txt when that folder exists.
function(zlk_add_fuzzer target)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ZLK_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  add_dependencies(zlk_fuzzers ${target})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${target})
  set(seeds "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target})
  endif()
  add_test(NAME fuzz.${target}
           COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh
                   $<TARGET_FILE:${target}> ${corpus} ${ARG_SECONDS} ${seeds})
  set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
