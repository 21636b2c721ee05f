# The wider warning set of the firmware and the libraries, in both builds: implicit narrowing and
# sign changes, shadowed names, float promotions to double, C casts, switches over an enum that
# leave out a value (a default does not excuse it), and functions defined without a declaration
# in sight (a header that is not included, or a helper that should be file-local).
# -Wfloat-equal is left out: every exact float comparison in the code is one by design (a setting
# that holds a flag, a zero duty cycle that means stop, a not-yet-computed zero, infinities, NaN),
# and closeness has its own helper (os::float_eq).
set(TORVIN_STRICT_WARNINGS -Wconversion -Wsign-conversion -Wshadow -Wdouble-promotion -Wswitch-enum
    -Wmissing-declarations $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")  # the fuzz build
  # clang's -Wconversion counts the assertion idiom OS_ASSERT(!"what went wrong") as a string
  # literal turned into a bool.
  list(APPEND TORVIN_STRICT_WARNINGS -Wno-string-conversion)
endif()

function(torvin_strict_warnings)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${TORVIN_STRICT_WARNINGS})
  endforeach()
endfunction()
