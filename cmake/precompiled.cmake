# Precompiled headers for the targets whose units include the heavy libraries (Beast and Asio,
# OpenCV, Qt): their headers are parsed once a target instead of once a unit. ccache caches them
# too (cmake/ccache.cmake sets the sloppiness they need). -DRECOGNIZER_PCH=OFF turns them off.
option(RECOGNIZER_PCH "Precompile the headers of the heavy libraries" ON)

function(recognizer_precompile target)
    if(RECOGNIZER_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# Test programs of several units compiled as one (a unity build): GoogleTest's headers and the
# templates every test instantiates are compiled once a program, not once a unit, which takes
# about 40 % less processor time. -DRECOGNIZER_UNITY=OFF compiles unit by unit.
option(RECOGNIZER_UNITY "Compile test programs of several units as one" ON)

function(recognizer_unity target)
    if(RECOGNIZER_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
endfunction()
