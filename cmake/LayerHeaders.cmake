# Each layer's headers as the targets above it see them, so that the compiler itself refuses an include of another
# layer's internals. A layer's public headers are the ones at the top of its folder (what the install ships); its
# subfolders (internal/, posix/, windows/, the platform's parts) are its implementation.
#
# The build tree holds two views of each layer under layers/, both of links into the sources, so an edited header is
# seen at once and only an added or removed one needs a new configure (which the globs ask for):
#   layers/public/<layer>/<layer>/*.h   its top-level headers only (duzaviv_<layer>_headers)
#   layers/own/<layer>/<layer>          its whole folder (duzaviv_<layer>_internals), for the layer's own target only
# A layer's target compiles against its own view and the public views of the layers beneath it; a program that
# uses the library (the tool, the examples) gets the public views alone (duzaviv_public_headers), as an installed
# user does. The tests and benchmarks that reach the internals link duzAviv_testing, which gives the whole tree.
set(DUZAVIV_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)

# The layer's top-level headers, as links: duzaviv_<layer>_headers.
function(duzaviv_public_view layer)
  set(view ${DUZAVIV_LAYER_VIEWS}/public/${layer})
  file(MAKE_DIRECTORY ${view}/${layer})
  file(GLOB headers CONFIGURE_DEPENDS ${DUZAVIV_SOURCE_ROOT}/${layer}/*.h)
  set(names)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
    file(CREATE_LINK ${header} ${view}/${layer}/${name} SYMBOLIC)
  endforeach()
  # A header removed from the sources leaves no link behind.
  file(GLOB links LIST_DIRECTORIES true ${view}/${layer}/*)
  foreach(link IN LISTS links)
    get_filename_component(name ${link} NAME)
    if(NOT name IN_LIST names)
      file(REMOVE ${link})
    endif()
  endforeach()
  add_library(duzaviv_${layer}_headers INTERFACE)
  target_include_directories(duzaviv_${layer}_headers INTERFACE $<BUILD_INTERFACE:${view}>)
endfunction()

# The layer's whole folder, as one link: duzaviv_<layer>_internals.
function(duzaviv_own_view layer)
  set(view ${DUZAVIV_LAYER_VIEWS}/own/${layer})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${DUZAVIV_SOURCE_ROOT}/${layer} ${view}/${layer} SYMBOLIC)
  add_library(duzaviv_${layer}_internals INTERFACE)
  target_include_directories(duzaviv_${layer}_internals INTERFACE $<BUILD_INTERFACE:${view}>)
endfunction()

# A few named headers of a layer, as links, for a target that may see those and no more of it:
# duzaviv_<name>_view, for example the protocol driver's look at the platform's service database.
function(duzaviv_narrow_view name layer)
  set(view ${DUZAVIV_LAYER_VIEWS}/narrow/${name})
  foreach(header IN LISTS ARGN)
    get_filename_component(folder ${view}/${layer}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${DUZAVIV_SOURCE_ROOT}/${layer}/${header} ${view}/${layer}/${header} SYMBOLIC)
  endforeach()
  add_library(duzaviv_${name}_view INTERFACE)
  target_include_directories(duzaviv_${name}_view INTERFACE $<BUILD_INTERFACE:${view}>)
endfunction()

# Bottom to top; contract/ is headers only, beneath the library and the device alike. On Windows the SDK stands in
# for the platform layer.
set(DUZAVIV_LAYERS contract)
if(NOT WIN32)
  list(APPEND DUZAVIV_LAYERS platform)
endif()
list(APPEND DUZAVIV_LAYERS zol duzAviv)
foreach(layer IN LISTS DUZAVIV_LAYERS)
  duzaviv_public_view(${layer})
  if(NOT layer STREQUAL "contract")
    duzaviv_own_view(${layer})
  endif()
endforeach()

# The protocol driver beside the platform (Linux only): its own folder, and of the platform its public headers and
# the few internal ones it stands on. The foundation library and the library each stand on one internal header of the
# platform too: the machine's identity, and the shared section that holds the install count.
if(NOT WIN32)
  duzaviv_own_view(driver)
  duzaviv_narrow_view(driver_platform platform internal/ServiceDatabase.h internal/Win32Error.h internal/Device.h)
  duzaviv_narrow_view(zol_platform platform internal/MachineIdentity.h)
  duzaviv_narrow_view(duzAviv_platform platform internal/SharedSection.h)
endif()

# What a program that uses the library may include: every layer's public headers.
add_library(duzaviv_public_headers INTERFACE)
foreach(layer IN LISTS DUZAVIV_LAYERS)
  target_link_libraries(duzaviv_public_headers INTERFACE duzaviv_${layer}_headers)
endforeach()
