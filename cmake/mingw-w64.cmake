# Cross-builds for 64-bit Windows with Debian's mingw-w64 toolchain (the
# posix thread model, for std::thread). Libraries come only from the mingw
# sysroot and from the prefix that scripts/build-windows-deps fills, never
# from the build machine. Executables are linked statically, so that they
# need no DLL beside them, and tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(TRELLISAN_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps"
    CACHE PATH "Prefix holding libpng, libjpeg-turbo and GoogleTest built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TRELLISAN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# gtest_discover_tests and ctest start test programs through this: Wine in
# the project's Wine environment (scripts/wine-env).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
