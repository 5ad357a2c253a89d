# npm packages at build time, each set pinned by its package-lock.json: zelk_npm_install(SRC DIR
# STAMP) installs SRC's package.json and lock into DIR/node_modules with `npm ci` and sets
# STAMP to a file that depends on them. Install scripts are not run: what we take from npm
# is files, checked against the lock's digests.
find_program(ZELK_NPM npm)
find_program(ZELK_NODE node)
if(NOT ZELK_NPM OR NOT ZELK_NODE)
  message(FATAL_ERROR "the build needs Node.js and npm, to fetch the status page's chart code and the "
    "browser test's driver from the npm registry (scripts/setup installs what scripts/deps/admin.txt lists)")
endif()

function(zelk_npm_install src dir stamp_var)
  set(stamp ${dir}/installed.stamp)
  file(MAKE_DIRECTORY ${dir})
  # npm gives the files it unpacks an old time, so a stamp of our own says when it ran.
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy ${src}/package.json ${src}/package-lock.json ${dir}
    COMMAND ${ZELK_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${src}/package.json ${src}/package-lock.json
    COMMENT "npm ci in ${dir}"
    VERBATIM)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
