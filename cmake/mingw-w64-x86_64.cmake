# Cross-builds Ombrix for 64-bit Windows on Debian with MinGW-w64 (package
# g++-mingw-w64-x86-64-posix: GCC with POSIX threads, so std::thread and
# std::mutex work) against a Qt for Windows built with the same compiler.
#
# QT_MINGW_PREFIX names that Qt's prefix (the folder holding bin/Qt6Core.dll and
# lib/cmake/Qt6), as a cache variable or from the environment. Qt's code
# generators (moc, rcc, qmltyperegistrar, ...) run on this machine: they come from
# the build machine's own Qt of the same version, found through QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBRIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${OMBRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${OMBRIX_MINGW_TRIPLE}-windres)

if(NOT QT_MINGW_PREFIX AND DEFINED ENV{QT_MINGW_PREFIX})
    set(QT_MINGW_PREFIX "$ENV{QT_MINGW_PREFIX}")
endif()
if(NOT QT_MINGW_PREFIX OR NOT EXISTS "${QT_MINGW_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "QT_MINGW_PREFIX must name a Qt 6 for Windows built with MinGW-w64 "
        "(a folder holding lib/cmake/Qt6); it is \"${QT_MINGW_PREFIX}\". "
        "scripts/build-windows.sh unpacks one and passes it.")
endif()
set(QT_MINGW_PREFIX "${QT_MINGW_PREFIX}" CACHE PATH "Qt for Windows (MinGW-w64) to build against")
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_MINGW_PREFIX)

if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "Prefix of the build machine's Qt, whose tools run here")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake
        CACHE PATH "CMake packages of the build machine's Qt")
endif()

# Libraries, headers and packages come from the MinGW sysroot and the Qt for
# Windows only; programs always from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OMBRIX_MINGW_TRIPLE} ${QT_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${QT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own run-time DLLs (libstdc++, libgcc_s, libwinpthread), which
# the program needs beside it: where the install step looks for them.
set(OMBRIX_MINGW_RUNTIME_DIRS
    /usr/lib/gcc/${OMBRIX_MINGW_TRIPLE}/12-posix
    /usr/${OMBRIX_MINGW_TRIPLE}/lib)
