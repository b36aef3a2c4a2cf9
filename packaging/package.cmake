# The Debian package, built by CPack: make deb, or cpack -G DEB in the build
# folder. Included from the top CMakeLists.txt, after every install rule.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check CD-quality audio for clipping")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "clipscope shows the histogram of the sample values of a CD-quality audio
file with the two clipping levels where the values pile up, its statistics,
the mean and maximum spectrum and an oscilloscope that marks clipped
samples and jumps to the places where clipping is dense.
.
clipscope-scan runs the same analysis over whole folders, several files at
once, and prints a table, CSV or JSON Lines with a verdict per file (clean,
suspect, clipped), optionally loudness and true peak (ITU-R BS.1770) and an
HTML report; a cache answers unchanged files of a library at once. It reads
WAV, FLAC, Monkey's Audio, WavPack, AIFF and ALAC.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CLIPSCOPE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries are found by dpkg-shlibdeps in the programs and the decoder
# module. ffmpeg is a program the window runs for .flac and .ape files, not
# a library anything links: a typed Recommends, as WAV files need nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# Debian ships programs without their debugging sections, and files and
# folders as root's, 0644 and 0755 whatever the builder's umask.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
