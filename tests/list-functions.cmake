# Writes the test functions of a Qt Test executable to a file, one a line:
#   cmake -D EXE=<test> -D OUT=<file> -P list-functions.cmake
# Run after each build of the test, so the list is never older than the code.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${EXE} -functions
    OUTPUT_VARIABLE listed
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} -functions failed: ${status}")
endif()
string(REPLACE "()" "" listed "${listed}")
file(WRITE ${OUT} "${listed}")
