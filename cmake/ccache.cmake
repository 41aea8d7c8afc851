# Compiles through ccache when it is installed; never required. Paths under the clone's root are
# hashed relative to it and the build directory is left out of the hash, so a clone in another
# directory hits what other clones put in the cache; the sloppiness lets precompiled headers be
# cached. A launcher given on the command line (CMAKE_CXX_COMPILER_LAUNCHER) wins.
option(RECOGNIZER_CCACHE "Compile through ccache when it is installed" ON)
find_program(RECOGNIZER_CCACHE_PROGRAM ccache)
find_program(RECOGNIZER_ENV_PROGRAM env)
mark_as_advanced(RECOGNIZER_CCACHE_PROGRAM RECOGNIZER_ENV_PROGRAM)
if(RECOGNIZER_CCACHE AND RECOGNIZER_CCACHE_PROGRAM AND RECOGNIZER_ENV_PROGRAM)
    set(ccacheLauncher ${RECOGNIZER_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${RECOGNIZER_CCACHE_PROGRAM})
    foreach(language C CXX)
        if(NOT CMAKE_${language}_COMPILER_LAUNCHER)
            set(CMAKE_${language}_COMPILER_LAUNCHER ${ccacheLauncher})
        endif()
    endforeach()
endif()
