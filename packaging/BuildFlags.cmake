# Debian's hardening flags, as this release's dpkg-buildflags gives them: a stack protector,
# fortified C library calls, relocations read-only and bound at start (BIND_NOW). The program and
# its tests are built with them, so the suite runs what the package ships. The checked builds go
# without: their sanitizers and libFuzzer bring their own checks, which fortified calls hide. So
# does an unoptimised build, where the C library warns in every file that it cannot fortify.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT FERNO_SANITIZE
        AND NOT FERNO_BUILD_FUZZ)
    find_program(FERNO_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    # The build type chooses the optimisation and debug information; the file paths in the
    # debug information stay as they are, for the debugger and for the tests' own paths.
    set(ferno_buildflags_env
        "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
        "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env ${ferno_buildflags_env}
                ${FERNO_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE ferno_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    string(APPEND CMAKE_CXX_FLAGS " ${ferno_CPPFLAGS} ${ferno_CXXFLAGS}")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ferno_LDFLAGS}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ferno_LDFLAGS}")
    string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${ferno_LDFLAGS}")
endif()
