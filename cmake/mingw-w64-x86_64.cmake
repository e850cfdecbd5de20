# Cross-building the Qt-free targets for 64-bit Windows with mingw-w64 (posix thread model,
# so std::thread and std::mutex work). The tests then run under wine64:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VT_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their runtime inside (libstdc++, libgcc, winpthread), so a test .exe
# runs from the build tree under Wine and a copied .exe runs on Windows without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Qt for Windows is not on this machine: only the Qt-free libraries and their tests build.
set(VT_QT OFF CACHE BOOL "Build the Qt targets" FORCE)
