# Cross-building for 64-bit Windows: it loads only 64-bit components; here
# it runs under Wine for the tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELT_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
