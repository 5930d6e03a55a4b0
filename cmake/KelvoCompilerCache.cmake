# Compiles through ccache when the machine has it (KELVO_COMPILER_CACHE, on by default). The
# cache lives where ccache's own settings put it (CCACHE_DIR, else the user's cache folder), so
# it outlives a build folder and a clone: the cache key is taken relative to `root` (the tree's
# top folder), so two clones, or two presets at the same depth, share their entries.
macro(kelvo_compiler_cache root)
    option(KELVO_COMPILER_CACHE "Compile through ccache when the machine has it" ON)
    find_program(KELVO_CCACHE_PROGRAM ccache)
    if(KELVO_COMPILER_CACHE AND KELVO_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
        set(kelvo_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${root} CCACHE_NOHASHDIR=1
            ${KELVO_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${kelvo_launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${kelvo_launcher})
    endif()
endmacro()
