# cmake -DWEB_DIR=<web folder> -DNPM=<npm or NOTFOUND> -DSTAMP=<file> -P npm_build.cmake
#
# Runs `npm run build` in the web folder (which writes WEB_DIR/dist) and touches STAMP when it
# succeeded. Checks first for what a fresh checkout lacks, so the build fails with the step to
# take instead of a page of npm output.
foreach(var WEB_DIR NPM STAMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "npm_build.cmake: ${var} is not set")
    endif()
endforeach()

set(hint "run npm ci in web/, or configure with -DKELVO_WEB_DIST=<built front-end folder>")
if(NOT NPM)
    message(FATAL_ERROR "Cannot build the pages: npm was not found. Install Node.js and npm, then ${hint}")
endif()
if(NOT IS_DIRECTORY "${WEB_DIR}/node_modules")
    message(FATAL_ERROR "Cannot build the pages: ${WEB_DIR}/node_modules is missing: ${hint}")
endif()

execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot build the pages: `npm run build` in ${WEB_DIR} failed (${rc}); "
                        "when a tool is missing, run npm ci in web/")
endif()
if(NOT EXISTS "${WEB_DIR}/dist/index.html")
    message(FATAL_ERROR "Cannot build the pages: `npm run build` wrote no ${WEB_DIR}/dist/index.html")
endif()
file(TOUCH "${STAMP}")
