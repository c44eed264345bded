# version.cmake - the library's version, set only here, and the header of version macros that the build makes from it.
set(VEKUNZ_VERSION 1.0.0)
set(vekunz_version_template ${CMAKE_CURRENT_LIST_DIR}/vekunz_version.h.in)

# Writes DIR/vekunz_version.h from the project's version; called after project(... VERSION ${VEKUNZ_VERSION}).
function(vekunz_version_header dir)
  if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "the version '${PROJECT_VERSION}' is not MAJOR.MINOR.PATCH")
  endif()
  configure_file(${vekunz_version_template} ${dir}/vekunz_version.h @ONLY)
endfunction()
