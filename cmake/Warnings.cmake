# Warnings and sanitizers shared by every Dulo target.
# Floating-point semantics stay strict (no fast-math options of any kind): the computations rely on
# NaN propagating and being testable.
add_library(dulo_build_flags INTERFACE)
target_compile_options(dulo_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  -Woverloaded-virtual -Wdouble-promotion -Wformat=2)
if(DULO_WERROR)
  target_compile_options(dulo_build_flags INTERFACE -Werror)
endif()
if(DULO_FUZZ)
  # Instrument every target for coverage so libFuzzer can steer into the readers.
  target_compile_options(dulo_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(DULO_SANITIZE)
  target_compile_options(dulo_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(dulo_build_flags INTERFACE -fsanitize=address,undefined)
endif()
