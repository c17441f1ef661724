# Builds front/ with Vite into <build>/front-dist (each build tree its own, so
# that two trees never overwrite each other's pages), then compresses every
# file of it with Brotli into an assembler blob (.incbin) and an index,
# compiled into the library. A change to any front-end source rebuilds both.
set(KIVO_FRONT_DIR ${CMAKE_SOURCE_DIR}/front)
set(KIVO_FRONT_DIST ${CMAKE_BINARY_DIR}/front-dist)
set(KIVO_GENERE ${CMAKE_BINARY_DIR}/genere)
file(MAKE_DIRECTORY ${KIVO_GENERE})

file(GLOB_RECURSE KIVO_FRONT_SOURCES CONFIGURE_DEPENDS
  ${KIVO_FRONT_DIR}/src/*
  ${KIVO_FRONT_DIR}/public/*
  ${KIVO_FRONT_DIR}/scripts/*.mjs
  ${KIVO_FRONT_DIR}/*.html)
foreach(f package.json package-lock.json vite.config.js)
  if(EXISTS ${KIVO_FRONT_DIR}/${f})
    list(APPEND KIVO_FRONT_SOURCES ${KIVO_FRONT_DIR}/${f})
  endif()
endforeach()

find_program(NPM npm REQUIRED)
if(EXISTS ${KIVO_FRONT_DIR}/package.json)
  set(KIVO_FRONT_BUILD COMMAND ${NPM} run --silent build -- --outDir ${KIVO_FRONT_DIST})
else()
  set(KIVO_FRONT_BUILD COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVO_FRONT_DIST})
endif()
add_custom_command(
  OUTPUT ${KIVO_GENERE}/front.stamp
  ${KIVO_FRONT_BUILD}
  COMMAND ${CMAKE_COMMAND} -E touch ${KIVO_GENERE}/front.stamp
  WORKING_DIRECTORY ${KIVO_FRONT_DIR}
  DEPENDS ${KIVO_FRONT_SOURCES}
  COMMENT "Front end: vite build"
  VERBATIM)

# The generator is a small host tool of its own (it must exist before the library).
add_executable(kivo-embarquer ${CMAKE_SOURCE_DIR}/scripts/embarquer_front.cpp)
target_link_libraries(kivo-embarquer PRIVATE PkgConfig::BROTLI)
target_compile_options(kivo-embarquer PRIVATE -fno-sanitize=all)
target_link_options(kivo-embarquer PRIVATE -fno-sanitize=all)

set(KIVO_FRONT_EMBARQUE_SOURCES ${KIVO_GENERE}/front_embarque.cpp ${KIVO_GENERE}/front_embarque.S)
add_custom_command(
  OUTPUT ${KIVO_FRONT_EMBARQUE_SOURCES} ${KIVO_GENERE}/front_embarque.bin
  COMMAND kivo-embarquer ${KIVO_FRONT_DIST} ${KIVO_GENERE}
  DEPENDS ${KIVO_GENERE}/front.stamp kivo-embarquer
  COMMENT "Front end: Brotli table"
  VERBATIM)
add_custom_target(kivo_front DEPENDS ${KIVO_FRONT_EMBARQUE_SOURCES})
set_source_files_properties(${KIVO_GENERE}/front_embarque.S PROPERTIES OBJECT_DEPENDS ${KIVO_GENERE}/front_embarque.bin)
