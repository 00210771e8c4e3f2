# What an installed Ondine needs besides its programs and resources: the
# application icon in the sizes desktops ask for, the AppStream metainfo, and
# the Debian package that `cpack -G DEB` builds from the install rules of the
# top-level CMakeLists.txt.
#
# Sets ONDINE_APPSTREAM_ID, ONDINE_ICON_SIZES, ONDINE_ICON_FOLDER (rendered
# PNGs as <size>x<size>/apps/ondine.png) and ONDINE_METAINFO_FILE.

# AppStream wants a reverse-DNS component id; the desktop entry keeps the
# program's own name (ondine.desktop, which QGuiApplication::setDesktopFileName
# names), and the metainfo points at it with its <launchable>.
set(ONDINE_APPSTREAM_ID io.github.ondine.ondine)

# PNG renderings of resources/icons/ondine.svg for icon themes and desktops
# that do not scale SVG icons themselves.
find_program(ONDINE_RSVG_CONVERT rsvg-convert REQUIRED)
set(ONDINE_ICON_SIZES 16 24 32 48 64 128 256 512)
set(ONDINE_ICON_FOLDER ${PROJECT_BINARY_DIR}/icons)
set(icon_source ${PROJECT_SOURCE_DIR}/resources/icons/ondine.svg)
set(rendered_icons)
foreach(size IN LISTS ONDINE_ICON_SIZES)
  set(icon ${ONDINE_ICON_FOLDER}/${size}x${size}/apps/ondine.png)
  add_custom_command(OUTPUT ${icon}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${ONDINE_ICON_FOLDER}/${size}x${size}/apps
                     COMMAND ${ONDINE_RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${icon_source}
                     DEPENDS ${icon_source}
                     COMMENT "Rendering the ${size}x${size} application icon"
                     VERBATIM)
  list(APPEND rendered_icons ${icon})
endforeach()
add_custom_target(ondine_icons ALL DEPENDS ${rendered_icons})

# The metainfo names the release: PROJECT_VERSION and ONDINE_RELEASE_DATE.
set(ONDINE_METAINFO_FILE ${PROJECT_BINARY_DIR}/packaging/${ONDINE_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/ondine.metainfo.xml.in ${ONDINE_METAINFO_FILE} @ONLY)

# The Debian package: `cd build && cpack -G DEB` gives ondine_<version>_<arch>.deb
# installing into /usr. dpkg-shlibdeps works out the libraries the programs
# link; what they use without linking is named below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ondine")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live captions and translations of what is said")
set(CPACK_PACKAGE_DESCRIPTION "Ondine puts live captions, and live translations of them, on screen while
people talk: in a video call, a film, a lecture or a conversation in the
room. It recognises speech with Whisper models or PocketSphinx and
translates with Apertium, all on this computer, and keeps a bilingual
transcript that can be saved as text or subtitles, or summarised.
.
This package holds the desktop application (ondine) and its command-line
companion (ondine-cli).")
set(ONDINE_PACKAGE_MAINTAINER "Ondine developers" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ONDINE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps follows libOndineVoice.so's RUNPATH $ORIGIN to the
# sherpa-onnx runtime packaged beside it, and takes the Depends of what that
# runtime links in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Loaded at run time, so invisible to dpkg-shlibdeps: the QML modules the
# views import, each with the modules its own QML needs (the Controls styles
# use Templates, Shapes and Window; the non-native file dialog Layouts and
# the folder list model; QtQuick needs the worker script module), and Qt's SVG
# image plugin for the icons.
set(ondine_qml_packages
    qml6-module-qtquick qml6-module-qtqml-workerscript
    qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-shapes
    qml6-module-qtquick-window qml6-module-qtquick-layouts
    qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qt-labs-platform
    libqt6svg6)
list(JOIN ondine_qml_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Ondine runs without these, with less: translations need Apertium and its
# pairs (English-Spanish also translates the built-in sample), the system
# speech engine needs PocketSphinx's US English model, captions need a
# PulseAudio-compatible sound server to hear anything, and Chinese, Japanese
# and Korean captions need a font that has their characters.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "apertium, apertium-eng-spa, apertium-fr-es, pocketsphinx-en-us, pipewire-pulse | pulseaudio, fonts-noto-cjk")

# ggml tuned to the building machine would stop with an illegal instruction
# on many others: say so when a package is made from such a build.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT @ONDINE_PORTABLE_CPU@)
  message(WARNING "This build of whisper.cpp uses every instruction of the processor that built it, so the "
                  "package may not run on other computers; configure with -DONDINE_PORTABLE_CPU=ON for one "
                  "that runs on any x86-64 processor with AVX2.")
endif()
]] @ONLY)

include(CPack)
