# What the benchmarks against the real FTP servers share: the program's own upload code, built
# from this tree with neither widgets nor tests, the test suite's real-server fixtures and the
# benches' common set-up (RealServerBench.*).
set(FERNO_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)
set(FERNO_BUILD_UI OFF CACHE BOOL "" FORCE)
set(FERNO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
add_subdirectory(${FERNO_BENCH_ROOT} ferno EXCLUDE_FROM_ALL)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)

# ferno_real_server_bench(TARGET SOURCE...): a bench executable with the fixtures linked in.
function(ferno_real_server_bench target)
    set(support ${FERNO_BENCH_ROOT}/tests/support)
    add_executable(${target} ${ARGN} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RealServerBench.cpp
        ${support}/RealFtpServers.cpp ${support}/ScriptServer.cpp
        ${support}/TestCertificates.cpp ${support}/TestFiles.cpp)
    target_include_directories(${target} PRIVATE ${FERNO_BENCH_ROOT}/tests
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    target_compile_definitions(${target} PRIVATE FERNO_TEST_SUPPORT_DIR="${support}")
    target_link_libraries(${target} PRIVATE ferno_watch Qt6::Core)
endfunction()
