# Shared build rules for our own targets.

# Warnings are errors in our code only; third-party headers come in as SYSTEM includes.
function(corvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        # g++ 12 at -O2/-O3 reports a false -Wrestrict inside std::string appends (GCC bug 105329)
        # and false -Wmaybe-uninitialized inside std::string/std::optional when optimising, and a false
        # -Wstringop-overread inside std::vector's comparison.
        $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overread>)
endfunction()

if(CORVANE_SANITIZE)
    # float-cast-overflow is not part of "undefined" in g++: a double out of an integer's range
    # converted to it is otherwise never reported.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(CORVANE_FUZZ)
    # Every object of ours carries coverage for libFuzzer; only fuzz targets link its main. Undefined
    # behaviour stops the run like a crash, so that libFuzzer saves the input and it is reported;
    # a double out of range converted to an integer is checked too.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# Precompiled headers serve the everyday clean build (CI): batched, unoptimised, no compiler cache.
# A compiler cache cannot reuse sources built against one; a build that compiles each source alone
# (release) is there to show each source's own includes, which a forced header would hide; and g++ 12
# reports false array-bounds errors inside the standard headers when optimising against one.
function(corvane_use_precompiled out)
    if(NOT CMAKE_CXX_COMPILER_LAUNCHER AND CORVANE_UNITY_BUILD AND CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

# The standard library's common headers are then parsed once per library instead of once per batch.
function(corvane_precompile_std target)
    corvane_use_precompiled(precompile)
    if(precompile)
        target_precompile_headers(${target} PRIVATE
            <algorithm> <atomic> <chrono> <cmath> <cstdint> <filesystem> <functional> <map> <memory>
            <mutex> <optional> <set> <span> <sstream> <string> <thread> <variant> <vector>)
    endif()
endfunction()

# A library's or test binary's sources are compiled in batches of a few (unity build): the headers
# and templates they share are then parsed and instantiated once per batch, not once per source.
# Names private to a source (anonymous namespace) must therefore differ across the target's sources:
# a clash fails to compile, and a private helper would also hide a same-named function that a later
# source of the batch reaches through a using-directive.
option(CORVANE_UNITY_BUILD "Compile the sources of our libraries and test binaries in batches" ON)
set(CORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")
function(corvane_unity target)
    if(CORVANE_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH_SIZE})
    endif()
endfunction()

# Sources of a library: every .cpp below its folder except its tests.
function(corvane_sources out dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(FILTER found EXCLUDE REGEX "/tests/|/testing/TestMain\\.cpp$")
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# One GoogleTest binary per library: every .cpp in its tests folder.
function(corvane_test_binary name)
    # COST: how long its tests take beside the others'; CTest starts the dearest first, so that a
    # long one started last does not hold up the end of a run on few cores.
    cmake_parse_arguments(T "" "COST" "LIBS" ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(NOT found)
        return()  # no tests written yet for this library
    endif()
    add_executable(${name} ${found})
    corvane_warnings(${name})
    corvane_unity(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock corvane_test_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    # GoogleTest and JSON are parsed by nearly every test source: parsed once per test binary where
    # precompiled headers are used (see corvane_use_precompiled).
    corvane_use_precompiled(precompile)
    if(precompile)
        target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
    endif()
    if(T_COST)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES COST ${T_COST})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# Resources shipped with a library are copied into one build-tree folder that the
# platform's resource lookup knows (compile definition CORVANE_BUILD_RESOURCES).
set(CORVANE_RESOURCE_DIR "${PROJECT_BINARY_DIR}/resources")
file(MAKE_DIRECTORY ${CORVANE_RESOURCE_DIR})
function(corvane_resources target)
    foreach(file ${ARGN})
        get_filename_component(name ${file} NAME)
        configure_file(${file} ${CORVANE_RESOURCE_DIR}/${name} COPYONLY)
        install(FILES ${file} DESTINATION share/corvane)
    endforeach()
endfunction()
