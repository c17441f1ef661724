# The gamepad reader's thread tests under ThreadSanitizer. TSan cannot share
# a process with AddressSanitizer, so this one executable compiles the reader
# (and the little it needs) itself, with its own flags, instead of linking the
# core. One ctest entry, label tsan.
option(KIVO_TSAN "Build and run the input reader's thread tests under ThreadSanitizer" ON)
if(NOT KIVO_TSAN)
  return()
endif()

set(KIVO_TSAN_SOURCES
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/capture_input.cpp
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/event_manette.cpp
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/manette_evdev.cpp
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/source_evdev.cpp
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/source_factice.cpp
  ${CMAKE_SOURCE_DIR}/src/features/input_viewer/suivi_manettes.cpp
  ${CMAKE_SOURCE_DIR}/src/commun/json_strict.cpp
  ${CMAKE_SOURCE_DIR}/src/commun/json_lecture_rapide.cpp
  ${CMAKE_SOURCE_DIR}/src/execution/runtime.cpp
  ${CMAKE_SOURCE_DIR}/tests/input_viewer/capture_input_test.cpp)
add_executable(tsan_input_viewer ${KIVO_TSAN_SOURCES})
target_include_directories(tsan_input_viewer PRIVATE ${CMAKE_SOURCE_DIR}/src)
# Replaces the directory's options (the other sanitizers) rather than adding to them.
set_property(TARGET tsan_input_viewer PROPERTY COMPILE_OPTIONS -Wall -Wextra -fsanitize=thread -fno-omit-frame-pointer -O1)
set_property(TARGET tsan_input_viewer PROPERTY LINK_OPTIONS -fsanitize=thread)
target_compile_definitions(tsan_input_viewer PRIVATE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(tsan_input_viewer PRIVATE
  PkgConfig::UDEV PkgConfig::EVDEV PkgConfig::GTK Boost::headers nlohmann_json::nlohmann_json spdlog::spdlog Threads::Threads
  GTest::gtest GTest::gtest_main)
add_test(NAME tsan_input_viewer COMMAND tsan_input_viewer)
set_tests_properties(tsan_input_viewer PROPERTIES LABELS tsan
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66")
