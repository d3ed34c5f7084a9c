# SPDX-License-Identifier: MIT
# Copies the files that git tracks in SOURCE_DIR, as they stand in the work
# tree, to DESTINATION: the source package's tree. Version control's own
# .gitignore stays out.
#   cmake -DGIT=git -DSOURCE_DIR=. -DDESTINATION=build/source -P packaging/source-tree.cmake
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files
  OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${files}")
list(REMOVE_ITEM files .gitignore)
file(REMOVE_RECURSE ${DESTINATION})
foreach(file IN LISTS files)
  # A tracked file deleted from the work tree is not part of it.
  if(EXISTS ${SOURCE_DIR}/${file})
    get_filename_component(folder ${file} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${file} DESTINATION ${DESTINATION}/${folder})
  endif()
endforeach()
