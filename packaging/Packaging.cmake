# `cpack` in the build folder turns what `cmake --install` lays out into a Debian
# package. Other systems get no package from here: on Windows the installed
# folder is completed by windeployqt instead.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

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

include(CPack)
