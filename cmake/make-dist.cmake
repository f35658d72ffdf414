# SPDX-License-Identifier: MIT
# Makes the source release NAME.tar.gz in OUTPUT_DIR from the last commit of
# the checkout in SOURCE_DIR, and NAME.tar.gz.sha256 beside it: the committed
# tree only, no build folder and no .git, with the commit's time in
# NAME/source-date-epoch, which a build from the release takes as its package
# time. One commit gives the same bytes from any clone, shallow or not, for
# any builder: the modes, line ends and compression are the release's, not
# the builder's git settings, and no attributes file of the builder's, of
# the system's or of the clone's own .git/info (any of which could ask for
# other line ends, filters or files left out) is read: git archive runs on a
# repository of its own made here, which borrows the clone's objects and
# has nothing else.
set(ENV{LC_ALL} C)
set(ENV{GIT_ATTR_NOSYSTEM} 1)
set(pinned -c core.attributesFile=/dev/null -c core.autocrlf=false -c core.eol=lf
    -c tar.umask=022)
execute_process(COMMAND ${GIT} rev-parse --show-toplevel WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT top STREQUAL SOURCE_DIR)
  message(FATAL_ERROR "A source release is made from a git checkout of the project, "
                      "and ${SOURCE_DIR} is not one")
endif()
execute_process(COMMAND ${GIT} log -1 --format=%ct WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GIT} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE changed)
if(NOT changed STREQUAL "")
  message(WARNING "Changes not committed are left out of the release")
endif()
execute_process(COMMAND ${GIT} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GIT} rev-parse --path-format=absolute --git-common-dir
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE common OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(bare ${OUTPUT_DIR}/dist.git)
file(REMOVE_RECURSE ${bare})
execute_process(COMMAND ${GIT} ${pinned} init --quiet --bare --template= ${bare}
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${bare}/objects/info/alternates "${common}/objects\n")
set(archive ${OUTPUT_DIR}/${NAME}.tar.gz)
execute_process(
  COMMAND ${GIT} --git-dir=${bare} ${pinned} archive --format=tar --prefix=${NAME}/
          "--add-virtual-file=${NAME}/source-date-epoch:${epoch}\n" ${commit}
  COMMAND ${GZIP} -9n
  OUTPUT_FILE ${archive} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${bare})
file(SHA256 ${archive} sum)
file(WRITE ${archive}.sha256 "${sum}  ${NAME}.tar.gz\n")
message(STATUS "${sum}  ${archive}")
