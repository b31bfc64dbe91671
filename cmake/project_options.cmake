# Warning flags and the test helper shared by every project target.

function(qel_project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Clang checks the lock annotations (platform/os/thread_annotations.h).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(QEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# qel_add_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS unit|integration|ui])
# Builds one GoogleTest program and registers each of its tests with CTest.
function(qel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  qel_project_options(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
