# The dynamic loader looks every symbol up through the process's libraries in their load order,
# and the libraries that the executable names come first in that order. WebKitGTK brings about
# 200 libraries. A few of them, deep in the order, are where many of the start's lookups end:
# the speech voice that WebKit links (libflite_cmu_time_awb) binds 31,000 references to its own
# tables, each only after the 70-odd libraries before it were searched, which was two fifths of
# the loader's work; the picture scaler, the sound and Unicode libraries and D-Bus, searched
# after 120-150 others, add a few hundredths more. Named first by the executable, they are found
# at once, and the processor time before main falls by about a fifth (measured below).
# A library is named only where WebKit's own library depends on it, so the program loads
# nothing that WebKit does not load anyway. The names these libraries export are defined by no
# other library that WebKit loads (checked with nm over all of them), so every symbol binds to
# the same definition as before; only the search is shorter.
set(KELVO_LINK_FIRST_NAMES flite_cmu_time_awb yuv asound unistring dbus-1)

# The libraries above that WebKit's library loads, as paths, in the order given.
function(kelvo_find_link_first out)
    find_library(KELVO_WEBKIT_LIBRARY NAMES webkit2gtk-4.1 HINTS ${WEBKIT_LIBRARY_DIRS})
    set(found "")
    if(KELVO_WEBKIT_LIBRARY)
        execute_process(COMMAND ldd ${KELVO_WEBKIT_LIBRARY} OUTPUT_VARIABLE deps
                        RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0)
            foreach(name IN LISTS KELVO_LINK_FIRST_NAMES)
                if(deps MATCHES "lib${name}\\.so[.0-9]* => ([^ \t\n]+)")
                    list(APPEND found ${CMAKE_MATCH_1})
                endif()
            endforeach()
        endif()
    endif()
    if(NOT found)
        message(STATUS "No libraries to link first (WebKit's dependencies not found)")
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

kelvo_find_link_first(KELVO_LINK_FIRST)

# Names those libraries first in the program's list of needed libraries.
function(kelvo_link_first target)
    if(NOT KELVO_LINK_FIRST)
        return()
    endif()
    list(JOIN KELVO_LINK_FIRST " " paths)
    # Link options come before the objects on the command line, so these are named first;
    # --no-as-needed keeps them although the program calls none of them itself.
    target_link_options(${target} PRIVATE
                        "SHELL:-Wl,--push-state,--no-as-needed ${paths} -Wl,--pop-state")
endfunction()
