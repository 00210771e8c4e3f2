# Compile settings every target of Ondine's own code shares.
function(ondine_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wimplicit-fallthrough)
  if(ONDINE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O3 reports every "text" + std::string as an overlapping memcpy
  # inside libstdc++ (GCC bug 105651, fixed in 13): a false positive that a
  # distribution's Release build would otherwise print seven times.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(ONDINE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${ONDINE_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=${ONDINE_SANITIZE})
  endif()
endfunction()


# folder (add SOURCES for files elsewhere); headers are included as
# "subsystem/Type.h" from src/. Every such library is part of ondine_core.
function(ondine_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  file(GLOB own_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${own_sources} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  ondine_target_defaults(${name})
  set_property(GLOBAL APPEND PROPERTY ONDINE_CORE_LIBRARIES ${name})
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt.
function(ondine_add_subfolders)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
