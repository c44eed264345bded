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

  # Each library's host twice: loading its DLL by name, and linked with the DLL's import library.
  foreach(host winhost winhostx)
    string(REPLACE winhost vekunz32 dll ${host}) # winhostx tests vekunz32x
    string(TOUPPER ${host} linked)
    add_executable(${host} tests/${host}.c)
    target_include_directories(${host} PRIVATE include ${PROJECT_BINARY_DIR}/include)
    add_executable(${host}_linked tests/${host}.c)
    target_compile_definitions(${host}_linked PRIVATE ${linked}_LINKED)
    target_link_libraries(${host}_linked PRIVATE ${dll})
    foreach(exe ${host} ${host}_linked)
      target_link_options(${exe} PRIVATE -static)
      add_dependencies(${exe} ${dll} winfixtures)
    endforeach()
  endforeach()
endif()

# What `cmake --install` puts in place for a Windows host: the DLL, its import library and the headers.
install(TARGETS vekunz32 vekunz32x RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vekunz.h include/vekunzx.h ${PROJECT_BINARY_DIR}/include/vekunz_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
