# Puts the DWG helper and its pinned npm packages into DEST (beside the built program).
# The packages come from the lock file with `npm ci`, so the source tree needs no node_modules.
#   cmake -DSRC=<dwg-helper> -DDEST=<dir> -DNPM=<npm> -DSTAMP=<file> -P ship_dwg_helper.cmake
foreach(f dwg-helper.mjs package.json package-lock.json)
  file(COPY_FILE "${SRC}/${f}" "${DEST}/${f}" ONLY_IF_DIFFERENT)
endforeach()
set(installed "${DEST}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${SRC}/package-lock.json" IS_NEWER_THAN "${installed}")
  if(NOT NPM)
    message(FATAL_ERROR "npm is needed to install the DWG helper's packages")
  endif()
  execute_process(COMMAND "${NPM}" ci --omit=dev --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${DEST}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci for the DWG helper failed (${rc})")
  endif()
endif()
file(TOUCH "${STAMP}")
