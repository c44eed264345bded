# windows.cmake - the Windows build: vekunz32.dll and vekunz32x.dll, their import libraries, the host tests with their
# fixtures, and the install rules.

# vekunz32.dll and vekunz32x.dll, with their import libraries. The compiler's
# run-time is linked in, so that each DLL imports from KERNEL32 and msvcrt only.
foreach(dll vekunz32 vekunz32x)
  target_sources(${dll} PRIVATE src/${dll}.def)
  set_target_properties(${dll} PROPERTIES PREFIX "")
  target_link_options(${dll} PRIVATE -static -Wl,--no-undefined)
endforeach()

# The host tests, unless -DBUILD_TESTING=OFF leaves them out (tests/windows.sh runs them under wine). Their
# fixtures are written by a Python script.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(winfixtures gzipped.gz gzipped.bin zipped.zip zipped.bin paused.gz.head paused.gz.rest paused.bin)
  add_custom_command(OUTPUT ${winfixtures}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/winfixtures.py ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/winfixtures.py
    COMMENT "Writing the Windows host test's fixtures")
  add_custom_target(winfixtures ALL DEPENDS ${winfixtures})

  # The same host twice: loading the DLL by name, and linked with its import library.
  add_executable(winhost tests/winhost.c)
  target_include_directories(winhost PRIVATE include ${PROJECT_BINARY_DIR}/include)
  add_executable(winhost_linked tests/winhost.c)
  target_compile_definitions(winhost_linked PRIVATE WINHOST_LINKED)
  target_link_libraries(winhost_linked PRIVATE vekunz32)
  foreach(host winhost winhost_linked)
    target_link_options(${host} PRIVATE -static)
    add_dependencies(${host} vekunz32 winfixtures)
  endforeach()
  # The extended library's host, the same two ways.
  add_executable(winhostx tests/winhostx.c)
  target_include_directories(winhostx PRIVATE include ${PROJECT_BINARY_DIR}/include)
  add_executable(winhostx_linked tests/winhostx.c)
  target_compile_definitions(winhostx_linked PRIVATE WINHOSTX_LINKED)
  target_link_libraries(winhostx_linked PRIVATE vekunz32x)
  foreach(host winhostx winhostx_linked)
    target_link_options(${host} PRIVATE -static)
    add_dependencies(${host} vekunz32x winfixtures)
  endforeach()
endif()

# What `cmake --install` puts in place for a Windows host: the DLL, its import library and the headers.
install(TARGETS vekunz32 vekunz32x RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vekunz.h include/vekunzx.h ${PROJECT_BINARY_DIR}/include/vekunz_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
