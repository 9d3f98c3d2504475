# `cpack` in the build folder turns what `cmake --install` lays out into a Debian
# package. Other systems get no package from here: Windows gets an NSIS
# installer from packaging/Windows.cmake.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

# What Linux installs besides the program and the files beside it: the desktop
# entry, the AppStream metadata under the same id, the icons, the manual page and
# the licence. The version in them is project()'s; the date is the last commit's.
set(OMBRIX_APP_ID se.ombrix.Ombrix)
set(OMBRIX_HOMEPAGE "https://ombrix.example/")

# $SOURCE_DATE_EPOCH (set by Debian's tools) or the last commit's time, so the
# same sources give the same files; the time of configuring outside a checkout.
# string(TIMESTAMP) formats the time $SOURCE_DATE_EPOCH names, so it is set for
# the two calls below when it is not set already.
set(OMBRIX_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(OMBRIX_RELEASE_EPOCH STREQUAL "")
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE OMBRIX_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT OMBRIX_RELEASE_EPOCH MATCHES "^[0-9]+$")
        string(TIMESTAMP OMBRIX_RELEASE_EPOCH "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${OMBRIX_RELEASE_EPOCH})
    string(TIMESTAMP OMBRIX_RELEASE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP OMBRIX_RELEASE_TIME_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
else()
    string(TIMESTAMP OMBRIX_RELEASE_DATE "%Y-%m-%d" UTC)
    string(TIMESTAMP OMBRIX_RELEASE_TIME_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

set(OMBRIX_GENERATED ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${OMBRIX_APP_ID}.metainfo.xml.in
    ${OMBRIX_GENERATED}/${OMBRIX_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ombrix.1.in ${OMBRIX_GENERATED}/ombrix.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${OMBRIX_GENERATED}/copyright @ONLY)
# Manual pages and changelogs are installed compressed, without a time stamp in
# the gzip header (-n).
execute_process(COMMAND gzip -9 -n -c ombrix.1 WORKING_DIRECTORY ${OMBRIX_GENERATED}
    OUTPUT_FILE ${OMBRIX_GENERATED}/ombrix.1.gz COMMAND_ERROR_IS_FATAL ANY)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${OMBRIX_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${OMBRIX_GENERATED}/${OMBRIX_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/ombrix.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}/ombrix.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${OMBRIX_GENERATED}/ombrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${OMBRIX_GENERATED}/copyright DESTINATION ${OMBRIX_DOC_DIR})
# The help page (app/CMakeLists.txt) registered with the system's documentation
# index, as Debian asks of a package's manuals.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ombrix-hjalp.doc-base
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base RENAME ombrix-hjalp)

# The Debian package.
set(OMBRIX_DEB_MAINTAINER "Ombrix <ombrix@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VENDOR Ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set and check the clock of electronic locks")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Ombrix sets and checks the clock of battery-powered electronic locks over"
    "their serial cable. One window with four buttons: show the lock's date and"
    "time, show its serial number, and set its clock to the computer's UTC time"
    "(QVA530/QVA540) or local time (QVA186). Every outcome is told in Swedish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The package's folders get the usual modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OMBRIX_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt libraries the program links come from dpkg-shlibdeps. The QML modules the
# layout imports are found at run time, so no linker sees them: they are named
# here. Besides the three the layout imports, the Controls' styles build on
# QtQuick.Templates and their ApplicationWindow imports QtQuick.Window, and QtQuick
# brings in QtQml.WorkerScript. (Qt's own platform plugins for X11 and offscreen
# come with libqt6gui6, which shlibdeps already names.)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript")
# F1 hands the help page to xdg-open, as Qt does on Linux where there is one
# (else to a browser Qt knows by name; else the window says it cannot open it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
# While the program builds on Qt's private API, the exact Qt build it was
# compiled against (cmake/QtPrivateAbi.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/QtPrivateAbi.cmake)
ombrix_qt_private_abi_depends(ombrix OMBRIX_QT_ABI_DEPENDS)
if(OMBRIX_QT_ABI_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${OMBRIX_QT_ABI_DEPENDS}")
endif()

# Only the package gets a Debian changelog, lintian's overrides, and a program
# without the compiler's notes (.comment), which Debian's packages strip too. They
# are a component of their own that `cmake --install` leaves out and cpack adds.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${OMBRIX_GENERATED}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c changelog WORKING_DIRECTORY ${OMBRIX_GENERATED}
    OUTPUT_FILE ${OMBRIX_GENERATED}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
# A native package (no Debian revision), so its changelog is changelog.gz.
install(FILES ${OMBRIX_GENERATED}/changelog.gz
    DESTINATION ${OMBRIX_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ombrix
    COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ombrix/ombrix\"
        COMMAND_ERROR_IS_FATAL ANY)
    " COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
