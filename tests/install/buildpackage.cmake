# The package tests' fixture: the Debian package built by CPack from this
# build into a folder of its own, named OUT whatever its version and
# architecture. cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=... -P
get_filename_component(dir ${OUT} DIRECTORY)
file(REMOVE_RECURSE ${dir})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${dir} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()
file(GLOB packages ${dir}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages in ${dir}, not one")
endif()
file(RENAME ${packages} ${OUT})
# The staging tree is a second copy of everything installed.
file(REMOVE_RECURSE ${dir}/_CPack_Packages)
