# Install rules: `cmake --install BUILD --prefix P` puts trovask, quenlit and
# okvdump in P/bin, the three static libraries in P/lib, their public
# headers in P/include and a package config in P/lib/cmake/okv, so that a
# project outside this tree links them with find_package(okv) and the
# imported targets okv::libstd, okv::libval and okv::designdata.
include(GNUInstallDirs)

install(TARGETS trovask quenlit okvdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# In the build the libraries' public headers are found in the source tree;
# installed, under include/.
foreach(lib libstd libval designdata)
  get_target_property(source_includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set(includes "")
  foreach(dir IN LISTS source_includes)
    list(APPEND includes "$<BUILD_INTERFACE:${dir}>")
  endforeach()
  list(APPEND includes "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${includes}")
endforeach()

install(TARGETS libstd libval designdata EXPORT okvTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/libs/libstd/include/
                  ${CMAKE_SOURCE_DIR}/libs/libval/include/
                  ${CMAKE_SOURCE_DIR}/libs/designdata/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(OKV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/okv)
install(EXPORT okvTargets NAMESPACE okv:: DESTINATION ${OKV_CMAKE_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/okvConfig.cmake DESTINATION ${OKV_CMAKE_DIR})
