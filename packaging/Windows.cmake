# Windows: `cmake --install` lays out a folder that runs on its own, holding
# exactly what the program loads, and `cpack` turns that folder into an NSIS
# installer, ombrix-<version>-win64.exe.
#
#   ombrix.exe, ombrix.qml, ombrix_symbol_72.png   the program (app/CMakeLists.txt)
#   ombrix-hjalp.html            the help page (cmake/Help.cmake)
#   qt.conf                      tells Qt its plugins and QML modules are here
#   *.dll                        the Qt and compiler run-time DLLs the program and
#                                the plugins below link, found by reading them
#   platforms/qwindows.dll       Qt's window-system plugin
#   qml/<module>/                each QML module's qmldir and plugin
#   licenser/                    the licence texts and notices of all of it
if(NOT WIN32)
    return()
endif()

# The QML modules the layout imports (QtQuick, QtQuick.Controls, QtQuick.Layouts)
# and those they import in turn. Controls picks the Windows style on Windows,
# which builds on NativeStyle and falls back to Fusion, which falls back to
# Basic; QtQuick imports QtQml, which imports Models and WorkerScript; the
# styles' windows come from QtQuick.Window and their controls from Templates.
# Each module's QML files are compiled into its plugin (its qmldir says
# "prefer :/..."), so its qmldir and its plugin are all of it.
set(OMBRIX_QML_MODULES
    QtQml QtQml/Models QtQml/WorkerScript
    QtQuick QtQuick/Window QtQuick/Layouts QtQuick/Templates
    QtQuick/Controls QtQuick/Controls/impl QtQuick/NativeStyle
    QtQuick/Controls/Windows QtQuick/Controls/Fusion QtQuick/Controls/Fusion/impl
    QtQuick/Controls/Basic)
# Modules whose qmldir calls the plugin optional and whose types live in a Qt
# library the program links anyway (Qt6Qml, Qt6QmlModels, Qt6Quick): the engine
# reads their qmldir but never loads the plugin, so it stays out.
set(OMBRIX_QML_LINKED QtQml QtQml/Models QtQuick)
set(OMBRIX_QT_PLUGINS platforms/qwindows.dll)

set(OMBRIX_QT_DIR ${QT6_INSTALL_PREFIX})
set(OMBRIX_DLL_DIRS ${OMBRIX_QT_DIR}/${QT6_INSTALL_BINS})
if(MINGW)
    # The compiler's run-time DLLs: where the cross toolchain says they are, or,
    # with the MinGW that Qt's installer brings, beside g++.
    if(OMBRIX_MINGW_RUNTIME_DIRS)
        list(APPEND OMBRIX_DLL_DIRS ${OMBRIX_MINGW_RUNTIME_DIRS})
    else()
        get_filename_component(compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
        list(APPEND OMBRIX_DLL_DIRS ${compiler_dir})
    endif()
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/qt.conf DESTINATION .)
# The licences and notices of what the installer carries, made from Debian's
# packages by scripts/windows-licences.py, and "Om licenserna.txt", which names
# them, the Qt it carries, the fix applied to it and where the sources are; and
# Ombrix's own.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/windows/licenser/ DESTINATION licenser)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION licenser RENAME Ombrix-MIT.txt)
if(NOT MINGW OR NOT Qt6_VERSION VERSION_EQUAL 6.4.2)
    message(WARNING "packaging/windows/licenser/ describes Qt 6.4.2 built with MinGW-w64, and "
        "GCC's run-time: make it anew for what this build carries (Qt ${Qt6_VERSION})")
endif()
foreach(plugin ${OMBRIX_QT_PLUGINS})
    get_filename_component(dir ${plugin} DIRECTORY)
    install(FILES ${OMBRIX_QT_DIR}/${QT6_INSTALL_PLUGINS}/${plugin} DESTINATION ${dir})
endforeach()
set(OMBRIX_QML_PLUGINS)
foreach(module ${OMBRIX_QML_MODULES})
    set(dir ${OMBRIX_QT_DIR}/${QT6_INSTALL_QML}/${module})
    file(STRINGS ${dir}/qmldir plugin_line REGEX "^(optional )?plugin ")
    string(REGEX REPLACE "^(optional )?plugin ([^ ]+).*" "\\2" plugin "${plugin_line}")
    if(NOT plugin OR NOT EXISTS ${dir}/${plugin}.dll)
        message(FATAL_ERROR "The QML module ${module} has no plugin in ${dir}")
    endif()
    install(FILES ${dir}/qmldir DESTINATION qml/${module})
    if(NOT module IN_LIST OMBRIX_QML_LINKED)
        install(FILES ${dir}/${plugin}.dll DESTINATION qml/${module})
        list(APPEND OMBRIX_QML_PLUGINS qml/${module}/${plugin}.dll)
    endif()
endforeach()

# The DLLs the program and its plugins link, and the DLLs those link, gathered
# when installing by reading the installed files (windows/deploy.cmake.in).
set(OMBRIX_PLUGINS ${OMBRIX_QT_PLUGINS} ${OMBRIX_QML_PLUGINS})
set(OMBRIX_PE_TOOL "")
set(OMBRIX_IMPORT_LIB_DIRS "")
if(MINGW)
    # objdump reads a Windows program's imports on any host.
    set(OMBRIX_PE_TOOL "set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
    if(CMAKE_CROSSCOMPILING)
        set(OMBRIX_IMPORT_LIB_DIRS ${CMAKE_FIND_ROOT_PATH})
        list(TRANSFORM OMBRIX_IMPORT_LIB_DIRS APPEND /lib)
    else()
        set(OMBRIX_IMPORT_LIB_DIRS ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
    endif()
endif()
foreach(list OMBRIX_PLUGINS OMBRIX_DLL_DIRS OMBRIX_IMPORT_LIB_DIRS)
    list(TRANSFORM ${list} PREPEND "\"")
    list(TRANSFORM ${list} APPEND "\"")
    list(JOIN ${list} " " ${list})
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/deploy.cmake.in
    ${CMAKE_BINARY_DIR}/deploy-windows.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/deploy-windows.cmake)

# The installer. makensis runs here as well as on Windows.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Ombrix)
set(CPACK_PACKAGE_VENDOR Ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ställer och kontrollerar klockan i elektroniska lås")
set(CPACK_PACKAGE_FILE_NAME ombrix-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Ombrix)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Ombrix)
set(CPACK_STRIP_FILES ON)
# The 64-bit installer stub: the program is 64-bit, and a 64-bit installer
# installs to the 64-bit Program Files and registry without redirection (and
# starts on Windows without the 32-bit subsystem, as on Wine built without it).
set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME Ombrix)
set(CPACK_NSIS_DISPLAY_NAME "Ombrix ${PROJECT_VERSION}")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/ombrix.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/ombrix.ico)
# Programs and Features shows this icon beside the entry.
set(CPACK_NSIS_INSTALLED_ICON_NAME ombrix.exe)
# A Start-menu entry "Ombrix" for ombrix.exe, beside the uninstaller's.
set(CPACK_PACKAGE_EXECUTABLES ombrix Ombrix)
# And "Ombrix – hjälp" for the help page installed beside the program
# (app/CMakeLists.txt), opened by the browser; removed with the others.
# And "Ombrix – licenser" for the note on the licences, beside them.
set(CPACK_NSIS_MENU_LINKS ombrix-hjalp.html "Ombrix – hjälp" "licenser/Om licenserna.txt" "Ombrix – licenser")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)

include(CPack)
