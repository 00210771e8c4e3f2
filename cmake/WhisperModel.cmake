# Random-weight whisper models for tests, generated into the build tree by
# tools/whisper-model/make_model.py with Debian's Python and numpy (never
# committed). ondine_whisper_model(<preset> <variable>) sets <variable> to the
# model's path and adds it to the target ondine_whisper_models.

set(ONDINE_WHISPER_MODEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy that generates the whisper test models")
set(ONDINE_WHISPER_MODEL_DIR ${CMAKE_BINARY_DIR}/tools/whisper-model)

function(ondine_whisper_model preset variable)
  set(generator ${PROJECT_SOURCE_DIR}/tools/whisper-model/make_model.py)
  set(model ${ONDINE_WHISPER_MODEL_DIR}/ggml-${preset}-random.bin)
  add_custom_command(OUTPUT ${model}
                     COMMAND ${ONDINE_WHISPER_MODEL_PYTHON} ${generator} --preset ${preset} --out ${model}
                     DEPENDS ${generator}
                     COMMENT "Generating the random-weight whisper model ${preset}"
                     VERBATIM)
  if(NOT TARGET ondine_whisper_models)
    add_custom_target(ondine_whisper_models)
  endif()
  add_custom_target(ondine_whisper_model_${preset} DEPENDS ${model})
  add_dependencies(ondine_whisper_models ondine_whisper_model_${preset})
  set(${variable} ${model} PARENT_SCOPE)
endfunction()
