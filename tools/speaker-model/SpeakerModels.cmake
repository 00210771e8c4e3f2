# The speaker networks of the voice tests, generated into the build tree by
# tools/speaker-model/make_model.py with Debian's Python and python3-onnx
# (never committed). Sets ONDINE_SPEAKER_MODEL_DIR and defines the target
# ondine_speaker_models that makes them.

set(ONDINE_SPEAKER_MODEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with python3-onnx that generates the speaker test networks")
set(ONDINE_SPEAKER_MODEL_DIR ${PROJECT_BINARY_DIR}/tools/speaker-model)
if(TARGET ondine_speaker_models)
  return()
endif()

set(generator ${PROJECT_SOURCE_DIR}/tools/speaker-model/make_model.py)
set(names 192 zero no-metadata no-language other-framework unknown-normalisation 8khz 128 claims-192)
set(models)
foreach(name IN LISTS names)
  list(APPEND models ${ONDINE_SPEAKER_MODEL_DIR}/speaker-${name}.onnx)
endforeach()
add_custom_command(OUTPUT ${models}
                   COMMAND ${ONDINE_SPEAKER_MODEL_PYTHON} ${generator} --test-set ${ONDINE_SPEAKER_MODEL_DIR}
                   DEPENDS ${generator}
                   COMMENT "Generating the speaker test networks"
                   VERBATIM)
add_custom_target(ondine_speaker_models DEPENDS ${models})
