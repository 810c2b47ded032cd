# Pictures reduced by block means and resampled: a library of its own, which imageio links and
# the web package too (which has no file readers). Included by imageio/CMakeLists.txt, and for
# WebAssembly by the top-level file.
add_library(orlivane_resizing STATIC ${CMAKE_CURRENT_LIST_DIR}/src/resizing.cpp)
add_library(Orlivane::resizing ALIAS orlivane_resizing)
set_target_properties(orlivane_resizing PROPERTIES EXPORT_NAME resizing)
target_include_directories(orlivane_resizing PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}/include>
  $<INSTALL_INTERFACE:include>)
target_link_libraries(orlivane_resizing PUBLIC orlivane_common)
