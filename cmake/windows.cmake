# windows.cmake - the Windows build: vekunz32.dll with the export table of vekunz32.def, and its import library.

# vekunz32.dll and libvekunz32.dll.a. The compiler's run-time is linked in, so
# that the DLL imports from KERNEL32 and msvcrt only.
target_sources(vekunz32 PRIVATE src/vekunz32.def)
set_target_properties(vekunz32 PROPERTIES PREFIX "")
target_link_options(vekunz32 PRIVATE -static -Wl,--no-undefined)
