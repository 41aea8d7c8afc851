# Precompiled headers for the targets whose units include the heavy libraries (Beast and Asio,
# OpenCV, Qt): their headers are parsed once a target instead of once a unit. ccache caches them
# too (cmake/ccache.cmake sets the sloppiness they need). -DRECOGNIZER_PCH=OFF turns them off.
option(RECOGNIZER_PCH "Precompile the headers of the heavy libraries" ON)

function(recognizer_precompile target)
    if(RECOGNIZER_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()
