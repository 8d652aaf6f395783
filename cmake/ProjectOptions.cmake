# Warnings for the project's own code, treated as errors.
function(lrc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()

# Shared libraries link with no undefined symbols.
function(lrc_no_undefined target)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# A GoogleTest executable registered with CTest; widget tests run on the offscreen platform.
#   lrc_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS x y [LABELS l1 l2] [TIMEOUT s])
function(lrc_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock Qt6::Test lrc_test_support
    ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE LRC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    LRC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  lrc_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LRC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
