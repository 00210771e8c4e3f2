# whisper.cpp and ggml, built as part of the project from the pinned npm artefact
# (third_party/whisper.cpp.pin) that scripts/fetch-whisper.sh verified and unpacked
# into the cache. Ondine's patch goes onto a copy in the build tree, keyed by the
# patch's hash, so the cached tree stays pristine. Defines the targets `whisper`
# and `ggml`; only src/whisper/bridge/ links them.

include(FetchedArtefact)
ondine_fetched_artefact(whisper.cpp pin whisper.cpp PATHS whisper.cpp/CMakeLists.txt)
set(whisper_fetched ${pin_fetched})
set(whisper_pristine ${whisper_fetched}/whisper.cpp)

file(GLOB whisper_patches ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp/*.patch)
list(SORT whisper_patches)
set(patch_key "${pin_integrity}")
foreach(patch_file IN LISTS whisper_patches)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch_file})
  file(SHA256 ${patch_file} patch_hash)
  string(APPEND patch_key ";${patch_hash}")
endforeach()
string(SHA256 patch_key "${patch_key}")
string(SUBSTRING ${patch_key} 0 16 patch_key)
set(whisper_patched ${CMAKE_BINARY_DIR}/_deps/whisper.cpp-${patch_key})

if(NOT EXISTS ${whisper_patched}/.ondine-patched)
  find_program(PATCH_EXECUTABLE patch REQUIRED)
  set(staging ${whisper_patched}.staging)
  file(REMOVE_RECURSE ${staging} ${whisper_patched})
  file(MAKE_DIRECTORY ${staging})
  # Only what the library build reads: whisper.cpp's own CMake files, ggml, the
  # header and the sources (no examples, bindings or models).
  file(COPY ${whisper_pristine}/CMakeLists.txt ${whisper_pristine}/cmake ${whisper_pristine}/ggml
            ${whisper_pristine}/include ${whisper_pristine}/src
       DESTINATION ${staging})
  foreach(patch_file IN LISTS whisper_patches)
    execute_process(COMMAND ${PATCH_EXECUTABLE} -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                            -i ${patch_file}
                    WORKING_DIRECTORY ${staging}
                    RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
      message(FATAL_ERROR "${patch_file} does not apply cleanly to whisper.cpp ${pin_whisper_version}:\n${patch_output}")
    endif()
  endforeach()
  file(RENAME ${staging} ${whisper_patched})
  file(TOUCH ${whisper_patched}/.ondine-patched)
endif()

# A lean library build: the CPU back end, static, and nothing but the
# libraries. By default ggml is tuned to the machine that builds it (AVX-512
# where there is one roughly halves the encoder's time); a build meant to run
# on other machines sets ONDINE_PORTABLE_CPU and gets code for any x86-64
# machine of AVX2 level.
option(ONDINE_PORTABLE_CPU "Build whisper.cpp for any x86-64 machine with AVX2 rather than for this one" OFF)
# OpenMP stays on: ggml's own thread pool starts threads for every graph and
# spins in its barriers, several times slower on a busy two-core machine.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_SDL2 OFF)
set(WHISPER_CURL OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(GGML_ALL_WARNINGS OFF)
if(ONDINE_PORTABLE_CPU)
  set(GGML_NATIVE OFF)
else()
  set(GGML_NATIVE ON)
endif()
set(GGML_OPENMP ON)
set(GGML_CCACHE OFF)
set(GGML_BUILD_TESTS OFF)
set(GGML_BUILD_EXAMPLES OFF)
set(GGML_BACKEND_DL OFF)
# whisper.cpp and ggml stamp the git commit of their source folder into the
# build. Ours sits inside Ondine's work tree; without a ceiling git would report
# Ondine's commit, and every commit to Ondine would recompile ggml.
set(ENV{GIT_CEILING_DIRECTORIES} ${CMAKE_BINARY_DIR}/_deps)
# In the address-sanitizer build whisper.cpp and ggml are instrumented too, so
# that the model-file checks and our encoder-cache patch run under ASan and
# UBSan with the bridge. They keep optimising (a Debug ggml decodes so slowly
# that the bridge's tests would take minutes). The thread-sanitizer build
# leaves them alone: ggml's OpenMP barriers, inside an uninstrumented libgomp,
# would read as races.
block(SCOPE_FOR VARIABLES)
  if(ONDINE_SANITIZE MATCHES "address")
    set(native_sanitize "-fsanitize=${ONDINE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
    string(APPEND CMAKE_C_FLAGS " ${native_sanitize}")
    string(APPEND CMAKE_CXX_FLAGS " ${native_sanitize}")
    set(CMAKE_C_FLAGS_DEBUG "-O2 -g")
    set(CMAKE_CXX_FLAGS_DEBUG "-O2 -g")
  endif()
  add_subdirectory(${whisper_patched} ${CMAKE_BINARY_DIR}/_deps/whisper.cpp-build EXCLUDE_FROM_ALL SYSTEM)
endblock()
