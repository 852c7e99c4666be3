# Cross-building for 32-bit Windows, the production target (beside the ERP's
# 32-bit component).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
