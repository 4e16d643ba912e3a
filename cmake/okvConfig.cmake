# The package config of an installed tree: the imported targets okv::libstd
# (runtime support), okv::libval (values) and okv::designdata (design data,
# which brings okv::libstd), static libraries with their headers.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/okvTargets.cmake")
