# A Debian package of what `cmake --install` puts in place:
#   cmake --preset package && cmake --build --preset package && cpack --config build/package/CPackConfig.cmake
# (scripts/package.sh). Library dependencies come from dpkg-shlibdeps over the
# program and its speech module; what the program loads that is not a library
# (the speech model, the card's typeface) is named here.
set(CARDWICK_MAINTAINER "Cardwick maintainers <maintainers@cardwick.app>" CACHE STRING
    "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cardwick)
set(CPACK_PACKAGE_VENDOR "The Cardwick authors")
set(CPACK_PACKAGE_CONTACT "${CARDWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quick notes on small index cards")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CARDWICK_HOMEPAGE}")
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION "Cardwick waits in the background until a global shortcut summons a small
floating index card; what is typed is kept as it is typed. Cards expire
after seven days unless pinned, a grid shows all of them, and holding Alt
dictates with on-device speech recognition (PocketSphinx).")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, fonts-adf-baskervald")
# A dictionary for the spelling marks, the certificates for update checks over
# https, a sound server for dictation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "hunspell-en-us | hunspell-dictionary, ca-certificates, pulseaudio | pipewire-pulse")

include(CPack)
