# The Marian translation models of the tests, generated into the build tree by
# tools/marian/make_model.py with Debian's Python, numpy, python3-onnx
# and spm_train (never committed). Sets ONDINE_MARIAN_MODEL_DIR and defines
# the target ondine_marian_models that makes them.

set(ONDINE_MARIAN_MODEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with numpy and python3-onnx that generates the translation test models")
set(ONDINE_MARIAN_MODEL_DIR ${PROJECT_BINARY_DIR}/tools/marian)
if(TARGET ondine_marian_models)
  return()
endif()

set(generator ${PROJECT_SOURCE_DIR}/tools/marian/make_model.py)
set(references)
foreach(name IN ITEMS fp32 int8 eos pad loop)
  list(APPEND references ${ONDINE_MARIAN_MODEL_DIR}/marian-${name}/reference.json)
endforeach()
add_custom_command(OUTPUT ${references}
                   COMMAND ${ONDINE_MARIAN_MODEL_PYTHON} ${generator} --test-set ${ONDINE_MARIAN_MODEL_DIR}
                   DEPENDS ${generator}
                   COMMENT "Generating the translation test models"
                   VERBATIM)
add_custom_target(ondine_marian_models DEPENDS ${references})
