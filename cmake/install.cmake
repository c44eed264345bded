# install.cmake - what `cmake --install` puts in place: the headers, the two libraries (shared with their SONAME links,
# or static) and their manual pages, vekunzcat and its manual page, a CMake package, a pkg-config file and the licence.
include(CMakePackageConfigHelpers)

set(VEKUNZ_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekunz32)

install(TARGETS vekunz32 vekunz32x EXPORT vekunz32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vekunz.h include/vekunzx.h ${PROJECT_BINARY_DIR}/include/vekunz_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(TARGETS vekunzcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tools/vekunzcat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Each library's page, and a page for each of its functions that sources it, so that `man 3 VekUnzRead` finds it.
install(FILES tools/vekunz32.3 tools/vekunz32x.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
foreach(name ${VEKUNZ_NAMES})
  file(WRITE ${PROJECT_BINARY_DIR}/man3/${name}.3 ".so man3/vekunz32.3\n")
  install(FILES ${PROJECT_BINARY_DIR}/man3/${name}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endforeach()
foreach(name ${VEKUNZX_NAMES})
  file(WRITE ${PROJECT_BINARY_DIR}/man3/${name}.3 ".so man3/vekunz32x.3\n")
  install(FILES ${PROJECT_BINARY_DIR}/man3/${name}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endforeach()

# vekunzcat finds the shared library beside it wherever the tree is installed.
if(BUILD_SHARED_LIBS)
  file(RELATIVE_PATH vekunz_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(vekunzcat PROPERTIES INSTALL_RPATH "$ORIGIN/${vekunz_bin_to_lib}")
endif()

install(EXPORT vekunz32Targets NAMESPACE vekunz32:: DESTINATION ${VEKUNZ_CMAKEDIR})
configure_package_config_file(cmake/vekunz32Config.cmake.in ${PROJECT_BINARY_DIR}/vekunz32Config.cmake
  INSTALL_DESTINATION ${VEKUNZ_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vekunz32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vekunz32Config.cmake ${PROJECT_BINARY_DIR}/vekunz32ConfigVersion.cmake
  DESTINATION ${VEKUNZ_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the tree may be
# installed under any prefix (cmake --install --prefix) and moved.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(VEKUNZ_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VEKUNZ_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH vekunz_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" vekunz_pc_to_prefix ${vekunz_pc_to_prefix})
  set(VEKUNZ_PC_PREFIX "\${pcfiledir}/${vekunz_pc_to_prefix}")
  set(VEKUNZ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(VEKUNZ_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(VEKUNZ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The static library needs nothing beyond the C library, so the file has no Libs.private.
foreach(pc vekunz32 vekunz32x)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
