# A program built on Qt's private API works only with the very Qt it was
# compiled against: those classes may change layout in any release, with no
# soname change to warn the system. Debian marks the exact build with a virtual
# package per Qt source package, "qt6-base-abi (= 6.4.2)" provided by
# libqt6core6 and "qt6-declarative-abi (= 6.4.2)" by libqt6qml6, and its own
# packages that use private API depend on it; so an upgrade of Qt holds back
# until the program is rebuilt, instead of breaking it silently.
#
# ombrix_qt_private_abi_depends(<target> <variable>) sets <variable> to those
# dependencies (", "-separated; empty when none is needed) for every private Qt
# module <target> links, directly or through other targets. Found from the
# targets themselves, it follows the code: a private module linked anew adds its
# dependency, and one no longer linked drops it.

# Qt modules by the Debian source package that builds them, and the module
# whose version that package's ABI follows.
set(OMBRIX_QT_ABI_PACKAGES qt6-base-abi qt6-declarative-abi)
set(OMBRIX_QT_ABI_qt6-base-abi_VERSION_OF Core)
set(OMBRIX_QT_ABI_qt6-base-abi_MODULES
    Core Gui Widgets Network DBus OpenGL OpenGLWidgets Xml Sql Test PrintSupport Concurrent
    XcbQpa EglFSDeviceIntegration EglFsKmsSupport EglFsKmsGbmSupport InputSupport FbSupport
    KmsSupport DeviceDiscoverySupport)
set(OMBRIX_QT_ABI_qt6-declarative-abi_VERSION_OF Qml)
set(OMBRIX_QT_ABI_qt6-declarative-abi_MODULES
    Qml QmlModels QmlWorkerScript QmlCompiler QmlCore QmlDebug QmlDom QmlLocalStorage
    QmlXmlListModel PacketProtocol Quick QuickControls2 QuickControls2Impl QuickTemplates2
    QuickLayouts QuickShapes QuickWidgets QuickTest QuickParticles QuickDialogs2
    QuickDialogs2Utils QuickDialogs2QuickImpl LabsSettings LabsQmlModels LabsFolderListModel
    LabsAnimation LabsWavefrontMesh LabsSharedImage)

function(ombrix_qt_private_abi_depends target variable)
    # Every target reachable through link libraries, once each. Qt's private
    # targets link the private targets of the modules under them, so those are
    # found too.
    set(seen)
    set(queue ${target})
    set(private_modules)
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(aliased ${current} ALIASED_TARGET)
        if(aliased)
            list(APPEND queue ${aliased})
            continue()
        endif()
        set(links)
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(value ${current} ${property})
            if(value)
                list(APPEND links ${value})
            endif()
        endforeach()
        foreach(link ${links})
            # A static library's private links reach the program as $<LINK_ONLY:...>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" link "${link}")
            if(link MATCHES "^Qt6?::(.+)Private$")
                list(APPEND private_modules ${CMAKE_MATCH_1})
            endif()
            list(APPEND queue ${link})
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES private_modules)

    set(depends)
    foreach(module ${private_modules})
        set(found "")
        foreach(abi ${OMBRIX_QT_ABI_PACKAGES})
            if(module IN_LIST OMBRIX_QT_ABI_${abi}_MODULES)
                set(found ${abi})
            endif()
        endforeach()
        if(NOT found)
            # Left out, the package would install beside any Qt and might break.
            message(FATAL_ERROR "${target} links Qt's private ${module} API, and "
                "cmake/QtPrivateAbi.cmake does not know which Debian ABI package "
                "marks that module's exact build. Add the module to its table.")
        endif()
        set(version_of ${OMBRIX_QT_ABI_${found}_VERSION_OF})
        find_package(Qt6${version_of} REQUIRED) # found already; this makes sure
        set(version ${Qt6${version_of}_VERSION})
        list(APPEND depends "${found} (= ${version})")
    endforeach()
    list(REMOVE_DUPLICATES depends)
    list(SORT depends)
    list(JOIN depends ", " depends)
    set(${variable} "${depends}" PARENT_SCOPE)
endfunction()
