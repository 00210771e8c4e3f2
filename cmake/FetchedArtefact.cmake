# Pinned artefacts that scripts/fetch-*.sh unpacked into the cache (see
# scripts/lib/npm-artefact.sh). ondine_fetched_artefact(<pin> <prefix>
# <description> PATHS <path>...) reads third_party/<pin>.pin into
# <prefix>_<key> variables, sets <prefix>_fetched to the cache entry, and stops
# the configure with one sentence when the entry is missing, lacks one of the
# PATHS or was fetched for another integrity. The pin and the stamp are
# configure dependencies, so a re-fetch or a new pin reconfigures.
function(ondine_fetched_artefact pin prefix description)
  cmake_parse_arguments(ARG "" "" "PATHS" ${ARGN})
  set(pin_file ${PROJECT_SOURCE_DIR}/third_party/${pin}.pin)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pin_file})
  file(STRINGS ${pin_file} pin_lines REGEX "^[a-z_]+=")
  foreach(line IN LISTS pin_lines)
    string(REGEX MATCH "^([a-z_]+)=(.*)$" _ "${line}")
    set(${prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    set(${prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  endforeach()

  set(fetched ${ONDINE_CACHE_DIR}/${${prefix}_package}-${${prefix}_version})
  set(stamp ${fetched}/integrity)
  foreach(path IN ITEMS integrity LISTS ARG_PATHS)
    if(NOT EXISTS ${fetched}/${path})
      message(FATAL_ERROR "${description} has not been fetched (${fetched}/${path} is missing): "
                          "run scripts/setup first.")
    endif()
  endforeach()
  file(STRINGS ${stamp} fetched_integrity LIMIT_COUNT 1)
  if(NOT fetched_integrity STREQUAL ${prefix}_integrity)
    message(FATAL_ERROR "The ${description} in ${fetched} does not match the integrity pinned in "
                        "third_party/${pin}.pin: run scripts/setup again.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stamp})
  set(${prefix}_fetched ${fetched} PARENT_SCOPE)
endfunction()
