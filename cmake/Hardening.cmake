# Release builds with GCC on Linux get the hardening Debian builds its own
# packages with (dpkg-buildflags with hardening=+all on Debian 12): fortified
# libc calls, a strong stack protector, format-string checks, a read-only
# relocation table bound at start (relro, now) and a position-independent
# program. The flags are written out rather than asked of dpkg-buildflags, so a
# build is the same whether or not dpkg-dev is installed.
#
# Debug builds stay as they are (_FORTIFY_SOURCE needs optimisation), and so do
# the sanitizer and fuzzing builds, whose instrumentation does the checking there.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
        OR OMBRIX_SANITIZE OR OMBRIX_FUZZ)
    return()
endif()

set(OMBRIX_RELEASE_CONFIG "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options(
    "$<${OMBRIX_RELEASE_CONFIG}:-Wdate-time;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    "$<${OMBRIX_RELEASE_CONFIG}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
add_link_options("$<${OMBRIX_RELEASE_CONFIG}:LINKER:-z,relro;LINKER:-z,now>")
# Besides, what hardening-check looks for and later dpkg-buildflags (Debian 13)
# adds: stack clash protection and control-flow protection. (On Debian 12 the C
# library's start-up files lack the control-flow marks, so the linker leaves
# them off the program and the processor does not enforce them there.)
add_compile_options("$<${OMBRIX_RELEASE_CONFIG}:-fstack-clash-protection>")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options("$<${OMBRIX_RELEASE_CONFIG}:-fcf-protection>")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options("$<${OMBRIX_RELEASE_CONFIG}:-mbranch-protection=standard>")
endif()
# Qt's headers ask for -fPIC, which Qt's targets add; a program still needs -pie
# at link time where the compiler does not make position-independent programs by
# default (Debian's does).
add_link_options("$<$<AND:${OMBRIX_RELEASE_CONFIG},$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>>:-pie>")
