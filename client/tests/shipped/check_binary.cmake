# Fails when the shipped client holds a trace of the test seams, and checks on
# the test client that the same search finds them there.
set(pattern "CORVANE_CONTROL_DIR|__test_echo|control\\.sock")
file(STRINGS "${SEAMS_BIN}" seams_hits REGEX "${pattern}")
if(NOT seams_hits)
  message(FATAL_ERROR "the search finds no test seam even in ${SEAMS_BIN}")
endif()
file(STRINGS "${BIN}" hits REGEX "${pattern}")
if(hits)
  message(FATAL_ERROR "the shipped client holds test seams: ${hits}")
endif()
