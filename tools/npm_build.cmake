# cmake -DWEB_DIR=<web folder> -DNPM=<npm or NOTFOUND> -DSTAMP=<file> [-DSCRIPT=<npm script>]
#       [-DDIST=<folder it writes>] -P npm_build.cmake
#
# Runs `npm run <SCRIPT>` (default: build) in the web folder, which writes DIST (default:
# WEB_DIR/dist), and touches STAMP when it succeeded. Checks first for what a fresh checkout
# lacks, so the build fails with the step to take instead of a page of npm output.
foreach(var WEB_DIR NPM STAMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "npm_build.cmake: ${var} is not set")
    endif()
endforeach()

if(NOT DEFINED SCRIPT)
    set(SCRIPT build)
endif()
if(NOT DEFINED DIST)
    set(DIST "${WEB_DIR}/dist")
endif()

set(hint "run npm ci in web/, or configure with -DKELVO_WEB_DIST=<built front-end folder>")
if(NOT NPM)
    message(FATAL_ERROR "Cannot build the pages: npm was not found. Install Node.js and npm, then ${hint}")
endif()
if(NOT IS_DIRECTORY "${WEB_DIR}/node_modules")
    message(FATAL_ERROR "Cannot build the pages: ${WEB_DIR}/node_modules is missing: ${hint}")
endif()

execute_process(COMMAND "${NPM}" run ${SCRIPT} WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot build the pages: `npm run ${SCRIPT}` in ${WEB_DIR} failed (${rc}); "
                        "when a tool is missing, run npm ci in web/")
endif()
if(NOT EXISTS "${DIST}/index.html")
    message(FATAL_ERROR "Cannot build the pages: `npm run ${SCRIPT}` wrote no ${DIST}/index.html")
endif()
file(TOUCH "${STAMP}")
