# Helpers shared by the directories' CMakeLists.

# The directories that hold a CMakeLists.txt, in the order of the dependency graph, users after
# what they use. The root adds them in this order, and so does the npm package's build
# (bindings/node), which carries those that make up libsqueeze and skips the others.
set(QUENZO_DIRS tools lexkit lexkit/css lexkit/html lexkit/js
                squeeze/minify squeeze/common squeeze/js squeeze/css squeeze/html
                squeeze/registry squeeze/capi
                http proxy health cmd/quenzo cmd/squeeze tests bench fuzz)

# quenzo_test(name SOURCES a_test.cc ... LIBS lib ...)
# A GoogleTest executable registered with CTest; its cases are discovered after the build,
# so `ctest -R` can pick single cases.
function(quenzo_test name)
  if(NOT QUENZO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
endfunction()

# quenzo_keywords(target LANG js WORDS words.txt SEED 0x9acb0442 SLOTS 64 NAMESPACE lexkit::js)
# Runs the keyword-table generator at build time and adds its output (hash.h, hash.cc under
# the build tree's gen/ directory) to the target.
function(quenzo_keywords target)
  cmake_parse_arguments(K "" "LANG;WORDS;SEED;SLOTS;NAMESPACE;DIR" "" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/gen/${K_DIR})
  add_custom_command(
    OUTPUT ${out}/hash.h ${out}/hash.cc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND genhash --words ${CMAKE_CURRENT_SOURCE_DIR}/${K_WORDS} --seed ${K_SEED}
            --slots ${K_SLOTS} --namespace ${K_NAMESPACE} --include ${K_DIR}/hash.h
            --words-name ${K_DIR}/${K_WORDS} --out-dir ${out}
    DEPENDS genhash ${CMAKE_CURRENT_SOURCE_DIR}/${K_WORDS}
    COMMENT "Generating the ${K_LANG} keyword table"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/hash.cc ${out}/hash.h)
endfunction()

# quenzo_sources(var dir...): the .cc files of the given directories (relative to the current
# source directory), tests excluded. Directories list their files by pattern so that adding a
# unit is adding its two files.
function(quenzo_sources var)
  set(all)
  foreach(d ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cc)
    list(APPEND all ${found})
  endforeach()
  set(tests ${all})
  list(FILTER all EXCLUDE REGEX "_test\\.cc$")
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")
  set(${var} ${all} PARENT_SCOPE)
  set(${var}_TESTS ${tests} PARENT_SCOPE)
endfunction()
