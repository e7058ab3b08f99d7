# The protocol driver's package as the installer looks for it beside the host program:
# drivers/zolrndisuio/<arch>/ZolrNdisuio.inf and ZolrNdisuio.sys, for each of x86, x64 and w2k.
set(DUZAVIV_DRIVER_PACKAGE_SOURCE ${DUZAVIV_SOURCE_ROOT}/driver/ndisuio/package)
set(DUZAVIV_DRIVER_PACKAGE_ROOT ${CMAKE_BINARY_DIR}/driver-package)
set(DUZAVIV_DRIVER_ARCHITECTURES x86 x64 w2k)

foreach(DUZAVIV_DRIVER_ARCHITECTURE IN LISTS DUZAVIV_DRIVER_ARCHITECTURES)
  set(folder ${DUZAVIV_DRIVER_PACKAGE_ROOT}/drivers/zolrndisuio/${DUZAVIV_DRIVER_ARCHITECTURE})
  configure_file(${DUZAVIV_DRIVER_PACKAGE_SOURCE}/ZolrNdisuio.inf ${folder}/ZolrNdisuio.inf COPYONLY)
  configure_file(${DUZAVIV_DRIVER_PACKAGE_SOURCE}/ZolrNdisuio.sys.in ${folder}/ZolrNdisuio.sys @ONLY)
endforeach()

# Copies the package beside the executable target at every build; called for every executable of the build at the
# end of configuration, and may be called earlier by hand (once per target is enough).
# Executables that land in the same folder share one staging target: two copies into one folder at once would race.
function(duzaviv_stage_driver_package target)
  get_property(staged TARGET ${target} PROPERTY DUZAVIV_DRIVER_PACKAGE_STAGED)
  if(staged)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY DUZAVIV_DRIVER_PACKAGE_STAGED TRUE)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  string(MD5 folder_key "${folder}")
  get_property(staging GLOBAL PROPERTY DUZAVIV_DRIVER_PACKAGE_STAGING_${folder_key})
  if(NOT staging)
    string(MAKE_C_IDENTIFIER "${target}" name)
    set(staging ${name}_driver_package)
    add_custom_target(${staging}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${DUZAVIV_DRIVER_PACKAGE_ROOT}/drivers
              $<TARGET_FILE_DIR:${target}>/drivers
      COMMENT "Staging the driver package beside ${target}"
      VERBATIM)
    set_property(GLOBAL PROPERTY DUZAVIV_DRIVER_PACKAGE_STAGING_${folder_key} ${staging})
  endif()
  add_dependencies(${target} ${staging})
endfunction()

function(duzaviv_stage_driver_package_in directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(type STREQUAL "EXECUTABLE" AND NOT imported)
      duzaviv_stage_driver_package(${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    duzaviv_stage_driver_package_in(${subdirectory})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL duzaviv_stage_driver_package_in ${CMAKE_SOURCE_DIR})

# One copy in the install tree, under share/; the library finds it from its own location (DriverPackage.cpp).
set(DUZAVIV_DRIVER_PACKAGE_DESTINATION duzAviv/drivers/zolrndisuio)
if(WIN32)
  # On Windows the driver's images come from its maker: the build's are placeholders that only the Linux layer
  # loads. The tree holds the folders with their INF files, and a README that says where the images come from.
  install(DIRECTORY ${DUZAVIV_DRIVER_PACKAGE_ROOT}/drivers/zolrndisuio/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${DUZAVIV_DRIVER_PACKAGE_DESTINATION}
    FILES_MATCHING PATTERN "*.inf")
  install(FILES ${DUZAVIV_SOURCE_ROOT}/doc/windows-driver-package.txt
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${DUZAVIV_DRIVER_PACKAGE_DESTINATION} RENAME README.txt)
else()
  install(DIRECTORY ${DUZAVIV_DRIVER_PACKAGE_ROOT}/drivers/zolrndisuio/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${DUZAVIV_DRIVER_PACKAGE_DESTINATION})
endif()
