# The DLL and the executables share one folder; the import libraries and the static libraries go to lib/.
# Every binary links the compiler's runtime (libstdc++, libgcc, winpthread) in statically, so that the DLL needs only
# Windows' own DLLs. The DLL's copy of the runtime is then its own: an exception thrown inside it cannot unwind into
# a caller's frames, which is why the C interface catches every one.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_link_options(-static)
# The import library for MSVC's linker is made with LLVM's dlltool when it is there.
find_program(DUZAVIV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
