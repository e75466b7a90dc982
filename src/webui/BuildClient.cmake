# cmake -DWEB_DIR=<web> -DOUT_DIR=<dist> -DNPM=<npm> -P BuildClient.cmake
#
# Installs the client's packages when node_modules is missing or older than
# package-lock.json, then builds the client into OUT_DIR.
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
set(need_install FALSE)
if(NOT EXISTS ${installed})
  set(need_install TRUE)
elseif(${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  set(need_install TRUE)
endif()
if(need_install)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
